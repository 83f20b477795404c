/*
 * Runs the queue of one fax folder: picks the due jobs, renders each to page files, dials, hands
 * the fax to the receiving side and records the outcome. dispatch makes sure that a single process
 * does this per folder by holding "faxdispatch" while run pumps window messages. Messages and a
 * timer lead to scan, which calls send for one job at a time; send marks the line, attempt does
 * the work and finish settles line and folder. The queue file is the shared state, rewritten here
 * under "faxqueue", while job folders move between queue and outbound under "faxoutbound".
 */
#include "outside/fax/dispatcher.h"

#include "outside/fax/fax_jobs.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/fax/pages/class_f.h"
#include "platform/fax/fax_settings.h"
#include "platform/fax/job_record.h"
#include "platform/fax/line.h"
#include "platform/fax/queue_file.h"
#include "platform/fax/receiving.h"
#include "platform/fax/sent_log.h"
#include "platform/sys/spawn.h"
#include "platform/win/win.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace faxdispatch {

using fax::FaxFolder;
using fax::QueueLine;
namespace field = fax::queue_field;
using namespace win;

namespace {

constexpr UINT_PTR scan_timer = 1;
// The dispatcher looks at the queue at least this often, so that it sees changes of the
// clock and of fax.ini.
constexpr long longest_sleep_seconds = 60;
// A job that could not be started (a busy mutex) is tried again after this long.
constexpr long busy_pause_seconds = 5;

// The outcome of one try, passed from attempt to finish. When sent is false, reason says why for
// the log; pages may still be set then, since a rendering can succeed before the call fails.
struct Attempt {
    bool sent = false;
    int pages = 0;
    int connect_minutes = 0;
    std::string reason;
};

// Lives for one round of the message loop. Rendering and dialling run inside scan, on the thread
// that also handles the messages, so the members need no lock of their own.
class Dispatcher {
public:
    Dispatcher(const FaxFolder& folder, std::string settings_file)
        : folder_(folder)
        , settings_file_(std::move(settings_file))
    {
    }

    // Returns once the window is gone or could not be made. The caller must hold the folder's
    // "faxdispatch" throughout, as the recovery at the start relies on it.
    void run();
    // Whether any queued job waits, due or scheduled.
    bool anything_queued() const;
    // Whether the dispatcher was told to close (WM_CLOSE) rather than running out of jobs.
    bool closed() const { return closed_; }
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // When a queued job falls due, its retry wait included; nullopt for any other line.
    std::optional<std::time_t> queued_due(const QueueLine& line) const;
    void scan();
    void send(int id);
    Attempt attempt(const QueueLine& line);
    void finish(int id, const Attempt& attempt);
    void recover_interrupted_jobs();
    bool apply(const fax::FaxJobRecord& record);

    // Held by reference, so the folder must outlive the dispatcher.
    const FaxFolder& folder_;
    std::string settings_file_;
    fax::FaxSettings settings_;
    // Earliest time of the next try by job id, for retries and busy pauses. It is kept in memory
    // alone: after a restart a queued job falls due by its line and the settings.
    std::map<int, std::time_t> not_before_;
    HWND window_ = nullptr;
    bool closed_ = false;
};

// The window procedure is a plain function without an object, so run leaves its dispatcher here
// for as long as its window may get messages.
Dispatcher* running = nullptr;

LRESULT DispatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!running)
        return DefWindowProc(window, message, wParam, lParam);
    return running->handle(window, message, wParam, lParam);
}

// The page files a render wrote: page.001, page.002 ... without a gap.
std::vector<std::string> rendered_pages(const std::string& folder)
{
    std::vector<std::string> pages;
    std::error_code ignored;
    // The first missing number ends the list: page.001, page.002 and page.004 give two pages. 999
    // is the highest number that three digits can name.
    for (int number = 1; number <= 999; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "page.%03d", number);
        const std::string path = folder + "/" + name;
        if (!std::filesystem::is_regular_file(path, ignored))
            break;
        pages.push_back(path);
    }
    return pages;
}

// Deletes what an attempt produced and leaves the rest, SHEAF included, from which the next
// attempt renders again. A folder that cannot be read yields no entries, so nothing happens.
void remove_rendering(const std::string& folder)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("page.") || name.starts_with("fax.") || name == "render.log")
            std::filesystem::remove(entry.path(), ignored);
    }
}

// Takes the mutex however long its holder keeps it: the bookkeeping after a call must be
// done, or the job would be sent twice.
void take_surely(sys::NamedMutex& mutex)
{
    // A wait broken off by a signal (EINTR) is begun again.
    while (mutex.lock() != sys::MutexWait::acquired && mutex.error() == EINTR) { }
}

// Adds the job's closing line to the sent log, with "S" for sent and "F" for given up. Both
// callers hold "faxoutbound" meanwhile.
bool append_sent_line(const FaxFolder& folder, const QueueLine& job, bool was_sent, const Attempt& attempt)
{
    const std::time_t now = std::time(nullptr);
    fax::SentLine line;
    namespace sent = fax::sent_field;
    line.field[sent::job_id] = job.field[field::job_id];
    line.field[sent::date] = fax::date_text(now);
    line.field[sent::time] = fax::time_text(now);
    line.field[sent::user] = job.field[field::user];
    line.field[sent::status] = was_sent ? "S" : "F";
    line.field[sent::phone_id] = job.field[field::phone_id];
    line.field[sent::phone] = job.field[field::phone];
    line.field[sent::alternate_phone] = job.field[field::alternate_phone];
    line.field[sent::send_time] = job.field[field::send_time];
    line.field[sent::save] = job.field[field::save];
    line.field[sent::priority] = job.field[field::priority];
    // An attempt that rendered nothing has 0 pages; the count in the queue line stands in for it,
    // so 0 rendered and 3 in the line gives 3.
    line.field[sent::pages] = std::to_string(attempt.pages ? attempt.pages : job.number(field::pages));
    line.field[sent::retry_count] = job.field[field::retry_count];
    line.field[sent::retry_interval] = job.field[field::retry_interval];
    line.field[sent::attempts] = job.field[field::attempts];
    line.field[sent::connect_minutes] = std::to_string(attempt.connect_minutes);
    line.field[sent::charge] = "0";
    if (fax::append_line(folder.sent_log(), line.text()))
        return true;
    zun_logerrno("faxdispatch: cannot write %s", folder.sent_log().c_str());
    return false;
}

// Rewrites the job's queue line under "faxqueue" (waiting as long as it takes); change
// returns false to remove the line.
void rewrite_line(const FaxFolder& folder, int id, const std::function<bool(QueueLine&)>& change)
{
    sys::NamedMutex queue = folder.mutex("faxqueue");
    take_surely(queue);
    // Read under the mutex rather than taken from the caller, so that lines other processes added
    // or changed since are written back as they are now. If the job has gone in the meantime, the
    // file is left untouched.
    auto lines = fax::read_lines(folder.queue_file());
    if (!lines) {
        zun_logerrno("faxdispatch: cannot read %s", folder.queue_file().c_str());
        return;
    }
    const auto at = fax::find_line(*lines, id);
    if (!at)
        return;
    QueueLine line = QueueLine::parse((*lines)[*at]);
    if (change(line))
        (*lines)[*at] = line.text();
    else
        lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(*at));
    if (!fax::write_lines(folder.queue_file(), *lines))
        zun_logerrno("faxdispatch: cannot write %s", folder.queue_file().c_str());
}

} // namespace

void Dispatcher::run()
{
    running = this;
    settings_ = fax::read_fax_settings(folder_);
    // Must come before the first scan: at this point a line marked "sending" can only be a
    // leftover, whereas later it might be a job of this dispatcher.
    recover_interrupted_jobs();
    WNDCLASS dispatch_class;
    dispatch_class.lpfnWndProc = DispatchProc;
    dispatch_class.lpszClassName = window_class;
    RegisterClass(dispatch_class);
    // A message-only window, titled with the folder's root: dispatch in another process finds it
    // by class and title, so the two places must agree.
    window_ = CreateWindowEx(
        0, window_class, folder_.root(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window_ || !ListenToOtherProcesses()) {
        zun_logerr("faxdispatch: cannot open the dispatcher's window");
        // Signalled on failure too, or whoever started this process would go on waiting.
        sys::signal_ready();
        reset();
        running = nullptr;
        return;
    }
    // Ready once others can reach the window, before the first look at the queue.
    sys::signal_ready();
    PostMessage(window_, look_for_jobs, 0, 0);
    MSG msg;
    // Ends on WM_QUIT, for which GetMessage gives 0, and on an error, for which it gives a
    // negative value.
    while (GetMessage(&msg, nullptr, 0, 0) > 0)
        DispatchMessage(&msg);
    reset();
    running = nullptr;
    window_ = nullptr;
}

bool Dispatcher::anything_queued() const
{
    // A file that cannot be read counts as empty, which lets dispatch end instead of starting
    // another round.
    const auto lines = fax::read_lines(folder_.queue_file());
    if (!lines)
        return false;
    return std::any_of(lines->begin(), lines->end(), [](const std::string& text) {
        return QueueLine::parse(text).field[field::status] == fax::queue_status::queued;
    });
}

LRESULT Dispatcher::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COPYDATA: {
        const auto* block = from_lparam<const COPYDATASTRUCT>(lParam);
        // The block must have exactly the size of a job record before its bytes are decoded. A
        // refused block is answered at once, without a look at the queue.
        if (!block || block->dwData != 0 || block->cbData != fax::job_record_size || !block->lpData) {
            zun_logerr("faxdispatch: a message of %u bytes (kind %lu) is no job record; ignored",
                block ? static_cast<unsigned>(block->cbData) : 0u,
                block ? static_cast<unsigned long>(block->dwData) : 0ul);
            return FALSE;
        }
        const auto record = fax::decode_job_record(
            std::span(static_cast<const std::uint8_t*>(block->lpData), block->cbData));
        const bool done = record && apply(*record);
        // The queue is looked at again before the answer, so that the sender finds the
        // change carried out, jobs it made due included.
        scan();
        return done ? TRUE : FALSE;
    }
    case WM_TIMER:
        // A window timer goes on firing until it is killed. scan sets a new one with the delay
        // that fits the queue, unless it closes the window.
        KillTimer(window, scan_timer);
        scan();
        return 0;
    case WM_CLOSE:
        // Tells this end from the one in scan, which destroys the window because no jobs are left.
        // After a close, dispatch does not begin another round even if jobs are queued.
        closed_ = true;
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        if (message == look_for_jobs) {
            scan();
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    }
}

bool Dispatcher::apply(const fax::FaxJobRecord& record)
{
    const int id = record.job_id;
    if (id <= 0) {
        zun_logerr("faxdispatch: job record for job %d ignored", id);
        return false;
    }
    switch (record.command) {
    case fax::job_command::cancel:
        // The retry wait is dropped with the job, as it is for resubmit, where the job then falls
        // due by its line alone. The other commands leave the wait in place.
        not_before_.erase(id);
        return cancel_job(folder_, id);
    case fax::job_command::resend:
        return resend_job(folder_, id, settings_).code == 0;
    case fax::job_command::resubmit:
        not_before_.erase(id);
        return resubmit_job(folder_, id, settings_) == 0;
    case fax::job_command::suspend:
        return suspend_job(folder_, id);
    case fax::job_command::modify:
        return modify_job(folder_, record);
    default:
        zun_logerr("faxdispatch: job record with the unknown command %d ignored", record.command);
        return false;
    }
}

std::optional<std::time_t> Dispatcher::queued_due(const QueueLine& line) const
{
    const auto id = line.id();
    if (!id || line.field[field::status] != fax::queue_status::queued)
        return std::nullopt;
    // The later of the two times counts: a job due at 10:00 with a retry wait until 10:05 falls
    // due at 10:05.
    std::time_t due = due_time(line, settings_);
    if (const auto wait = not_before_.find(*id); wait != not_before_.end())
        due = std::max(due, wait->second);
    return due;
}

void Dispatcher::scan()
{
    // Read anew for each scan, so that due times, numbers to dial and stay_running follow the
    // current settings.
    settings_ = fax::read_fax_settings(folder_);
    // One job per round, with the file read again after it: a call can take minutes, and jobs may
    // have come or gone meanwhile. A job that was tried comes back only if it is queued again and
    // its wait is over.
    for (;;) {
        const auto lines = fax::read_lines(folder_.queue_file());
        if (!lines)
            break;
        const std::time_t now = std::time(nullptr);
        std::optional<QueueLine> best;
        std::time_t best_due = 0;
        for (const std::string& text : *lines) {
            QueueLine line = QueueLine::parse(text);
            const auto due = queued_due(line);
            if (!due || *due > now)
                continue;
            const int priority = line.number(field::priority);
            // Higher priority first, then the earlier due time. At 10:05, with A (priority 5, due
            // 10:00), B (9, due 10:04) and C (9, due 10:02), C is taken. On a full tie the line
            // nearer the top of the file stays.
            if (!best || priority > best->number(field::priority)
                || (priority == best->number(field::priority) && *due < best_due)) {
                best = std::move(line);
                best_due = *due;
            }
        }
        if (!best)
            break;
        // The id is there, since queued_due gives no time for a line without one.
        send(*best->id());
    }

    // The next moment a queued job falls due.
    const std::time_t now = std::time(nullptr);
    std::optional<std::time_t> next;
    if (const auto lines = fax::read_lines(folder_.queue_file()))
        for (const std::string& text : *lines)
            if (const auto due = queued_due(QueueLine::parse(text)))
                next = next ? std::min(*next, *due) : *due;
    // Jobs scheduled for later keep the dispatcher alive; with none at all it closes its window,
    // which ends the message loop.
    if (!next && !settings_.stay_running) {
        DestroyWindow(window_);
        return;
    }
    // A job due in 5 seconds gives 5, one due in an hour gives 60, and one that fell due since the
    // loop above gives 1, never 0 or less.
    const long seconds = next ? std::clamp<long>(static_cast<long>(*next - now), 1, longest_sleep_seconds)
                              : longest_sleep_seconds;
    SetTimer(window_, scan_timer, static_cast<UINT>(seconds * 1000));
}

void Dispatcher::send(int id)
{
    // Queued to sending, one attempt more.
    std::optional<QueueLine> job;
    {
        // Held for this block alone, so that others can change the queue during the long rendering
        // and call.
        sys::NamedMutex queue = folder_.mutex("faxqueue");
        if (!fax::take(queue)) {
            // Without this pause scan would pick the same job again at once and spin. No attempt
            // is counted, as the line has not been changed.
            not_before_[id] = std::time(nullptr) + busy_pause_seconds;
            return;
        }
        auto lines = fax::read_lines(folder_.queue_file());
        const auto at = lines ? fax::find_line(*lines, id) : std::nullopt;
        if (!at)
            return;
        QueueLine line = QueueLine::parse((*lines)[*at]);
        line.field[field::status] = fax::queue_status::sending;
        // A negative count is taken as 0, so the first attempt always writes at least 1.
        line.field[field::attempts] = std::to_string(std::max(0, line.number(field::attempts)) + 1);
        (*lines)[*at] = line.text();
        if (!fax::write_lines(folder_.queue_file(), *lines)) {
            zun_logerrno("faxdispatch: cannot write %s", folder_.queue_file().c_str());
            not_before_[id] = std::time(nullptr) + busy_pause_seconds;
            return;
        }
        job = std::move(line);
    }
    // The wait has served its purpose; finish sets a new one if this attempt fails and another is
    // allowed.
    not_before_.erase(id);
    const Attempt tried = attempt(*job);
    finish(id, tried);
}

// Moves the job's folder to outbound, renders, dials and delivers, stopping at the first step that
// fails. It cleans up nothing itself: finish moves the folder back or removes it.
Attempt Dispatcher::attempt(const QueueLine& job)
{
    Attempt tried;
    const int id = *job.id();
    const std::string outbound = folder_.outbound_job(id);
    {
        sys::NamedMutex moving = folder_.mutex("faxoutbound");
        take_surely(moving);
        std::error_code ignored;
        std::filesystem::create_directories(folder_.outbound_folder(), ignored);
        // A folder left there under the same id has to go first, because rename does not replace a
        // directory that has files in it.
        std::filesystem::remove_all(outbound, ignored);
        if (::rename(folder_.queue_job(id).c_str(), outbound.c_str()) != 0) {
            tried.reason = "its folder cannot be moved to " + outbound;
            return tried;
        }
    }

    const auto omra = zun_getenv("OMRA");
    if (!omra || omra->empty()) {
        tried.reason = "OMRA is not set, so there is no renderer";
        return tried;
    }
    sys::SpawnPlan render;
    render.argv = {*omra + "/bin/quire_print"};
    if (!settings_file_.empty())
        render.argv.insert(render.argv.end(), {"-i", settings_file_});
    render.argv.insert(render.argv.end(), {"-l", outbound, outbound + "/SHEAF"});
    // The renderer runs inside the job's folder, where rendered_pages looks for its page files
    // afterwards. Its output and errors share render.log, which remove_rendering deletes later.
    render.directory = outbound;
    render.input = sys::StreamSource::null_device();
    render.output = sys::StreamSource::append_to(outbound + "/render.log");
    render.error = sys::StreamSource::same_as_output();
    auto started = sys::spawn(render);
    if (started.error != 0) {
        tried.reason = "quire_print cannot be started (error " + std::to_string(started.error) + ")";
        return tried;
    }
    const sys::ProcessEnd rendered = started.process.wait();
    const std::vector<std::string> pages = rendered_pages(outbound);
    // Set before the checks below, so that finish can record the count even if the rendering or
    // the call fails.
    tried.pages = static_cast<int>(pages.size());
    if (rendered.code != 0 || pages.empty()) {
        tried.reason = "quire_print ended with " + std::to_string(rendered.code) + " after "
            + std::to_string(pages.size()) + " pages";
        return tried;
    }

    // Taken before the first number is dialled, so the connect time includes a fruitless call to
    // the main number.
    const std::time_t dialled = std::time(nullptr);
    const std::string& phone = job.field[field::phone];
    const std::string& alternate = job.field[field::alternate_phone];
    fax::CallOutcome outcome = fax::dial(settings_, phone);
    // The alternate number gets one call if the main one did not answer. The outcome is then that
    // of the last call: main busy and alternate unanswered is reported as "no answer".
    if (outcome != fax::CallOutcome::answered && !alternate.empty())
        outcome = fax::dial(settings_, alternate);
    if (outcome != fax::CallOutcome::answered) {
        tried.reason = outcome == fax::CallOutcome::busy ? "the line is busy" : "no answer";
        return tried;
    }

    fax::Delivery delivery(folder_);
    std::string error;
    // The fax file is written only if the spool is ready; if it is not, error stays empty and the
    // reason falls back to "no spool".
    if (!delivery.ready() || !fax::write_class_f(pages, delivery.fax_path(), error)) {
        tried.reason = "the fax cannot be made: " + (error.empty() ? std::string("no spool") : error);
        return tried;
    }
    fax::CallFile call;
    if (!settings_.tsid.empty())
        call.tsid = settings_.tsid;
    call.pages = tried.pages;
    call.time = std::time(nullptr);
    // The commit comes before the receiving side is started, which then finds the fax in the
    // spool. Up to here a failure leaves the job unsent and open to a retry.
    if (!delivery.commit(call)) {
        tried.reason = "the receiving side's spool cannot be written";
        return tried;
    }
    // The receiving side of this machine takes the fax from the spool.
    fax::start_receiving_side(folder_);
    tried.sent = true;
    // Rounded up to whole minutes, with 1 as the least: 61 seconds give (61 + 59) / 60 = 2, and 0
    // seconds give 0, raised to 1.
    tried.connect_minutes = static_cast<int>(std::max<std::time_t>(1, (std::time(nullptr) - dialled + 59) / 60));
    return tried;
}

void Dispatcher::finish(int id, const Attempt& tried)
{
    const std::string outbound = folder_.outbound_job(id);
    std::optional<QueueLine> job;
    // Read again, because the line may have been changed while the call was going on.
    if (const auto lines = fax::read_lines(folder_.queue_file()))
        if (const auto at = fax::find_line(*lines, id))
            job = QueueLine::parse((*lines)[*at]);
    if (!job)
        return;
    if (tried.pages)
        job->field[field::pages] = std::to_string(tried.pages);

    if (tried.sent) {
        {
            sys::NamedMutex moving = folder_.mutex("faxoutbound");
            take_surely(moving);
            append_sent_line(folder_, *job, true, tried);
            // With "Y" the folder stays in outbound after the call; any other value has it
            // deleted.
            if (job->field[field::save] != "Y") {
                std::error_code ignored;
                std::filesystem::remove_all(outbound, ignored);
            }
        }
        rewrite_line(folder_, id, [](QueueLine&) { return false; });
        return;
    }

    zun_logerr("faxdispatch: job %d not sent: %s", id, tried.reason.c_str());
    {
        sys::NamedMutex moving = folder_.mutex("faxoutbound");
        take_surely(moving);
        std::error_code ignored;
        if (std::filesystem::exists(outbound, ignored)) {
            // Old pages must not survive into the next attempt: if 5 were left and the new
            // rendering made 3, rendered_pages would find 5.
            remove_rendering(outbound);
            if (::rename(outbound.c_str(), folder_.queue_job(id).c_str()) != 0)
                zun_logerrno("faxdispatch: cannot move %s back into the queue", outbound.c_str());
        }
    }
    const int attempts = job->number(field::attempts);
    // The first call is counted among the attempts but is no retry. With a retry count of 3,
    // attempts 1 to 3 lead to another try and the fourth failure is final, four calls in all.
    const bool again = attempts <= job->number(field::retry_count);
    if (again) {
        // The interval is in minutes, so 5 gives a wait of 300 seconds; a negative one counts as
        // 0.
        not_before_[id] = std::time(nullptr) + 60L * std::max(0, job->number(field::retry_interval));
    } else {
        // Only the final failure goes into the sent log; earlier ones show in the program's log
        // alone.
        sys::NamedMutex moving = folder_.mutex("faxoutbound");
        take_surely(moving);
        append_sent_line(folder_, *job, false, tried);
    }
    const std::string pages = job->field[field::pages];
    // Sets status and pages on the line as it stands now, so that other fields changed during the
    // call keep their new values.
    rewrite_line(folder_, id, [&](QueueLine& line) {
        line.field[field::status] = again ? fax::queue_status::queued : fax::queue_status::failed;
        line.field[field::pages] = pages;
        return true;
    });
}

void Dispatcher::recover_interrupted_jobs()
{
    // Jobs left "sending" by a dispatcher that ended during a call: this one holds the
    // folder's "faxdispatch", so none is being sent now.
    const auto lines = fax::read_lines(folder_.queue_file());
    if (!lines)
        return;
    for (const std::string& text : *lines) {
        const QueueLine line = QueueLine::parse(text);
        const auto id = line.id();
        if (!id || line.field[field::status] != fax::queue_status::sending)
            continue;
        {
            sys::NamedMutex moving = folder_.mutex("faxoutbound");
            take_surely(moving);
            const std::string outbound = folder_.outbound_job(*id);
            std::error_code ignored;
            // The line is marked before the folder is moved, so the interruption may have come
            // between the two. The folder is then still in the queue and only the status needs
            // mending.
            if (std::filesystem::exists(outbound, ignored) && !std::filesystem::exists(folder_.queue_job(*id), ignored)) {
                remove_rendering(outbound);
                ::rename(outbound.c_str(), folder_.queue_job(*id).c_str());
            }
        }
        // The attempt count stays as it was, so the interrupted call counts towards the retries.
        rewrite_line(folder_, *id, [](QueueLine& changed) {
            changed.field[field::status] = fax::queue_status::queued;
            return true;
        });
    }
}

int dispatch(const FaxFolder& folder, const std::string& settings_file)
{
    // The start is ready once its job is queued and the queue is in a dispatcher's hands:
    // this process is the dispatcher and its window can be reached, or the running
    // dispatcher has been told. Whoever waits for the dispatcher's end can then wait for
    // the "faxdispatch" mutex.
    sys::NamedMutex dispatching = folder.mutex("faxdispatch");
    // Tries without waiting. Failure means that another process has the folder, and it can be told
    // of the new job instead.
    if (dispatching.lock_for(std::chrono::milliseconds(0)) != sys::MutexWait::acquired) {
        // The running dispatcher of this fax folder (its window bears the folder's name).
        const HWND window = FindWindowEx(HWND_MESSAGE, nullptr, window_class, folder.root().c_str());
        if (window && PostMessage(window, look_for_jobs, 0, 0)) {
            sys::signal_ready();
            return 0;
        }
        // It is starting (it reads the queue once its window is there) or ending (it looks
        // again once it has let go).
        if (!fax::take(dispatching)) {
            // Still held by the other process, which then looks at the queue itself, so there is
            // nothing left to do here.
            sys::signal_ready();
            return 0;
        }
    }
    for (;;) {
        // A new object for each round, so that the closed flag, window and waits of the last one
        // do not carry over.
        Dispatcher run(folder, settings_file);
        run.run();
        // Let go before the queue is checked. A process that queued a job earlier may have left it
        // to this one, and the check finds it; one that comes later can take the mutex itself. In
        // the other order a job could fall between the two and stay unsent.
        dispatching.unlock();
        // A job queued while this one was ending: take it on unless another has.
        if (run.closed() || !run.anything_queued()
            || dispatching.lock_for(std::chrono::milliseconds(0)) != sys::MutexWait::acquired)
            return 0;
    }
}

} // namespace faxdispatch
