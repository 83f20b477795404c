/*
 * Turns the parsed command line into changes to one fax job. faxamend_main applies the settings
 * file, finds the fax folder, takes its lock and calls the Amend methods that the options ask for,
 * gathering their results into one exit code. Each method first looks for the dispatcher's window,
 * and a record sent there ends its work. For a modify, modify_record builds the wanted changes;
 * they are either encoded whole for the dispatcher or merged field by field into the queue line
 * and the record read from the old SHEAF. That merge happens under the "faxqueue" mutex, so the
 * two files are read and written as one step.
 */
#include "fax/faxamend/faxamend.h"

#include "fax/faxamend/amend_options.h"
#include "fax/faxamend/amend_sheaf.h"

#include "api/core/services/dates.h"
#include "api/core/services/setup_env.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/process_start.h"
#include "platform/fax/fax_folder.h"
#include "platform/fax/fax_settings.h"
#include "platform/fax/field_lines.h"
#include "platform/fax/job_record.h"
#include "platform/fax/queue_file.h"
#include "platform/fax/service.h"
#include "platform/sys/private_folder.h"
#include "platform/win/win.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

using fax::FaxFolder;
using fax::FaxJobRecord;
namespace field = fax::queue_field;

// unique_ptr calls its deleter for non-null pointers alone, so a File built from a failed open
// needs no check before it goes out of scope.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The configuration messages are logged and shown.
void report(const char* text)
{
    zun_logerr("%s", text);
    std::printf("%s\n", text);
}

// The dispatcher's window, when it runs.
win::HWND dispatcher()
{
    return win::FindWindowEx(win::HWND_MESSAGE, nullptr, "FaxDispatch", nullptr);
}

// The block and the COPYDATASTRUCT are locals, which is enough because SendMessage returns after
// the receiver has handled the message. Its answer is not looked at: a caller's true means that
// the record was sent, not that the dispatcher carried it out.
void hand_over(win::HWND window, const FaxJobRecord& record)
{
    const auto block = fax::encode_job_record(record);
    win::COPYDATASTRUCT data {0, static_cast<win::DWORD>(block.size()), block.data()};
    win::SendMessage(window, win::WM_COPYDATA, 0, win::to_lparam(&data));
}

// Fields other than these two keep the FaxJobRecord defaults. A modify starts from this record too
// and then has to set its own "unchanged" values.
FaxJobRecord bare_record(std::int32_t command, int id)
{
    FaxJobRecord record;
    record.command = command;
    record.job_id = id;
    return record;
}

// The discount period's start, or now when now lies strictly inside it; the service's
// defaults (20:00 to 07:00) when it cannot be asked.
int optimal_send_time()
{
    fax::ClockTime start {20, 0};
    fax::ClockTime stop {7, 0};
    fax::FaxServerHandle server = nullptr;
    if (!fax::FaxConnectFaxServer(nullptr, &server)) {
        report("Unable to connect to fax server to set configuration, defaults used");
    } else {
        fax::FaxConfiguration configuration;
        if (fax::FaxGetConfiguration(server, &configuration)) {
            start = {configuration.StartCheapTime.Hour, configuration.StartCheapTime.Minute};
            stop = {configuration.StopCheapTime.Hour, configuration.StopCheapTime.Minute};
        } else {
            report("Unable to get configuration for fax server, defaults used");
        }
        // Reached whether or not the configuration could be read, since the handle is open in both
        // cases; a failed connect never gets here.
        fax::FaxClose(server);
    }
    // Both times are seconds of the day. With the default period, 22:15 gives 80100, the present
    // moment, while noon gives 72000, which is 20:00.
    const int now = KelSysTime();
    return fax::inside_period(now, start, stop) ? now : start.seconds();
}

// The modify's record: the command, the job id and the changes asked for.
FaxJobRecord modify_record(const AmendOptions& options)
{
    FaxJobRecord record = bare_record(fax::job_command::modify, options.job_id);
    if (options.phone && !options.phone->empty())
        record.phone = *options.phone;
    if (options.alternate_phone && !options.alternate_phone->empty())
        record.alternate_phone = *options.alternate_phone;
    // The record carries the count alone: atoi stops at the colon, so "4:15" gives 4, and "soon"
    // gives 0. The rewrite without the dispatcher does not use this field; it takes both numbers
    // from read_retry.
    record.retry_count = options.retry ? std::atoi(options.retry->c_str()) : 0;
    // 0 is a priority that can be asked for, so "not given" needs a value of its own. modify()
    // tests for the same -1 before it touches the queue line or the SHEAF.
    record.priority = options.priority ? *options.priority : -1;
    // Not given: 1, which the dispatcher reads as unchanged.
    record.requested_send_time = options.send_time ? requested_send_time(*options.send_time) : fax::send_unchanged;
    return record;
}

// "%d:%d" gives both numbers, one number the count alone, anything else neither.
struct Retry {
    // An empty member means "leave as it is", which a plain 0 could not express.
    std::optional<int> count;
    std::optional<int> interval;
};
Retry read_retry(const std::optional<std::string>& text)
{
    Retry retry;
    if (!text)
        return retry;
    int count = 0, interval = 0;
    char rest = 0;
    // The extra %c catches trailing text. "4:15" converts two items and is taken; "4:15x" converts
    // three and fails here, then converts 4 and ':' in the second pattern, which wants exactly
    // one, so neither number is set.
    if (std::sscanf(text->c_str(), "%d:%d%c", &count, &interval, &rest) == 2) {
        retry.count = count;
        retry.interval = interval;
    } else if (std::sscanf(text->c_str(), "%d%c", &count, &rest) == 1) {
        retry.count = count;
    }
    return retry;
}

// An empty line counts as blank, which also keeps line[0] from being read as a character. modify()
// and cancel() both drop such lines from the queue they write back. The cast is needed because
// isspace is undefined for negative char values.
bool begins_with_blank(const std::string& line)
{
    return line.empty() || std::isspace(static_cast<unsigned char>(line[0]));
}

// One object serves all operations of a run. It keeps references to the folder and the options, so
// both must outlive it. Each operation returns true when the work was done or handed to the
// dispatcher, and false after logging a reason.
class Amend {
public:
    Amend(const FaxFolder& folder, const AmendOptions& options)
        : folder_(folder)
        , options_(options)
        , id_(options.job_id)
    {
    }
    bool modify();
    bool cancel();
    bool suspend();
    bool resend();
    bool resubmit();

private:
    // faxdispatch with the words after its path and -i <INIFILE> when INIFILE is set, until
    // it is ready: true when it is.
    bool start_dispatcher(std::vector<std::string> words);

    const FaxFolder& folder_;
    const AmendOptions& options_;
    int id_;
};

// The caller's words keep their place between the program path and -i. For a re-submit of job 14
// the result is bin/faxdispatch of the fax folder, -resubmit, 14, then -i and the INIFILE value as
// two separate words.
bool Amend::start_dispatcher(std::vector<std::string> words)
{
    words.insert(words.begin(), folder_.path("bin/faxdispatch"));
    if (const auto ini = zun_getenv("INIFILE"); ini && !ini->empty())
        words.insert(words.end(), {"-i", *ini});
    const int result = zun_winexec_argv(words, 0, winexec_until_ready_detached, nullptr, nullptr, nullptr);
    if (result == 0)
        return true;
    zun_logerr("faxamend: faxdispatch for job %d ended with %d", id_, result);
    return false;
}

// Everything that can fail on reading comes first, then the new SHEAF is written under another
// name, then the queue, then the rename. Up to the queue write a failure leaves the job's line and
// its SHEAF as they were.
bool Amend::modify()
{
    FaxJobRecord change = modify_record(options_);
    if (const win::HWND window = dispatcher()) {
        hand_over(window, change);
        return true;
    }
    // The mutex object stays in scope until the method returns, so it covers the reading of both
    // files as well as their replacement.
    sys::NamedMutex queue = folder_.mutex("faxqueue");
    if (!fax::take(queue)) {
        zun_logerr("Unable to lock fax queue.");
        return false;
    }
    const std::string sheaf_path = folder_.queue_job(id_) + "/SHEAF";
    const auto old_contents = fax::read_list(sheaf_path);
    // The stream reads straight from old_contents, which must therefore outlive it; the same text
    // is needed again for the rewrite. The const_cast only satisfies fmemopen's signature, as "rb"
    // does not write. A missing and an empty SHEAF both end in the null stream and the error
    // below.
    File old_sheaf(old_contents && !old_contents->empty()
            ? ::fmemopen(const_cast<char*>(old_contents->data()), old_contents->size(), "rb")
            : nullptr);
    if (!old_sheaf) {
        zun_logerrno("faxamend: cannot read the SHEAF of job %d", id_);
        return false;
    }
    FaxJobRecord record = read_sheaf_record(old_sheaf.get(), sheaf_path);
    // Optimal is a marker, not a clock time, so the actual time is worked out afresh on every
    // rewrite, even when the send time itself is not being changed.
    if (record.requested_send_time == fax::send_optimal)
        record.send_time = optimal_send_time();

    auto lines = fax::read_lines(folder_.queue_file());
    if (!lines) {
        zun_logerrno("faxamend: cannot read %s", folder_.queue_file().c_str());
        return false;
    }
    const Retry retry = read_retry(options_.retry);
    std::vector<std::string> rewritten;
    rewritten.reserve(lines->size());
    // The colon belongs to the match: for job 1 the prefix is "1:", which does not fit a line
    // starting "14:".
    const std::string wanted = std::to_string(id_) + ":";
    for (std::string& text : *lines) {
        if (begins_with_blank(text))
            continue;
        if (!text.starts_with(wanted)) {
            // Moving is allowed because the lines read are not used again after this loop.
            rewritten.push_back(std::move(text));
            continue;
        }
        fax::QueueLine line = fax::QueueLine::parse(text);
        if (!change.phone.empty())
            line.field[field::phone] = change.phone;
        // The dispatcher dials the alternate phone of the queue line.
        if (!change.alternate_phone.empty())
            line.field[field::alternate_phone] = change.alternate_phone;
        // Count and interval are set separately: "-retry 3" leaves the line's interval as it was.
        if (retry.count)
            line.field[field::retry_count] = std::to_string(*retry.count);
        if (retry.interval)
            line.field[field::retry_interval] = std::to_string(*retry.interval);
        if (change.priority != -1)
            line.field[field::priority] = std::to_string(change.priority);
        if (options_.send_time && !options_.send_time->empty()) {
            const std::string& send = *options_.send_time;
            // The two words go into the line as typed; a clock time is written back from its
            // seconds, so 09:45 becomes 35100 and then "0945".
            line.field[field::send_time] = send == "ASAP" || send == "Optimal"
                ? send
                : KelTimeToStr(change.requested_send_time, "HHMM");
        }
        rewritten.push_back(line.text());
    }
    // The record holds the number twice, and both copies must change together.
    if (!change.phone.empty()) {
        record.phone = change.phone;
        record.dial_number = change.phone;
    }
    if (!change.alternate_phone.empty())
        record.alternate_phone = change.alternate_phone;
    if (retry.count)
        record.retry_count = *retry.count;
    if (retry.interval)
        record.retry_interval = *retry.interval;
    if (change.priority != -1)
        record.priority = change.priority;
    if (options_.send_time && !options_.send_time->empty()) {
        record.requested_send_time = change.requested_send_time;
        // The requested time keeps the Optimal marker while send_time receives the clock time it
        // stands for now. For ASAP both are 0.
        record.send_time = change.requested_send_time == fax::send_optimal ? optimal_send_time()
                                                                           : change.requested_send_time;
    }

    // The new SHEAF is written whole beside the old one before the queue changes; it
    // replaces the old one once the queue has.
    const std::string fresh = folder_.queue_job(id_) + "/.SHEAF." + sys::random_hex(12);
    bool written = false;
    {
        // "x" makes the open fail if the name already exists, so no other file is overwritten. "+"
        // is there because write_signed_sheaf wants a stream open for reading as well as writing.
        File out(std::fopen(fresh.c_str(), "w+bx"));
        written = write_signed_sheaf(out.get(), rewritten_sheaf_records(*old_contents, record));
        // Buffered data may reach the disk only at fclose, so a full disk can first show here.
        // release() hands the stream over, so the deleter does not close it a second time.
        if (out && std::fclose(out.release()) != 0)
            written = false;
    }
    if (!written) {
        zun_logerrno("faxamend: cannot write the SHEAF of job %d", id_);
        ::unlink(fresh.c_str());
        return false;
    }
    if (!fax::write_lines(folder_.queue_file(), rewritten)) {
        zun_logerrno("faxamend: cannot write %s", folder_.queue_file().c_str());
        ::unlink(fresh.c_str());
        return false;
    }
    // Both names are in the same folder, so rename swaps the file in one step and a reader opens
    // either the old SHEAF or the new one.
    if (::rename(fresh.c_str(), sheaf_path.c_str()) != 0) {
        zun_logerrno("faxamend: cannot replace the SHEAF of job %d", id_);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool Amend::cancel()
{
    if (const win::HWND window = dispatcher()) {
        hand_over(window, bare_record(fax::job_command::cancel, id_));
        return true;
    }
    sys::NamedMutex queue = folder_.mutex("faxqueue");
    if (!fax::take(queue)) {
        zun_logerr("Unable to lock fax queue");
        return false;
    }
    const auto lines = fax::read_lines(folder_.queue_file());
    if (!lines) {
        zun_logerrno("faxamend: cannot read %s", folder_.queue_file().c_str());
        return false;
    }
    std::vector<std::string> kept;
    // The whole text before the first colon is compared, so 14 does not remove "140:...". A line
    // without a colon is compared as a whole, because find then gives npos.
    const std::string wanted = std::to_string(id_);
    for (const std::string& line : *lines)
        if (!begins_with_blank(line) && std::string_view(line).substr(0, line.find(':')) != wanted)
            kept.push_back(line);
    // The file is left alone when nothing was dropped. A job without a queue line is no error: its
    // folders are still removed below.
    if (kept != *lines && !fax::write_lines(folder_.queue_file(), kept)) {
        zun_logerrno("faxamend: cannot write %s", folder_.queue_file().c_str());
        return false;
    }
    const std::string outbound = folder_.outbound_job(id_);
    for (const char* stem : {"page.", "fax."})
        for (int number = 1; number <= 998; ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%03d", stem, number);
            if (::unlink((outbound + "/" + name).c_str()) != 0)
                break;
        }
    ::unlink((outbound + "/SHEAF").c_str());
    ::rmdir(outbound.c_str()); // stays when other files remain
    // The job's queue folder, its SHEAF and page copies go with it.
    if (!fax::remove_job_folder(folder_, "queue", id_))
        zun_logerrno("faxamend: cannot remove the queue folder of job %d", id_);
    return true;
}

bool Amend::suspend()
{
    if (const win::HWND window = dispatcher()) {
        hand_over(window, bare_record(fax::job_command::suspend, id_));
        return true;
    }
    zun_logerr("faxamend: no fax dispatcher runs to suspend job %d", id_);
    return false;
}

bool Amend::resend()
{
    if (const win::HWND window = dispatcher()) {
        hand_over(window, bare_record(fax::job_command::resend, id_));
        return true;
    }
    sys::NamedMutex outbound = folder_.mutex("faxoutbound");
    if (!fax::take(outbound)) {
        zun_logerr("Unable to lock outbound queue");
        return false;
    }
    // The outbound copy is preferred; the queue folder's SHEAF is used when the outbound one
    // cannot be read. The mutex stays in scope while faxdispatch starts.
    std::string sheaf = folder_.outbound_job(id_) + "/SHEAF";
    if (::access(sheaf.c_str(), R_OK) != 0)
        sheaf = folder_.queue_job(id_) + "/SHEAF";
    if (::access(sheaf.c_str(), R_OK) != 0) {
        zun_logerr("faxamend: job %d has no SHEAF to send again", id_);
        return false;
    }
    return start_dispatcher({"-resend", "-sheaf", sheaf});
}

// Without a window the queue line is not edited here: faxdispatch gets the job id and makes the
// change itself.
bool Amend::resubmit()
{
    if (const win::HWND window = dispatcher()) {
        hand_over(window, bare_record(fax::job_command::resubmit, id_));
        return true;
    }
    return start_dispatcher({"-resubmit", std::to_string(id_)});
}

} // namespace

int faxamend_main(const std::vector<std::string>& arguments)
{
    const AmendParse parse = parse_amend_arguments(arguments);
    if (!parse.options) {
        for (const std::string& line : parse.log_lines)
            zun_logerr("%s", line.c_str());
        if (parse.usage) {
            std::fputs(amend_usage, stdout);
            std::fflush(stdout);
        }
        return amend_exit_usage;
    }
    const AmendOptions& options = *parse.options;
    // Must come before the folder is looked up, because FAX may be defined only in the settings
    // file.
    if (options.settings_file)
        KelSetupWinEnv(*options.settings_file);
    const auto folder = FaxFolder::from_environment();
    if (!folder) {
        // The message names the first source present: the settings file given, else the INIFILE
        // value, else the environment.
        const std::string source = options.settings_file.value_or(zun_getenv("INIFILE").value_or("the environment"));
        std::printf("'FAX' not defined in %s\n", source.c_str());
        std::fflush(stdout);
        return amend_exit_no_fax;
    }
    // Held until the function returns, so the operations of two runs on the same fax folder cannot
    // interleave.
    sys::NamedMutex running = folder->mutex("faxamend");
    if (!fax::take(running)) {
        zun_logerr("faxamend: another faxamend changes the fax queue of %s", folder->root().c_str());
        return amend_exit_busy;
    }
    Amend amend(*folder, options);
    // Each call below stands to the left of ||, so it runs even after an earlier failure; "failed
    // || !amend.cancel()" would skip it. Once set, failed stays set.
    bool failed = false;
    if (options.modify)
        failed = !amend.modify() || failed;
    if (options.cancel)
        failed = !amend.cancel() || failed;
    if (options.suspend)
        failed = !amend.suspend() || failed;
    if (options.resend)
        failed = !amend.resend() || failed;
    if (options.resubmit)
        failed = !amend.resubmit() || failed;
    return failed ? amend_exit_failed : 0;
}
