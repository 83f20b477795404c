/*
 * Finishes a job: lp_end_job closes the job file and, for a queue with a command, converts
 * PostScript or PDF data, hands the job to a program or the identify folder, and ends the spooler
 * document. The job's lines gather in a log of its own and join the queue's monthly log after the
 * handover, so that jobs ending at once do not interleave their lines. convert_job works on temp
 * files and replaces the job file by a single rename near its end, so a step that fails before it
 * leaves the original data in place.
 */
#include "spi/output/destination/queue_end_of_job.h"

#include "api/core/services/dates.h"
#include "api/core/services/temp_name.h"
#include "base/files.h"
#include "base/ghostscript_path.h"
#include "base/log.h"
#include "base/paths.h"
#include "platform/sys/file_system.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/spawn.h"
#include "spi/output/destination/destination.h"
#include "spi/output/destination/page_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Used when MAX_LOG_FILE_SIZE is unset or empty; the constant after it when the variable is set
// but reads as 0.
constexpr unsigned long long default_max_log_size = 2136997888ULL;
constexpr unsigned long long zero_max_log_size = 1073741824ULL;

// The printf attribute makes the compiler check the arguments against the pattern. GCC does not
// accept it after the declarator of a definition, hence the separate declaration.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    // The measuring pass uses up the list it reads, so it gets a copy and args stays fresh for the
    // writing pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    // A negative length reports a formatting error and gives an empty string.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

std::string today_text()
{
    return KelDateToStr(KelSysDate(), "MM/DD/YYYY");
}

std::string now_text()
{
    return KelTimeToStr(KelSysTime(), "HH:MM:SS");
}

// Unset or empty gives 3 copies. Text that is not a number reads as 0 through atoi, which turns
// rotation off in tidy_logs.
int max_log_files()
{
    const char* value = std::getenv("MAX_LOG_FILES");
    return value && *value ? std::atoi(value) : 3;
}

unsigned long long max_log_file_size()
{
    const char* value = std::getenv("MAX_LOG_FILE_SIZE");
    if (!value || !*value)
        return default_max_log_size;
    // Both 0 and text without a leading number give 0 here. A limit of 0 would rotate the log at
    // every job, so zero_max_log_size takes its place.
    const unsigned long long size = std::strtoull(value, nullptr, 10);
    return size == 0 ? zero_max_log_size : size;
}

// Queue mail in March gives mail03.log. The name holds no year, so without the deletion in
// tidy_logs next year's March would append to the same file.
std::string monthly_log(const std::string& logs, const std::string& queue, int month)
{
    return join_path(logs, format("%s%02d.log", queue.c_str(), month));
}

std::string rotated_log(const std::string& logs, const std::string& queue, int month, int copy)
{
    return join_path(logs, format("%s%02d-%d.log", queue.c_str(), month, copy));
}

// The month two before this one goes with its copies; a full monthly log is shifted into
// its copies.
void tidy_logs(const std::string& logs, const std::string& queue, int month)
{
    const int copies = max_log_files();
    // Months run from 1 to 12 and wrap: March gives (3 + 9) % 12 + 1 = 1, and January gives (1 +
    // 9) % 12 + 1 = 11.
    const int old_month = (month + 9) % 12 + 1;
    ::unlink(monthly_log(logs, queue, old_month).c_str());
    for (int copy = 1; copy <= copies; ++copy)
        ::unlink(rotated_log(logs, queue, old_month, copy).c_str());
    const std::string current = monthly_log(logs, queue, month);
    // With no copies allowed the current log is left to grow, and a log that does not exist yet
    // has nothing to rotate.
    if (copies <= 0 || getfiletype(current) != file_kind::regular)
        return;
    if (static_cast<unsigned long long>(getfilesize(current)) < max_log_file_size())
        return;
    ::unlink(rotated_log(logs, queue, month, copies).c_str());
    // Works from the oldest part down, so that a rename does not overwrite a part still to be
    // moved. With 3 copies, part 3 is deleted above, 2 becomes 3, 1 becomes 2, and the current log
    // then becomes 1.
    for (int copy = copies; copy >= 2; --copy)
        std::rename(rotated_log(logs, queue, month, copy - 1).c_str(), rotated_log(logs, queue, month, copy).c_str());
    std::rename(current.c_str(), rotated_log(logs, queue, month, 1).c_str());
}

enum class JobKind { other, postscript, pdf };

// Judges by content, not by file name. PostScript may follow other lines, as long as %!PS begins a
// line within the first 1024 bytes, while %PDF counts only at the very start. A file that cannot
// be read gives an empty head and so counts as other.
JobKind kind_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cuts the buffer to the bytes really read, so the zero filling left by a shorter file is not
    // searched.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.starts_with("%!") || head.find("\n%!PS") != std::string::npos)
        return JobKind::postscript;
    if (head.starts_with("%PDF"))
        return JobKind::pdf;
    return JobKind::other;
}

// Makes text for the logs only. Programs are started from the word vector itself, so the quotes
// put round empty words and words with blanks do not reach them.
std::string command_text(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& word : argv) {
        if (!text.empty())
            text += ' ';
        const bool quote = word.find(' ') != std::string::npos || word.empty();
        text += quote ? "\"" + word + "\"" : word;
    }
    return text;
}

// Runs a converter with the time limit; its exit code, or -1 when it could not run, ended
// by a signal or ran out of time.
int run_converter(const std::vector<std::string>& argv, const std::string& job_log)
{
    sys::SpawnPlan plan;
    plan.argv = argv;
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(job_log);
    // Errors go to the job log too, so a converter's own messages stand between the line that
    // announces it and the line with its status.
    plan.error = sys::StreamSource::same_as_output();
    auto started = sys::spawn(plan);
    if (started.error != 0) {
        open_log_file(job_log, format("Could not run %s: %s\n", argv[0].c_str(), std::strerror(started.error)), 1);
        return -1;
    }
    bool timed_out = false;
    // The limit is kept in seconds and multiplied for the wait: 900 becomes 900000.
    const sys::ProcessEnd end = started.process.wait_for(lp_convert_timeout_seconds() * 1000, timed_out);
    if (timed_out) {
        open_log_file(job_log, format("%s ran out of time (%ld seconds) and was ended\n", argv[0].c_str(),
                                   lp_convert_timeout_seconds()), 1);
        return -1;
    }
    return end.signal != 0 ? -1 : end.code;
}

// The page images Ghostscript made, in page order.
std::vector<std::string> page_images(const std::string& folder)
{
    std::vector<std::string> pages;
    // With the error code, a folder that cannot be read gives an empty list instead of an
    // exception, and convert_job treats that as a failure.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".png")
            pages.push_back(entry.path().string());
    // Directory order is unspecified. The zero-padded numbers in the names make text order the
    // page order: page-00002 comes before page-00010.
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Owns the scratch files of one conversion and deletes them on every way out of convert_job, so
// the returns there need no cleanup of their own. Unlinking a name that is already gone fails
// unnoticed.
struct TempFiles {
    std::vector<std::string> names;
    std::string folder;
    ~TempFiles()
    {
        for (const std::string& name : names)
            ::unlink(name.c_str());
        if (!folder.empty()) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }
};

// Turns a PostScript or PDF job file into the page stream the loaders read. false when a
// step failed; the job file is then as it was. Logs into the job log.
bool convert_job(const std::string& gs_folder, JobKind kind, bool text_route, const std::string& job_file,
    const std::string& job_log, bool& temp_failed)
{
    temp_failed = false;
    TempFiles temps;
    for (int i = 0; i < 3; ++i) {
        std::string name;
        if (KelTemp(name, "tmp") != 0) {
            open_log_file(job_log, "Could not create a temp file.\n", 1);
            zun_logerr("Could not create a temp file.");
            temp_failed = true;
            return false;
        }
        // Recorded at once, so that files made before a later KelTemp failure are deleted too.
        temps.names.push_back(name);
    }
    const std::string& output = temps.names[0];
    const std::string& page_stream = temps.names[1];
    const std::string& text = temps.names[2];
    // Lies beside the job file so that the final rename stays within one file system, since rename
    // cannot move a file to another.
    const std::string merged = job_file + ".merge";
    temps.names.push_back(merged);
    temps.folder = output + ".pages";
    if (::mkdir(temps.folder.c_str(), 0700) != 0) {
        // Clearing the name keeps the destructor from removing a folder this call did not make, as
        // when the path already existed.
        temps.folder.clear();
        open_log_file(job_log, "Could not create a temp file.\n", 1);
        temp_failed = true;
        return false;
    }
    const std::string gs = join_path(gs_folder, "gs");
    const std::string pdftotext = join_path(gs_folder, "pdftotext");
    // Logs the reason and gives false, so that a failing step can report and leave in one return
    // statement.
    auto failed = [&](const char* why) {
        open_log_file(job_log,
            format("Could not merge [%s] and [%s] - [%s]. Will load the raw file\n", page_stream.c_str(), text.c_str(), why), 1);
        return false;
    };

    // Makes one grey PNG per page at 200 dots per inch. The batch and no-pause options keep
    // Ghostscript from waiting at a prompt or between pages, and -dSAFER restricts which files a
    // PostScript program may touch.
    const std::vector<std::string> pages_command {gs, "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-r200",
        "-sDEVICE=pnggray", "-sOutputFile=" + join_path(temps.folder, "page-%05d.png"), job_file};
    open_log_file(job_log, format("Executing GhostScript %s\n", command_text(pages_command).c_str()), 1);
    int status = run_converter(pages_command, job_log);
    open_log_file(job_log, format("Exited with status %d\n", status), 1);
    // An exit code of 0 is not enough: a job that draws nothing can leave the folder empty, and
    // that fails as well.
    const std::vector<std::string> pngs = page_images(temps.folder);
    if (status != 0 || pngs.empty())
        return failed(status != 0 ? "GhostScript failed" : "no page");

    // pdftotext reads only PDF, so a PostScript job first goes through the pdfwrite device, while
    // a PDF job is read directly.
    std::string pdf = job_file;
    if (kind == JobKind::postscript) {
        const std::vector<std::string> pdf_command {gs, "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-r200",
            "-sDEVICE=pdfwrite", "-sOutputFile=" + output, job_file};
        open_log_file(job_log, format("Executing GhostScript %s\n", command_text(pdf_command).c_str()), 1);
        status = run_converter(pdf_command, job_log);
        open_log_file(job_log, format("Exited with status %d\n", status), 1);
        if (status != 0)
            return failed("GhostScript failed");
        pdf = output;
    }
    // -bbox-layout writes words with their coordinates for read_positioned_text; -layout writes
    // plain text that keeps the arrangement of the page, for merge_page_stream.
    const std::vector<std::string> text_command {pdftotext, text_route ? "-bbox-layout" : "-layout", pdf, text};
    open_log_file(job_log, format("Executing PdfToText %s\n", command_text(text_command).c_str()), 1);
    zun_logerr("lp: executing command: %s", command_text(text_command).c_str());
    status = run_converter(text_command, job_log);
    open_log_file(job_log, format("Exited with status %d\n", status), 1);
    if (status != 0)
        return failed("pdftotext failed");

    // Positioned text goes into the stream while it is written, straight to merged. On the other
    // route the stream is first written without text, and a second step joins the text file to it.
    if (text_route) {
        const std::vector<PositionedPage> texts = read_positioned_text(read_whole(text));
        if (!write_page_stream(pngs, &texts, merged))
            return failed("cannot write the page stream");
    } else {
        if (!write_page_stream(pngs, nullptr, page_stream))
            return failed("cannot write the page stream");
        open_log_file(job_log,
            format("Size of VPD file [%ld]. Size of text file [%ld]\n", static_cast<long>(getfilesize(page_stream)),
                static_cast<long>(getfilesize(text))),
            1);
        if (const int result = merge_page_stream(page_stream, text, merged); result != 0)
            return failed(format("merge result %d", result).c_str());
    }
    // The merged stream takes the job file's place whole, or not at all.
    if (std::rename(merged.c_str(), job_file.c_str()) != 0)
        return failed("cannot replace the job file");
    // The job file's name now stands for the merged stream, so this is the size after conversion.
    open_log_file(job_log, format("Size of merged file [%ld]\n", static_cast<long>(getfilesize(job_file))), 1);
    return true;
}

// Moves the job file into the identify folder as from_rlpd.<n>, never over a file there.
bool move_to_identify_queue(const DestinationState& state, const std::string& job_log)
{
    // Counts up from 0 for each job: with from_rlpd.0 and from_rlpd.1 present, the file becomes
    // from_rlpd.2. Trying the rename, rather than looking for a free name first, leaves no gap in
    // which another process could take the name.
    for (long number = 0;; ++number) {
        const std::string target = join_path(state.identify_folder, format("from_rlpd.%ld", number));
        if (sys::rename_no_replace(state.job_file_path, target))
            return true;
        // Only a taken name leads to another try. Any other error would come back for every
        // number, so it ends the loop.
        if (errno == EEXIST) {
            zun_logerr("Duplicate file exists in QX queue [%s]", target.c_str());
            open_log_file(job_log, format("Duplicate file exists in QX queue [%s]\n", target.c_str()), 1);
            continue;
        }
        zun_logerr("Could not move file [%s] to [%s] - Error [%ld]", state.job_file_path.c_str(), target.c_str(),
            static_cast<long>(errno));
        return false;
    }
}

} // namespace

// atol reads leading digits, so 30s gives 30, while abc, 0 and -5 all give 900.
long lp_convert_timeout_seconds()
{
    const char* value = std::getenv("LP_CONVERT_TIMEOUT");
    const long seconds = value ? std::atol(value) : 0;
    return seconds > 0 ? seconds : 900;
}

// Opens and closes the file for each entry, so the text is written out before a started program
// appends its own output to the same log.
int open_log_file(const std::string& path, const std::string& text, int stamp)
{
    std::FILE* log = std::fopen(path.c_str(), "ab");
    if (!log) {
        zun_logerr("failed to open log file %s", path.c_str());
        return 0;
    }
    std::string line;
    if (stamp)
        line = today_text() + " " + now_text() + " ";
    line += text;
    std::fwrite(line.data(), 1, line.size(), log);
    std::fclose(log);
    return 1;
}

int lp_end_job()
{
    const DestinationState& state = lp_destination();
    // Taken before lp_close_job_file runs, because it is the open stream that tells whether this
    // job wrote a file.
    const bool had_job_file = state.job_stream != nullptr && !state.queue_path.empty();
    if (!lp_close_job_file())
        return 0;
    // Jobs for a printer, jobs without data and queues that are plain folders end here. In the
    // last case the job file stays in its folder as the result.
    if (!had_job_file || state.queue_command.empty())
        return lp_end_spooler_document();

    zun_logerr("lp_end_job()");
    // Read once, so a job that runs past midnight at the end of a month keeps to one monthly log.
    const int month = KelMonthOfYear(KelSysDate());
    const std::string queue = zun_basename(state.queue_path);
    const std::string logs = join_path(state.queue_root, "logs");
    const std::string job_base = zun_basename(state.job_file_name);
    // Queue mail and job file report.pcl give mailreport.pcl.log.
    const std::string job_log = join_path(logs, queue + job_base + ".log");
    const std::string month_log = monthly_log(logs, queue, month);

    parent_dir(join_path(logs, "x"));
    mkdir_fullpath(logs);
    // Several runs may end jobs of this queue at once: the rotation and the appends to the
    // monthly log happen under the queue's lock.
    sys::NamedMutex lock("queue-" + queue, logs);
    {
        // The lock covers the rotation here and the append below, but not the converters and the
        // queue program, so a long job does not hold up others of its queue.
        const bool locked = lock.lock() == sys::MutexWait::acquired;
        tidy_logs(logs, queue, month);
        if (locked)
            lock.unlock();
    }

    ::unlink(job_log.c_str());
    // Written without a stamp, since the text brings its own date and time on the second line.
    open_log_file(job_log, format("------------- %s -------------\n%s %s Start\n", job_base.c_str(), today_text().c_str(),
                               now_text().c_str()),
        0);
    open_log_file(job_log, format("Size of queue file [%ld]\n", static_cast<long>(getfilesize(state.job_file_path))), 1);

    // The word -UseRegIText, in any letter case, steers convert_job and is taken out; the
    // remaining words go to the queue program in their order.
    bool text_route = false;
    std::vector<std::string> words;
    for (const std::string& word : queue_option_words(state.queue_options)) {
        open_log_file(job_log, format("Found token [%s]\n", word.c_str()), 1);
        if (strcasecmp(word.c_str(), "-UseRegIText") == 0)
            text_route = true;
        else
            words.push_back(word);
    }

    const JobKind kind = kind_of(state.job_file_path);
    if (kind == JobKind::postscript)
        open_log_file(job_log, "This is a PostScript file\n", 1);
    else if (kind == JobKind::pdf)
        open_log_file(job_log, "This is a PDF file\n", 1);
    if (kind != JobKind::other) {
        // Without Ghostscript the job is not refused but goes on with its data unconverted.
        const auto gs_folder = ZUNGetGhostScriptPath(1);
        if (!gs_folder) {
            open_log_file(job_log, "GhostScript does not appear installed\n", 1);
        } else {
            bool temp_failed = false;
            if (!convert_job(*gs_folder, kind, text_route, state.job_file_path, job_log, temp_failed))
                return 0;
        }
    }

    const std::string bin = join_path(state.queue_root, "bin");
    std::string command;
    int code = 0;
    // No program runs for the identify queue: the move is the handover, code stays 0, and the
    // later unlink of the job file's path finds nothing there.
    if (state.identify_queue) {
        command = "!qx " + state.job_file_name;
        if (!move_to_identify_queue(state, job_log))
            return 0;
    } else {
        // The job file comes last: options -copies 2 give the program, -copies, 2 and the job file
        // as four separate words.
        std::vector<std::string> argv {state.queue_program};
        argv.insert(argv.end(), words.begin(), words.end());
        argv.push_back(state.job_file_name);
        command = command_text(argv);
        open_log_file(job_log, format("Executing %s\n", command.c_str()), 1);
        zun_logerr("executing queue command %s", command.c_str());
        mkdir_fullpath(bin);
        sys::SpawnPlan plan;
        plan.argv = std::move(argv);
        // The program runs in bin, from where a queue path such as ../mail leads to the queue's
        // folder below the root.
        plan.directory = bin;
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(job_log);
        plan.error = sys::StreamSource::same_as_output();
        auto started = sys::spawn(plan);
        if (started.error != 0) {
            // argv was moved into the plan above, so the program's name has to come from
            // plan.argv.
            open_log_file(job_log, format("Could not run %s: %s\n", plan.argv[0].c_str(), std::strerror(started.error)), 1);
            code = -1;
        } else {
            // Unlike the converters, the queue program is waited for without a time limit.
            const sys::ProcessEnd end = started.process.wait();
            code = end.signal != 0 ? -1 : end.code;
        }
    }
    // Written before the append, so that the status line reaches the monthly log too.
    open_log_file(job_log, format("Exited with status %d\n", code), 1);

    {
        const bool locked = lock.lock() == sys::MutexWait::acquired;
        // append_file gives 0 for success. On failure the function returns before the job log is
        // deleted, as these lines are then nowhere else.
        const bool appended = append_file(job_log, month_log) == 0;
        if (locked)
            lock.unlock();
        if (!appended) {
            zun_logerr("failed to open log file %s", month_log.c_str());
            return 0;
        }
    }
    // A nonzero code is logged but does not by itself make the result 0.
    if (code != 0)
        zun_logerr("lp system call failed %s", command.c_str());
    ::unlink(state.job_file_path.c_str());
    ::unlink(job_log.c_str());
    return lp_end_spooler_document();
}
