/*
 * Decides how a dialled number answers, and passes a received fax to the spool through a private
 * staging folder. A caller constructs a Delivery, checks ready(), writes the fax to fax_path() and
 * then calls commit, which adds the call file and renames the folder into the spool. staging_
 * carries the state: it is empty when no folder was made or once the fax has been delivered. The
 * call file is written and read by the pair of functions here, which must agree on its keys.
 */
#include "platform/fax/line.h"

#include "platform/sys/atomic_file.h"
#include "platform/sys/private_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace fax {

namespace {

bool listed(const std::vector<std::string>& numbers, const std::string& digits)
{
    return std::find(numbers.begin(), numbers.end(), digits) != numbers.end();
}

std::optional<std::int64_t> decimal(std::string_view text, std::int64_t limit)
{
    // Eighteen digits stay below 10^18 and fit in 64 bits, so the sum cannot overflow before the
    // limit is checked.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > limit)
        return std::nullopt;
    return value;
}

// The highest number among the spool's entries.
int highest_entry(const std::string& incoming)
{
    // Stays 0 for an empty or unreadable spool, which makes 1 the first number tried.
    int highest = 0;
    DIR* listing = ::opendir(incoming.c_str());
    if (!listing)
        return highest;
    while (const dirent* entry = ::readdir(listing))
        if (const auto number = parse_job_id(entry->d_name))
            highest = std::max(highest, *number);
    ::closedir(listing);
    return highest;
}

} // namespace

CallOutcome dial(const FaxSettings& settings, std::string_view number)
{
    // The lists hold reduced numbers, so "555-0100" matches a listed "555 0100". A number on both
    // lists is not answered, as that list is looked at first.
    const std::string digits = dialled_digits(number);
    if (digits.empty() || listed(settings.no_answer_numbers, digits))
        return CallOutcome::no_answer;
    if (listed(settings.busy_numbers, digits))
        return CallOutcome::busy;
    return CallOutcome::answered;
}

std::string format_call_file(const CallFile& call)
{
    std::string text;
    if (call.tsid) {
        text += "tsid=";
        // A line break inside the id would split it, and parse_call_file would take the rest for a
        // line of its own.
        for (const char c : *call.tsid)
            if (c != '\r' && c != '\n')
                text.push_back(c);
        text += "\n";
    }
    text += "pages=" + std::to_string(call.pages) + "\n";
    text += "time=" + std::to_string(call.time) + "\n";
    return text;
}

std::optional<CallFile> parse_call_file(std::string_view text)
{
    CallFile call;
    bool have_pages = false;
    bool have_time = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final LF the rest is dropped whole; npos + 1 would wrap to 0 and the loop
        // would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "tsid") {
            // An empty "tsid=" gives an id that is present but empty, unlike a file without the
            // line. When a key is repeated, the last one holds.
            call.tsid = std::string(value);
        } else if (key == "pages") {
            const auto pages = decimal(value, 0xFFFF);
            if (!pages || *pages == 0)
                return std::nullopt;
            call.pages = static_cast<int>(*pages);
            have_pages = true;
        } else if (key == "time") {
            const auto time = decimal(value, INT64_MAX / 2);
            if (!time)
                return std::nullopt;
            call.time = *time;
            have_time = true;
        }
    }
    if (!have_pages || !have_time)
        return std::nullopt;
    return call;
}

Delivery::Delivery(const FaxFolder& folder)
    : incoming_(folder.incoming_folder())
{
    std::error_code ignored;
    const std::string staging_root = folder.path("line/staging");
    std::filesystem::create_directories(staging_root, ignored);
    std::filesystem::create_directories(incoming_, ignored);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = staging_root + "/" + sys::random_hex(16);
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            staging_ = candidate;
            return;
        }
        // Only a name already in use is worth another attempt; any other error leaves staging_
        // empty and mkdir's errno for the caller.
        if (errno != EEXIST)
            return;
    }
}

Delivery::~Delivery()
{
    // After a successful commit the folder belongs to the spool and staging_ is empty, so the
    // delivered fax is not removed.
    if (staging_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(staging_, ignored);
}

std::optional<int> Delivery::commit(const CallFile& call)
{
    if (staging_.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    // The call file must be in place before the rename, since the receiving side may pick up the
    // entry as soon as it appears.
    if (!sys::write_file_atomically(staging_ + "/" + spool_call_name, format_call_file(call), sys::ExistingFile::replace))
        return std::nullopt;
    // The entry may be read by any of the user's programs; the staging folder was private.
    ::chmod(staging_.c_str(), 0755);
    for (int number = highest_entry(incoming_) + 1; number > 0; ++number) {
        const std::string entry = incoming_ + "/" + std::to_string(number);
        // Another delivery may have found the same highest number. RENAME_NOREPLACE makes the
        // later one fail with EEXIST and try the next: with entries 3 and 7 it tries 8, then 9.
        if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, entry.c_str(), RENAME_NOREPLACE) == 0) {
            staging_.clear();
            return number;
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            return std::nullopt;
    }
    errno = EOVERFLOW;
    return std::nullopt;
}

} // namespace fax
