// Replays a fuzz target's seed corpus: every file of the corpus folder is handed to the
// target once. A crash or sanitizer report fails the run; so does a missing corpus, since a
// target without seeds would test nothing.
#include "replay.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_replay <target> <corpus folder>\n");
        return 2;
    }
    const std::string_view name = argv[1];
    const auto& targets = fuzz_targets();
    const auto target = std::find_if(targets.begin(), targets.end(),
                                     [&](const FuzzTarget& t) { return t.name == name; });
    if (target == targets.end()) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2], error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    if (error || files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no seeds in %s\n", argv[2]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
        target->entry(bytes.data(), bytes.size());
    }
    std::printf("%s: %zu seeds replayed\n", argv[1], files.size());
    return 0;
}
