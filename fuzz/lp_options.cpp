// The destination options parser and the name resolution over a private queue root: the
// first line of the input is the destination name, the rest the options string. Whatever
// they say, the queue options never pass their limit nor hold a control character, a job
// name is cut to its buffer, the words hold no blank, and no queue program lies outside
// the bin folders.
#include "base/log.h"
#include "spi/output/destination/destination.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string make_world()
{
    char pattern[] = "/tmp/lp_options_fuzz.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made)
        std::abort();
    const std::string root = made;
    std::filesystem::create_directories(root + "/queue/bin");
    std::filesystem::create_directories(root + "/omra/bin");
    std::FILE* program = std::fopen((root + "/queue/bin/mail.bat").c_str(), "w");
    if (program)
        std::fclose(program);
    ::setenv("KELQUEUE_PATH", (root + "/queue").c_str(), 1);
    ::setenv("OMRA", (root + "/omra").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("CUPS_SERVER", (root + "/no-cups.sock").c_str(), 1);
    ::unsetenv("DEBUG");
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string root = make_world();
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view name = input.substr(0, line_end);
    const std::string_view options = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    const LpOptions parsed = parse_lp_options(options, 64);
    if (parsed.queue_options.size() > lp_max_queue_options || parsed.job_name.size() > 63)
        std::abort();
    for (const char c : parsed.queue_options)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            std::abort();
    for (const std::string& word : queue_option_words(parsed.queue_options))
        if (word.empty() || word.find(' ') != std::string::npos)
            std::abort();

    std::string job_name;
    if (lp_open_printer(name, options, job_name, 64)) {
        const DestinationState& state = lp_destination();
        if (!state.queue_program.empty() && !state.queue_program.starts_with(root + "/"))
            std::abort();
        if (!state.queue_program.empty() && !is_plain_program_name(state.name))
            std::abort();
    }
    lp_close_printer();
    zun_logerr_redirect(nullptr);
    return 0;
}
