/*
 * Hands out temporary file names and deletes the files later by way of a log on disk.
 * IuInitTempName creates the log and sweeps old leftovers from the folder it lands in;
 * IuMakeTempName and IuRecordTempName append names, one per line; IuClearTempName reads them back,
 * deletes the files and then the log. The functions share one static state, and whether its log
 * stream is open decides if names are recorded at all.
 */
#include "client/lib/tasutil/temp_names.h"

#include "api/core/services/temp_name.h"
#include "base/formatter.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int stale_days = 5;

struct TempNameLog {
    std::string path;
    std::ofstream log;
    int counter = 0;
    FileTimeSource time_source = nullptr;
};

TempNameLog& state()
{
    static TempNameLog s;
    return s;
}

// Days since 1970 of the local date of the time.
long local_day(std::time_t time)
{
    std::tm local {};
    localtime_r(&time, &local);
    // The local calendar date is converted as if it were UTC midnight, so the division is exact
    // and clock changes do not shift the day. Any hour of 2 January 1970 local time gives 1.
    std::tm midnight {};
    midnight.tm_year = local.tm_year;
    midnight.tm_mon = local.tm_mon;
    midnight.tm_mday = local.tm_mday;
    return static_cast<long>(timegm(&midnight) / 86400);
}

bool stale_name(const std::string& name)
{
    // "~kel12" qualifies; "~" alone, "~kel.txt" and "kel12" do not.
    return name.size() > 1 && name.front() == '~' && name.find('.') == std::string::npos;
}

void remove_stale_files(const fs::path& folder)
{
    const FileTimeSource source = state().time_source ? state().time_source : file_creation_time;
    const long today = local_day(std::time(nullptr));
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // is_regular_file follows links, so a link to a regular file needs the separate symlink
        // test to be passed over.
        if (!stale_name(name) || !entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        const std::optional<std::time_t> made = source(entry.path().string());
        // Whole days are compared: a file from day 10 is kept on day 15 and removed on day 16. A
        // file whose time cannot be read is kept.
        if (made && today - local_day(*made) > stale_days)
            fs::remove(entry.path(), error);
    }
}

void record(const std::string& name)
{
    TempNameLog& s = state();
    // Flushing after each name puts it in the log file at once, not just when the stream is
    // closed.
    if (s.log.is_open())
        s.log << name << '\n' << std::flush;
}

} // namespace

std::optional<std::time_t> file_creation_time(const std::string& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    // The file system may not supply a birth time even when asked; the returned mask tells whether
    // the field was filled.
    if (info.stx_mask & STATX_BTIME)
        return static_cast<std::time_t>(info.stx_btime.tv_sec);
    return static_cast<std::time_t>(info.stx_mtime.tv_sec);
}

void temp_names_set_time_source(FileTimeSource source)
{
    state().time_source = source;
}

void temp_names_reset()
{
    // The time source is carried across, so a reset does not undo temp_names_set_time_source.
    const FileTimeSource source = state().time_source;
    state() = TempNameLog {};
    state().time_source = source;
}

int IuInitTempName()
{
    TempNameLog& s = state();
    std::string name;
    if (KelTemp(name, "kel") != 0)
        return 0;
    remove_stale_files(fs::path(name).parent_path());
    s.log.close();
    s.log.open(name, std::ios::out | std::ios::trunc);
    if (!s.log.is_open())
        return 0;
    s.path = name;
    return 1;
}

std::optional<std::string> IuMakeTempName(const char* base)
{
    TempNameLog& s = state();
    std::string prefix;
    // The number is used up even if KelTemp then fails. Base "rpt" with the counter at 3 gives the
    // prefix "rpt3".
    zun_sprintf(nullptr, prefix, "%s%d", base ? base : "", s.counter++);
    std::string name;
    if (KelTemp(name, prefix) != 0)
        return std::nullopt;
    record(name);
    return name;
}

void IuRecordTempName(const char* name)
{
    if (name)
        record(name);
}

int IuClearTempName()
{
    TempNameLog& s = state();
    // With no open log there is nothing to delete, so a repeated call does no harm.
    if (!s.log.is_open())
        return 1;
    s.log.close();
    std::ifstream in(s.path);
    std::string line;
    std::error_code error;
    while (std::getline(in, line)) {
        // Only a regular file itself: never a folder, never what a link points to.
        if (!line.empty() && fs::symlink_status(line, error).type() == fs::file_type::regular)
            fs::remove(line, error);
    }
    in.close();
    fs::remove(s.path, error);
    s.path.clear();
    return 1;
}
