/*
 * Takes sheaves into the fax folder as jobs and changes the jobs already there. A job is a line in
 * the queue file plus a folder holding its SHEAF and copies of the files it names. Changes to the
 * queue file go through update_queue, which reads, changes and writes the lines under one mutex;
 * moving or removing an outbound folder takes a second mutex, after the first is released. Intake
 * builds the folder first and adds the line last, so a listed new job already has its files. The
 * time a job is due is not stored but worked out from its line by due_time.
 */
#include "outside/fax/fax_jobs.h"

#include "api/forms/definition/verify.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/sheaf_reader.h"
#include "platform/sys/atomic_file.h"
#include "platform/sys/beneath.h"
#include "platform/sys/system_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace faxdispatch {

using fax::FaxFolder;
using fax::FaxSettings;
using fax::QueueLine;
namespace field = fax::queue_field;

namespace {

constexpr std::size_t largest_sheaf = 64u << 20;
// Caps the part taken from the original's name, so that a very long one cannot make the copy's
// name too long for the file system.
constexpr std::size_t largest_copy_name = 64;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The whole of a regular file (no FIFO or device, which could block or never end).
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> contents;
    // The size is checked here and again while reading, because the file can grow after fstat.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= limit) {
        std::string bytes;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= limit)
            bytes.append(buffer, static_cast<std::size_t>(got));
        // Only a read that reached the end of the file counts; a read error or a file past the
        // limit gives nullopt, never a partial text.
        if (got == 0 && bytes.size() <= limit)
            contents = std::move(bytes);
    }
    ::close(fd);
    return contents;
}

// Tells a bad source from a bad destination: take_sheaf answers the first with exit_refused and
// the second with exit_unwritten.
enum class Copy { done, unreadable, unwritable };

// Copies a regular file to a new file (never over an existing one).
Copy copy_regular_file(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return Copy::unreadable;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return Copy::unreadable;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return Copy::unwritable;
    }
    Copy result = Copy::done;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result = Copy::unreadable;
            break;
        }
        if (got == 0)
            break;
        // write may take fewer bytes than asked, so the rest of the buffer is offered again until
        // all of it is out.
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                result = Copy::unwritable;
                break;
            }
            put += wrote;
        }
        if (result != Copy::done)
            break;
    }
    // close can be the first call to report a failed write, so its result decides whether the copy
    // is good.
    if (::close(out) != 0 && result == Copy::done)
        result = Copy::unwritable;
    ::close(in);
    // O_EXCL made this file ours, so removing the incomplete copy cannot delete somebody else's.
    if (result != Copy::done)
        ::unlink(to.c_str());
    return result;
}

// Sheaf fields are separated by ':', so a colon inside a file name is written as '|';
// "C|/scans/a.tif" becomes "C:/scans/a.tif".
std::string unquoted(std::string_view value)
{
    std::string text(value);
    std::replace(text.begin(), text.end(), '|', ':');
    return text;
}

// Splits without unquoting and keeps empty fields: "page::x" gives three parts. Even an empty line
// gives one part, so callers may read parts[0] unchecked. join_raw restores the same line.
std::vector<std::string> split_raw(std::string_view line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = line.find(':', start);
        parts.emplace_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            return parts;
        start = colon + 1;
    }
}

std::string join_raw(const std::vector<std::string>& parts)
{
    std::string line;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        if (at)
            line.push_back(':');
        line += parts[at];
    }
    return line;
}

// "<n>-<the original's base name>", with only letters, digits, '.', '-' and '_' kept.
std::string copy_name(int number, std::string_view path)
{
    // Both slash kinds end a folder name: number 3 with "C:\scans\my page.tif" gives
    // "3-my_page.tif". The number keeps originals with equal base names apart, and since ':' and
    // '|' turn into '_', the result can go into a sheaf field unquoted.
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string name = std::to_string(number) + "-";
    for (const char c : base.substr(0, largest_copy_name)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        name.push_back(plain ? c : '_');
    }
    return name;
}

// A relative name is taken from the folder of the sheaf that mentions it, not from the current
// folder of the process.
std::string resolve(const std::string& path, const std::string& sheaf_folder)
{
    if (!path.empty() && path.front() == '/')
        return path;
    return sheaf_folder + "/" + path;
}

// A value of the first record of the name, from the sheaf read into memory.
std::string header_value(std::FILE* sheaf, std::string_view name, int index = 1)
{
    SheafRecord record;
    if (sheaf_first(name, record, sheaf) != 0)
        return {};
    return record.field[static_cast<std::size_t>(index)];
}

int header_number(std::FILE* sheaf, std::string_view name, int index, int fallback)
{
    SheafRecord record;
    if (sheaf_first(name, record, sheaf) != 0)
        return fallback;
    return fax::field_number(record.field[static_cast<std::size_t>(index)], fallback);
}

// Applies change to the queue's lines under "faxqueue" and writes them when it says so:
// 0, exit_busy, exit_unwritten, or exit_refused when change finds nothing to do.
int update_queue(const FaxFolder& folder, const std::function<bool(std::vector<std::string>&)>& change)
{
    sys::NamedMutex queue = folder.mutex("faxqueue");
    if (!fax::take(queue)) {
        zun_logerr("faxdispatch: the fax queue of %s is busy", folder.root().c_str());
        return exit_busy;
    }
    auto lines = fax::read_lines(folder.queue_file());
    if (!lines) {
        zun_logerrno("faxdispatch: cannot read %s", folder.queue_file().c_str());
        return exit_unwritten;
    }
    // A false return leaves the file untouched, even if change has already altered the lines in
    // memory.
    if (!change(*lines))
        return exit_refused;
    if (!fax::write_lines(folder.queue_file(), *lines)) {
        zun_logerrno("faxdispatch: cannot write %s", folder.queue_file().c_str());
        return exit_unwritten;
    }
    return 0;
}

// The next job id with its new, empty queue folder. The counter beside queue.txt keeps the
// last id given; an id whose folders or line exist is passed over.
std::optional<int> new_job(const FaxFolder& folder, int& code)
{
    // A failure here is not lost: the mkdir below then fails too and ends the search.
    std::error_code ignored;
    std::filesystem::create_directories(folder.queue_folder(), ignored);
    std::optional<int> made;
    const std::string counter = folder.path("queue/jobid");
    // The search runs as a queue change only to hold the queue mutex, so that two processes cannot
    // settle on the same id.
    code = update_queue(folder, [&](std::vector<std::string>& lines) {
        int id = 1;
        // A counter reading 41 starts the search at 42; a missing or unreadable counter starts it
        // at 1.
        if (const auto text = read_regular_file(counter, 64))
            id = fax::field_number(text->substr(0, text->find('\n')), 0) + 1;
        for (id = std::max(id, 1); id > 0; ++id) {
            if (fax::find_line(lines, id) || std::filesystem::exists(folder.outbound_job(id), ignored))
                continue;
            // mkdir both tests for the folder and claims it in one step. Errors other than EEXIST
            // would repeat for each id, so they end the search.
            if (::mkdir(folder.queue_job(id).c_str(), 0700) == 0)
                break;
            if (errno != EEXIST)
                return false;
        }
        if (id <= 0)
            return false;
        made = id;
        // A failed write is only logged, since the next search passes over ids that are in use
        // anyway.
        if (!sys::write_file_atomically(counter, std::to_string(id) + "\n", sys::ExistingFile::replace))
            zun_logerrno("faxdispatch: cannot write %s", counter.c_str());
        return false; // the queue itself is unchanged
    });
    // The change above returns false even on success, so update_queue reports exit_refused either
    // way; made tells the cases apart. Without an id that code becomes exit_unwritten, while a
    // busy or unreadable queue keeps its own code.
    if (made)
        code = 0;
    else if (code == exit_refused)
        code = exit_unwritten;
    return made;
}

// The queue line of a job from its verified sheaf.
QueueLine line_from_sheaf(std::FILE* sheaf, int id, int pages, const FaxSettings& settings, std::time_t now)
{
    QueueLine line;
    line.field[field::job_id] = std::to_string(id);
    line.field[field::date] = fax::date_text(now);
    line.field[field::time] = fax::time_text(now);
    // A sheaf that names no user is queued under the user running this process.
    std::string user = fax::clean_field(header_value(sheaf, "user"));
    if (user.empty())
        user = fax::clean_field(sys::user_name().value_or(""));
    line.field[field::user] = user;
    line.field[field::priority] = std::to_string(header_number(sheaf, "priority", 1, 0));
    line.field[field::status] = fax::queue_status::queued;
    line.field[field::pages] = std::to_string(pages);
    line.field[field::phone_id] = fax::clean_field(header_value(sheaf, "phone_id"));
    line.field[field::alternate_phone] = fax::clean_field(header_value(sheaf, "alt_phone"));
    line.field[field::phone] = fax::clean_field(header_value(sheaf, "phone"));
    line.field[field::send_time] = queue_send_time(header_value(sheaf, "sendtime"));
    line.field[field::save] = header_value(sheaf, "save") == "yes" ? "Y" : "N";
    // One retry record holds both the count and the interval. Negative values in it become 0;
    // without the record both come from the settings.
    SheafRecord retry;
    const bool has_retry = sheaf_first("retry", retry, sheaf) == 0;
    line.field[field::retry_count]
        = std::to_string(has_retry ? std::max(0, fax::field_number(retry.field[1], settings.retries)) : settings.retries);
    line.field[field::retry_interval] = std::to_string(
        has_retry ? std::max(0, fax::field_number(retry.field[2], settings.retry_delay)) : settings.retry_delay);
    line.field[field::attempts] = "0";
    return line;
}

// Deletes a file that lies inside root, reached without following a link out of it.
void delete_inside(const std::string& root, const std::string& path)
{
    std::string name;
    const sys::UniqueFd parent = sys::open_parent_beneath(root, path, name);
    if (!parent)
        return;
    struct stat info {};
    // A symbolic link or a folder is not a regular file and stays. Working from the parent's
    // descriptor keeps the deletion in the folder that was opened, even if its path is changed
    // meanwhile.
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
        ::unlinkat(parent.get(), name.c_str(), 0);
}

void remove_folder(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The page and fax files a render left in a job folder.
void remove_rendered_files(const std::string& folder)
{
    // Names run page.001, page.002 and so on; the first one that cannot be removed ends its
    // series, so the files are expected to be numbered without gaps.
    for (const char* stem : {"page.", "fax."})
        for (int number = 1; number <= 999; ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%03d", stem, number);
            if (::unlink((folder + "/" + name).c_str()) != 0)
                break;
        }
}

int count_records(std::FILE* sheaf, std::string_view name)
{
    int count = 0;
    SheafRecord record;
    for (int end = sheaf_first(name, record, sheaf); !end; end = sheaf_next(name, record, sheaf))
        ++count;
    return count;
}

// The stream reads straight out of bytes, which must stay unchanged while it is in use. Being
// declared second, the stream is closed before its buffer is freed.
struct Sheaf {
    std::string bytes;
    File stream;
};

// The sheaf read once into memory and checked there, so that what was checked is what is
// used, whatever happens to the file meanwhile.
std::optional<Sheaf> read_verified_sheaf(const std::string& path)
{
    auto bytes = read_regular_file(path, largest_sheaf);
    if (!bytes || bytes->empty()) {
        zun_logerr("faxdispatch: cannot read the sheaf %s", path.c_str());
        return std::nullopt;
    }
    Sheaf sheaf {std::move(*bytes), nullptr};
    sheaf.stream.reset(::fmemopen(sheaf.bytes.data(), sheaf.bytes.size(), "rb"));
    if (!sheaf.stream || KelSheafVerifyCheck(sheaf.stream.get()) != 0) {
        zun_logerr("faxdispatch: the sheaf %s does not verify", path.c_str());
        return std::nullopt;
    }
    return sheaf;
}

} // namespace

// Brings a send time to one of the three forms due_time works with: "Optimal", four digits, or
// "ASAP". Nine hours and five minutes become "0905", with no colon because colons separate the
// fields of a queue line. Text that cannot be read is logged and sent as soon as possible rather
// than refused.
std::string queue_send_time(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "optimal")
        return "Optimal";
    if (const auto clock = fax::parse_clock_time(text)) {
        char hhmm[32];
        std::snprintf(hhmm, sizeof hhmm, "%02d%02d", clock->hour, clock->minute);
        return hhmm;
    }
    if (!lower.empty() && lower != "asap")
        zun_logerr("faxdispatch: send time \"%s\" read as ASAP", fax::clean_field(text).c_str());
    return "ASAP";
}

std::time_t queued_at(const QueueLine& line, std::time_t now)
{
    const std::string& date = line.field[field::date];
    const auto clock = fax::parse_clock_time(line.field[field::time]);
    int month = 0, day = 0, year = 0;
    char rest = 0;
    // The trailing %c catches anything after the year: "03/05/2024" converts three items,
    // "03/05/2024x" four, and the latter falls back to now.
    if (!clock || std::sscanf(date.c_str(), "%2d/%2d/%4d%c", &month, &day, &year, &rest) != 3)
        return now;
    std::tm moment {};
    moment.tm_year = year - 1900;
    moment.tm_mon = month - 1;
    moment.tm_mday = day;
    moment.tm_hour = clock->hour;
    moment.tm_min = clock->minute;
    // Leaves it to mktime to find out whether summer time applied on that day.
    moment.tm_isdst = -1;
    const std::time_t at = std::mktime(&moment);
    return at == static_cast<std::time_t>(-1) ? now : at;
}

namespace {

// The first moment from `from` on at which the clock shows the time.
std::time_t next_clock_time(std::time_t from, fax::ClockTime clock)
{
    // From 15:10:00, a clock time of 15:10 is that same moment, 18:00 is later that day, and 09:00
    // is the next morning.
    std::tm day {};
    localtime_r(&from, &day);
    day.tm_hour = clock.hour;
    day.tm_min = clock.minute;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    std::time_t at = std::mktime(&day);
    if (at < from) {
        localtime_r(&from, &day);
        // Advancing the calendar day instead of adding 86400 seconds keeps the clock time right
        // across a summer time change; mktime turns January 32 into February 1.
        day.tm_mday += 1;
        day.tm_hour = clock.hour;
        day.tm_min = clock.minute;
        day.tm_sec = 0;
        day.tm_isdst = -1;
        at = std::mktime(&day);
    }
    return at;
}

} // namespace

// Send times are counted from when the job was queued, not from now, so a time that passed while
// nobody was sending leaves the job due instead of putting it off another day.
std::time_t due_time(const QueueLine& line, const FaxSettings& settings)
{
    const std::time_t queued = queued_at(line, std::time(nullptr));
    const std::string& send = line.field[field::send_time];
    if (send == "Optimal") {
        std::tm local {};
        localtime_r(&queued, &local);
        // Queued at 14:30 this is 52200. If the discount period starts at 18:00 and does not cover
        // that time, the job is due at 18:00 the same day; a job queued inside the period is due
        // at once.
        const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        if (fax::inside_period(seconds, settings.discount_start, settings.discount_stop))
            return queued;
        return next_clock_time(queued, settings.discount_start);
    }
    if (const auto clock = fax::parse_clock_time(send))
        return next_clock_time(queued, *clock);
    return queued;
}

// Checks the sheaf, claims an id and its folder, copies the named files, writes the job's own
// SHEAF, and only then adds the queue line. Until that line is in, any failure goes through
// refuse, which removes the folder again.
Intake take_sheaf(const FaxFolder& folder, const std::string& path, const FaxSettings& settings)
{
    Intake intake;
    // Done before an id is claimed, so a sheaf that does not verify leaves no trace in the fax
    // folder.
    auto sheaf = read_verified_sheaf(path);
    if (!sheaf) {
        intake.code = exit_refused;
        return intake;
    }
    std::FILE* stream = sheaf->stream.get();
    const auto id = new_job(folder, intake.code);
    if (!id)
        return intake;
    const std::string job = folder.queue_job(*id);
    const std::string sheaf_folder = std::filesystem::path(path).parent_path().string();
    const auto refuse = [&](int code) {
        remove_folder(job);
        intake.code = code;
        return intake;
    };

    // Each named file once, under its copy's name; the 'T' originals to delete afterwards.
    std::map<std::string, std::string> copies;
    // Only collected while copying; deletion waits until the queue line is written, so a refused
    // sheaf leaves its originals in place.
    std::vector<std::string> temporary;
    int copied = 0;
    // Replaces the field with the copy's name and returns 0, or an exit code on failure. An empty
    // field stays empty. A file named by several records is copied once, and each of them gets the
    // same name.
    const auto copy = [&](std::string& raw) -> int {
        const std::string original = unquoted(raw);
        if (original.empty())
            return 0;
        const std::string source = resolve(original, sheaf_folder);
        auto known = copies.find(source);
        if (known == copies.end()) {
            const std::string name = copy_name(++copied, original);
            const Copy result = copy_regular_file(source, job + "/" + name);
            if (result != Copy::done) {
                zun_logerrno("faxdispatch: cannot %s %s", result == Copy::unreadable ? "read" : "copy",
                    source.c_str());
                return result == Copy::unreadable ? exit_refused : exit_unwritten;
            }
            known = copies.emplace(source, name).first;
        }
        raw = known->second;
        return 0;
    };

    // The copy: every record as it stands but for the files it names and the sheaf's own
    // name; the first line was the verify line, which is written anew.
    const std::string job_sheaf = job + "/SHEAF";
    std::string records;
    std::string_view rest = sheaf->bytes;
    const std::size_t verify_end = rest.find('\n');
    rest.remove_prefix(verify_end == std::string_view::npos ? rest.size() : verify_end + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        std::vector<std::string> parts = split_raw(line);
        const std::string& key = parts[0];
        if ((key == "page" || key == "bgform" || key == "statement_bgform") && parts.size() > 2) {
            // The mark and the original's path must be read before the fields are overwritten
            // below with the copy's name and "O".
            const bool marked_temporary = parts.size() > 3 && parts[3] == "T";
            const std::string data = resolve(unquoted(parts[2]), sheaf_folder);
            if (const int code = copy(parts[2]))
                return refuse(code);
            // The job's sheaf names its own copies, so the 'T' mark must not carry over; otherwise
            // sending the job again through take_sheaf would list those copies as temporary.
            if (parts.size() > 3)
                parts[3] = "O";
            if (parts.size() > 5)
                if (const int code = copy(parts[5]))
                    return refuse(code);
            // An empty name resolves to the sheaf's folder itself, which must not get onto the
            // list of files to delete.
            if (marked_temporary && !unquoted(parts[2]).empty())
                temporary.push_back(data);
            line = join_raw(parts);
        } else if (key == "message" && parts.size() > 1) {
            // Fields after the file name are dropped, so the record written is just "message:" and
            // the copy's name.
            parts.resize(2);
            if (const int code = copy(parts[1]))
                return refuse(code);
            line = join_raw(parts);
        } else if (key == "sheaf") {
            line = "sheaf:" + sheaf_quote(job_sheaf);
        }
        records += line;
        if (end != std::string_view::npos)
            records.push_back('\n');
    }
    {
        // Opened for reading and writing because KelSheafVerifyAdd works on the file in place:
        // once while it is empty, to put the verify line first, and again when the records are in.
        File out(std::fopen(job_sheaf.c_str(), "w+b"));
        bool written = out && KelSheafVerifyAdd(out.get()) == 0 && std::fseek(out.get(), 0, SEEK_END) == 0
            && std::fwrite(records.data(), 1, records.size(), out.get()) == records.size()
            && KelSheafVerifyAdd(out.get()) == 0 && std::fflush(out.get()) == 0;
        // Closed by hand, because the deleter of File would throw away an error that fclose
        // reports.
        if (out && std::fclose(out.release()) != 0)
            written = false;
        if (!written) {
            zun_logerrno("faxdispatch: cannot write %s", job_sheaf.c_str());
            return refuse(exit_unwritten);
        }
    }

    // Built from the verified sheaf in memory. Adding the line makes the job visible to readers of
    // the queue, so it has to come after the copies and the SHEAF.
    const QueueLine line = line_from_sheaf(stream, *id, count_records(stream, "page"), settings, std::time(nullptr));
    const int added = update_queue(folder, [&](std::vector<std::string>& lines) {
        lines.push_back(line.text());
        return true;
    });
    if (added != 0)
        return refuse(added);

    // The job owns its copies now; temporary originals of this machine's temporary folder go.
    if (const auto keltmp = zun_getenv("KELTMP"); keltmp && !keltmp->empty())
        for (const std::string& original : temporary)
            delete_inside(*keltmp, original);
    intake.id = *id;
    return intake;
}

Intake resend_job(const FaxFolder& folder, int id, const FaxSettings& settings)
{
    // The outbound copy is preferred to the one in the queue folder. Either way take_sheaf makes a
    // new job with its own id and files, and the old job stays as it is.
    const std::string outbound = folder.outbound_job(id) + "/SHEAF";
    std::error_code ignored;
    if (std::filesystem::is_regular_file(outbound, ignored))
        return take_sheaf(folder, outbound, settings);
    return take_sheaf(folder, folder.queue_job(id) + "/SHEAF", settings);
}

// Keeps the job's id, unlike resend_job. A listed job that is suspended or failed is set back to
// queued with its attempts cleared; a job with no line is brought back from its outbound folder
// and gets a new line.
int resubmit_job(const FaxFolder& folder, int id, const FaxSettings& settings)
{
    bool listed = false;
    const int code = update_queue(folder, [&](std::vector<std::string>& lines) {
        const auto at = fax::find_line(lines, id);
        if (!at)
            return false;
        listed = true;
        QueueLine line = QueueLine::parse(lines[*at]);
        const std::string& status = line.field[field::status];
        if (status != fax::queue_status::suspended && status != fax::queue_status::failed)
            return false;
        line.field[field::status] = fax::queue_status::queued;
        line.field[field::attempts] = "0";
        lines[*at] = line.text();
        return true;
    });
    // A listed job in some other state needs no change, so the refusal from update_queue counts as
    // success here.
    if (listed)
        return code == exit_refused ? 0 : code;
    // Only a refusal means that the job has no line; a busy or unreadable queue must not lead on
    // to moving folders.
    if (code != exit_refused)
        return code;

    // An outbound job (one kept after sending) goes back into the queue folder.
    const std::string outbound = folder.outbound_job(id);
    const std::string queued = folder.queue_job(id);
    {
        sys::NamedMutex moving = folder.mutex("faxoutbound");
        if (!fax::take(moving))
            return exit_busy;
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(outbound + "/SHEAF", ignored)) {
            zun_logerr("faxdispatch: there is no fax job %d to submit again", id);
            return exit_refused;
        }
        // The pages are rendered afresh when the job is sent again, so only the sheaf and the
        // files it names go back.
        remove_rendered_files(outbound);
        // The check matters because rename would silently replace an empty folder of that name.
        if (std::filesystem::exists(queued, ignored) || ::rename(outbound.c_str(), queued.c_str()) != 0) {
            zun_logerrno("faxdispatch: cannot move %s back into the queue", outbound.c_str());
            return exit_unwritten;
        }
    }
    auto sheaf = read_verified_sheaf(queued + "/SHEAF");
    if (!sheaf)
        return exit_refused;
    // The fields come from the sheaf and the settings, so changes that modify_job made to an
    // earlier line are not in it.
    const QueueLine line = line_from_sheaf(
        sheaf->stream.get(), id, count_records(sheaf->stream.get(), "page"), settings, std::time(nullptr));
    const int added = update_queue(folder, [&](std::vector<std::string>& lines) {
        lines.push_back(line.text());
        return true;
    });
    return added;
}

// The line goes first, so the queue no longer lists the job when its folders are removed. Without
// a line the result is false and no folder is touched.
bool cancel_job(const FaxFolder& folder, int id)
{
    const int code = update_queue(folder, [&](std::vector<std::string>& lines) {
        const std::string wanted = std::to_string(id);
        const auto gone = std::erase_if(lines, [&](const std::string& line) {
            // Compares the whole first field, so cancelling job 12 leaves the line of job 120
            // alone.
            return std::string_view(line).substr(0, line.find(':')) == wanted;
        });
        return gone > 0;
    });
    if (code != 0)
        return false;
    remove_folder(folder.queue_job(id));
    sys::NamedMutex moving = folder.mutex("faxoutbound");
    // If the outbound mutex cannot be had, the outbound folder stays, yet the job still counts as
    // cancelled because its line is gone.
    if (fax::take(moving))
        remove_folder(folder.outbound_job(id));
    return true;
}

bool suspend_job(const FaxFolder& folder, int id)
{
    return update_queue(folder, [&](std::vector<std::string>& lines) {
        const auto at = fax::find_line(lines, id);
        if (!at)
            return false;
        QueueLine line = QueueLine::parse(lines[*at]);
        // Only a queued job can be suspended; any other status gives false. resubmit_job is the
        // way back.
        if (line.field[field::status] != fax::queue_status::queued)
            return false;
        line.field[field::status] = fax::queue_status::suspended;
        lines[*at] = line.text();
        return true;
    }) == 0;
}

// Writes only the fields that the record sets: empty phones, priority -1, retry count 0 and
// send_unchanged leave the line's values alone. A retry count therefore cannot be changed to 0
// this way, nor a phone cleared.
bool modify_job(const FaxFolder& folder, const fax::FaxJobRecord& record)
{
    return update_queue(folder, [&](std::vector<std::string>& lines) {
        const auto at = fax::find_line(lines, record.job_id);
        if (!at)
            return false;
        QueueLine line = QueueLine::parse(lines[*at]);
        if (!record.phone.empty())
            line.field[field::phone] = fax::clean_field(record.phone);
        if (!record.alternate_phone.empty())
            line.field[field::alternate_phone] = fax::clean_field(record.alternate_phone);
        if (record.priority != -1)
            line.field[field::priority] = std::to_string(record.priority);
        if (record.retry_count != 0)
            line.field[field::retry_count] = std::to_string(record.retry_count);
        const std::int32_t send = record.requested_send_time;
        if (send == fax::send_asap) {
            line.field[field::send_time] = "ASAP";
        } else if (send == fax::send_optimal) {
            line.field[field::send_time] = "Optimal";
        } else if (send != fax::send_unchanged) {
            // A value outside the day is logged and skipped, while the record's other changes are
            // still written. 86399 is the largest one taken.
            if (send < 0 || send >= 24 * 3600) {
                zun_logerr("faxdispatch: send time %d of job %d is no time of day", send, record.job_id);
            } else {
                char hhmm[32];
                // Seconds are dropped: 34200 and 34259 both become "0930".
                std::snprintf(hhmm, sizeof hhmm, "%02d%02d", send / 3600, send % 3600 / 60);
                line.field[field::send_time] = hhmm;
            }
        }
        lines[*at] = line.text();
        return true;
    }) == 0;
}

} // namespace faxdispatch
