// The fax service's folder: one service per folder named by FAX, holding its settings
// (fax.ini), the queue (queue/queue.txt and a folder per job), the jobs being sent or kept
// after sending (outbound/), the line's spool (line/), the logs, the inbound queue and the
// lock files of its named mutexes (locks/), so that two fax folders never meet.
//
//   auto folder = fax::FaxFolder::from_environment();
//   sys::NamedMutex queue = folder->mutex("faxqueue");
//   if (!fax::take(queue)) return busy;
#pragma once

#include "platform/sys/named_mutex.h"
#include "platform/sys/unique_fd.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace fax {

// Every named mutex of a fax folder is waited for at most this long.
inline constexpr std::chrono::milliseconds mutex_wait {2500};

class FaxFolder {
public:
    explicit FaxFolder(std::string root);
    // The folder FAX names (the environment overlay first); nullopt when FAX is unset or empty.
    static std::optional<FaxFolder> from_environment();

    const std::string& root() const { return root_; }
    // A path below the folder: root + "/" + below.
    std::string path(std::string_view below) const;

    std::string settings_file() const { return path("fax.ini"); }
    std::string queue_folder() const { return path("queue"); }
    std::string queue_file() const { return path("queue/queue.txt"); }
    std::string queue_job(int id) const { return path("queue/" + std::to_string(id)); }
    std::string outbound_folder() const { return path("outbound"); }
    std::string outbound_job(int id) const { return path("outbound/" + std::to_string(id)); }
    std::string incoming_folder() const { return path("line/incoming"); }
    std::string sent_log() const { return path("log/sent.txt"); }
    std::string inbound_folder() const { return path("inbound"); }
    std::string inbound_file() const { return path("inbound/inbound.txt"); }
    std::string inbound_job(int id) const { return path("inbound/" + std::to_string(id)); }
    std::string locks_folder() const { return path("locks"); }

    // The named mutex of this fax folder (its lock file in locks/, made when missing).
    sys::NamedMutex mutex(std::string_view name) const;

private:
    std::string root_;
};

// Takes the mutex, waiting at most mutex_wait: true when this process now owns it.
bool take(sys::NamedMutex& mutex);

// The job folders <area>/<id> of one area of a fax folder ("outbound", "inbound",
// "queue"), the area reached once beneath the fax folder without following a link.
class JobFolders {
public:
    JobFolders(const FaxFolder& folder, std::string_view area);
    // Removes the job's folder with everything in it, following no link inside it; a link
    // or file of that name is left alone. true when the folder is gone (or was never there).
    bool remove(int id) const;

private:
    sys::UniqueFd area_;
    bool area_missing_ = false;
};

bool remove_job_folder(const FaxFolder& folder, std::string_view area, int id);

// A decimal job id (digits only, within an int, above 0); nullopt otherwise.
std::optional<int> parse_job_id(std::string_view text);

// Local date as "MM/DD/YYYY" and time as "HHMM" of a moment.
std::string date_text(std::time_t moment);
std::string time_text(std::time_t moment);

// A text that lands in a ':'-separated line without ':', CR and LF, so that it can neither
// add a field nor a line.
std::string clean_field(std::string_view text);

} // namespace fax
