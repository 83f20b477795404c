// Stand-in for the COLD loaders that print queues hand their job files to (coldvault,
// coldfeed, hi_coldfeed). It files nothing: it appends what it was given to the file named
// by COLD_LOADER_RECORD (when that is set) and ends with the exit code in COLD_LOADER_EXIT
// (0 when unset), so that tests can see how a queue ran it.
//
//   program <argv[0]>
//   arg <each further argument>
//   cwd <current folder>
//   job <last argument> size <bytes> head <first 16 bytes in hex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const char* exit_text = std::getenv("COLD_LOADER_EXIT");
    const int code = exit_text ? std::atoi(exit_text) : 0;
    const std::string job = argc > 1 ? argv[argc - 1] : "";
    std::printf("cold loader: loading [%s]\n", job.c_str());
    const char* record = std::getenv("COLD_LOADER_RECORD");
    if (!record || !*record)
        return code;
    std::ofstream out(record, std::ios::binary | std::ios::app);
    out << "program " << argv[0] << '\n';
    for (int i = 1; i < argc; ++i)
        out << "arg " << argv[i] << '\n';
    std::vector<char> folder(4096);
    out << "cwd " << (::getcwd(folder.data(), folder.size()) ? folder.data() : "?") << '\n';
    std::ifstream in(job, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char hex[3];
    out << "job " << job << " size " << (in || in.eof() ? static_cast<long>(bytes.size()) : -1L) << " head ";
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        out << hex;
    }
    out << '\n';
    return code;
}
