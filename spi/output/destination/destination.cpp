/*
 * Sends the bytes of print jobs to one open destination: a spooler printer, a job file in a queue
 * folder, or standard output. lp_open_printer parses the options and settles the kind of
 * destination, lp_start_job only marks a job as pending, and the first write or request for the
 * stream really starts it. Written bytes pass through lp_send, which scrambles them if asked, and
 * lp_raw_write, which picks the spooler or the stream. These functions share one static Module and
 * the plain_stream pointer, and lp_reset closes what is open and clears the destination. A
 * destination must be opened before a job can start.
 */
#include "spi/output/destination/destination.h"

#include "api/core/services/dates.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/profile.h"
#include "platform/print/raw_printing.h"
#include "spi/output/destination/queue_end_of_job.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace lp_detail {
// Set while a started job goes unscrambled to a stream, and null for printers, scrambled jobs and
// pending jobs. It must be cleared before the stream behind it is closed.
constinit std::FILE* plain_stream = nullptr;
} // namespace lp_detail

namespace {

// QMV output is obfuscation that one customer's receiving device undoes, not secrecy: the
// marker tells the device that a scrambled stream follows, and the key is shared with it.
// Both are read from the settings ("quire_print.ini" [QMV] Marker and Key) so that a site
// can match its devices; these are the values our devices ship with.
constexpr std::string_view default_scramble_marker = "@QMV-SCRAMBLED@"; // 15 bytes
constexpr std::string_view default_scramble_key = "K3l0ra-QMV-13"; // 13 bytes
// Size of the work buffer in lp_send. It does not shape the output, because the key position
// carries on from one block to the next.
constexpr std::size_t scramble_block = 1024;

// The marker and key sit outside DestinationState, so lp_reset leaves them alone;
// read_scramble_settings sets them anew.
struct Module {
    DestinationState state;
    // Not an owner: for a queue it is the same stream as state.job_stream, which is the one that
    // gets closed.
    std::FILE* out = nullptr; // where a started job's bytes go (job stream or standard output)
    std::string marker {default_scramble_marker};
    std::string key {default_scramble_key};
};

using lp_detail::plain_stream;

Module& module()
{
    static Module m;
    return m;
}

DestinationState& state()
{
    return module().state;
}

bool debugging()
{
    // Being set is enough: DEBUG with an empty value or "0" also turns the extra log lines on.
    const char* debug = std::getenv("DEBUG");
    return debug != nullptr;
}

std::string env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_control(char c)
{
    // The cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from counting as negative
    // and so as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// The text with control characters shown as '?', for log lines.
std::string printable(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown)
        if (is_control(c))
            c = '?';
    return shown;
}

void read_scramble_settings()
{
    Module& m = module();
    // The module outlives a destination, so the defaults come back first; otherwise a value read
    // for an earlier destination would stay after its setting is gone.
    m.marker = default_scramble_marker;
    m.key = default_scramble_key;
    std::string value;
    if (KelGetPrivateProfileString("QMV", "Marker", "", value, 256, "quire_print.ini", 5) && !value.empty()) {
        // The length must match the default exactly: 15 characters for the marker and 13 for the
        // key below. Any other length is logged and the default stays.
        if (value.size() == default_scramble_marker.size())
            m.marker = value;
        else
            zun_logerr("lp: QMV Marker setting must have %zu characters; the default is used",
                default_scramble_marker.size());
    }
    if (KelGetPrivateProfileString("QMV", "Key", "", value, 256, "quire_print.ini", 5) && !value.empty()) {
        if (value.size() == default_scramble_key.size())
            m.key = value;
        else
            zun_logerr("lp: QMV Key setting must have %zu characters; the default is used",
                default_scramble_key.size());
    }
}

// The value of file=, name= or program= at the start of text: quoted with " or ', or up to
// the next blank. used is how much of text it took.
std::string option_value(std::string_view text, std::size_t& used)
{
    // For "my job" raw, with the quotes, the value is my job and used is 8, both quotes counted.
    // The other kind of quote may stand inside the value.
    if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
        const std::size_t close = text.find(text[0], 1);
        // With no closing quote the whole rest is the value, and nothing is left for further
        // options.
        if (close == std::string_view::npos) {
            used = text.size();
            return std::string(text.substr(1));
        }
        used = close + 1;
        return std::string(text.substr(1, close - 1));
    }
    std::size_t end = 0;
    while (end < text.size() && !is_blank(text[end]))
        ++end;
    used = end;
    return std::string(text.substr(0, end));
}

std::string add_dir_slash(std::string folder)
{
    // An empty folder stays empty; a slash added to it would turn it into the root folder.
    if (!folder.empty() && !is_path_separator(folder.back()))
        folder += '/';
    return folder;
}

std::string today(std::string_view pattern)
{
    return KelDateToStr(KelSysDate(), pattern);
}

std::string now(std::string_view pattern)
{
    return KelTimeToStr(KelSysTime(), pattern);
}

// The program of a queue that runs one: "<program> %s %s" for the logs.
void set_queue_program(const std::string& program, const std::string& name)
{
    DestinationState& s = state();
    s.queue_program = program;
    s.queue_command = program + " %s %s";
    // The path is relative to the bin folder of the queue root: start_queue_job turns "../hp"
    // under /q/bin into the folder /q/hp.
    s.queue_path = "../" + name;
}

// done means the state is filled in, failed makes lp_open_printer give up, and not_a_queue lets it
// go on to standard output or a named printer.
enum class Resolved { done, failed, not_a_queue };

// The identify queue: QX of qx.ini, its queues/identify folder.
Resolved resolve_identify_queue()
{
    DestinationState& s = state();
    std::string qx;
    KelGetPrivateProfileString("Environment", "QX", "", qx, 1024, "qx.ini", 5);
    if (qx.empty()) {
        zun_logerr("QX does not appear to be installed");
        return Resolved::failed;
    }
    s.identify_folder = native_path(add_dir_slash(qx) + "queues/identify/");
    if (debugging())
        zun_logerr("qx identiry dir is %s", s.identify_folder.c_str());
    if (getfiletype(s.identify_folder) != file_kind::directory) {
        zun_logerr("QX identify dir does not exist [%s]", s.identify_folder.c_str());
        return Resolved::failed;
    }
    // lp_open_printer returns at once for this queue, before its common step for queues, so raw
    // and kind have to be set here.
    s.identify_queue = true;
    s.queue_path = "../qx";
    s.queue_command = "!qx %s";
    s.raw = true;
    s.kind = DestinationKind::queue;
    return Resolved::done;
}

// The names below the queue root: settings files and programs of its bin folder, the COLD
// loaders and the identify queue. Only a plain name may pick a file or a program; any other
// name is left to the printers.
Resolved resolve_queue_name(const std::string& name)
{
    DestinationState& s = state();
    // "-" would pass as a plain name, so it is excluded by itself and stays free for standard
    // output. The name is checked before it becomes part of a path, so it cannot lead out of the
    // bin folder.
    if (s.queue_root.empty() || name == "-" || !is_plain_program_name(name))
        return Resolved::not_a_queue;
    const std::string bin = join_path(s.queue_root, "bin");
    const std::string settings = join_path(bin, name + ".oms");
    if (getfiletype(settings) == file_kind::regular) {
        std::string queue_path;
        KelGetPrivateProfileString("Setup", "QueuePath", "", queue_path, 1024, settings.c_str(), 5);
        // A settings file without a QueuePath does not end the search; a program of the same name
        // may still match.
        if (!queue_path.empty()) {
            s.queue_path = native_path(queue_path);
            return Resolved::done;
        }
    }
    // Programs in the bin folder come before the fixed names below, so a cold.bat there wins over
    // the COLD loader.
    for (const char* kind : {".bat", ".exe"}) {
        const std::string program = join_path(bin, name + kind);
        if (getfiletype(program) == file_kind::regular) {
            set_queue_program(program, name);
            return Resolved::done;
        }
    }
    const std::string omra = env_text("OMRA");
    if (!omra.empty()) {
        const std::string omra_bin = join_path(native_path(omra), "bin");
        if (name == "cold") {
            set_queue_program(join_path(omra_bin, "coldvault"), name);
            return Resolved::done;
        }
        if (name == "kelora") {
            set_queue_program(join_path(omra_bin, "coldfeed"), name);
            return Resolved::done;
        }
        // The part after "hi_" picks the loader: "hi_east" runs hi_coldfeed_east.
        if (name.starts_with("hi_")) {
            set_queue_program(join_path(omra_bin, "hi_coldfeed_" + name.substr(3)), name);
            return Resolved::done;
        }
        if (name == "hi") {
            set_queue_program(join_path(omra_bin, "hi_coldfeed"), name);
            return Resolved::done;
        }
    }
    if (name == "qx")
        return resolve_identify_queue();
    return Resolved::not_a_queue;
}

int open_named_printer(const std::string& name)
{
    DestinationState& s = state();
    if (!win::OpenPrinterA(name, &s.printer, nullptr)) {
        // Null marks that there is no handle, so a later lp_reset does not try to close one.
        s.printer = nullptr;
        zun_logerr("Could not find printer [%s].  Error %d", name.c_str(), static_cast<int>(win::GetLastError()));
        return 0;
    }
    s.kind = DestinationKind::printer;
    return 1;
}

int create_exclusive(const std::string& path)
{
    // O_EXCL makes the test and the creation one step, so two processes cannot get the same job
    // file, and O_NOFOLLOW refuses a symbolic link as the last part. Mode 0600 leaves the file to
    // its owner.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The job file of a queue: the job name, else the day of the month and the time; numbered
// retries while a file of that name exists.
bool start_queue_job()
{
    DestinationState& s = state();
    // A job name that begins with "lp " counts as no name, and the file is named by day and time.
    bool use_name = !s.job_name.empty() && !s.job_name.starts_with("lp ");
    if (use_name && !is_plain_job_name(s.job_name)) {
        zun_logerr("lp: job name [%s] is not a plain file name (separator, \"..\" or control character); "
                   "the job file is named by the day and time",
            printable(s.job_name).c_str());
        use_name = false;
    }
    auto full_path_of = [&](const std::string& name) {
        const std::string path = is_fullpath(name) ? native_path(name)
                                                   : join_path(join_path(s.queue_root, "bin"), native_path(name));
        // The ".." is resolved in the text alone, without looking at the disk:
        // /q/bin/../hp/15093000 becomes /q/hp/15093000.
        return std::filesystem::path(path).lexically_normal().string();
    };
    // On the 15th at 09:30:00 an unnamed job becomes 15093000 in the queue folder.
    std::string name = use_name ? s.queue_path + "/" + s.job_name : s.queue_path + "/" + today("DD") + now("HHMMSS");
    std::string path = full_path_of(name);
    parent_dir(path);
    int fd = create_exclusive(path);
    // A name already taken, or a link in its place, leads to another try; other errors, such as a
    // missing folder, would only repeat and end the loop. After 999 numbers the job fails.
    for (int number = 1; fd < 0 && (errno == EEXIST || errno == ELOOP) && number <= 999; ++number) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%03d", number);
        // A second job named report becomes report_YYYY-MM-DD_HH.MM.001 with the current date and
        // time, which are read again for each try.
        name = use_name ? s.queue_path + "/" + s.job_name + "_" + today("YYYY-MM-DD") + "_" + now("HH.MM") + suffix
                        : s.queue_path + "/" + today("DD") + now("HHMMSS") + suffix;
        path = full_path_of(name);
        fd = create_exclusive(path);
    }
    if (fd < 0)
        return false;
    s.job_stream = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor belongs to this function, so a failure closes it and
    // removes the empty file just created.
    if (!s.job_stream) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // The name keeps its form relative to the bin folder, while the path is the full one used to
    // open the file.
    s.job_file_name = name;
    s.job_file_path = path;
    module().out = s.job_stream;
    return true;
}

// The job is started at its first write (or when its stream is asked for).
bool start_job()
{
    DestinationState& s = state();
    // Cleared before anything else, because lp_start_page below does nothing while a job is
    // pending. The marker and the key position start over with each job.
    s.job_pending = false;
    s.job_started = true;
    s.marker_pending = true;
    s.scramble_position = 0;
    switch (s.kind) {
    case DestinationKind::printer: {
        // The RAW data type has the spooler pass the bytes on as they are, without rendering them.
        const win::DOC_INFO_1 document {s.job_name, "", "RAW"};
        if (win::StartDocPrinterA(s.printer, 1, &document) == 0) {
            zun_logerr("Could not start job.  Error %d", static_cast<int>(win::GetLastError()));
            win::ClosePrinter(s.printer);
            s.printer = nullptr;
            s.job_started = false;
            return false;
        }
        // Must be set before lp_start_page, which otherwise returns 1 without opening a page. If
        // the page fails, that call has already closed the printer and reset the state.
        s.document_started = true;
        return lp_start_page() == 1;
    }
    case DestinationKind::standard_output:
        module().out = stdout;
        // A scrambled job leaves this null, so its bytes cannot go past lp_send unscrambled.
        plain_stream = s.scramble ? nullptr : stdout;
        return true;
    case DestinationKind::queue:
        if (!start_queue_job()) {
            s.job_started = false;
            return false;
        }
        plain_stream = s.scramble ? nullptr : module().out;
        return true;
    case DestinationKind::none:
        break;
    }
    // With no destination open, the job counts as not started and the write that asked for it
    // fails.
    s.job_started = false;
    return false;
}

bool ensure_started()
{
    const DestinationState& s = state();
    // A pending job wins over a started one, so lp_start_job during a running job makes the next
    // write begin a new one.
    if (s.job_started && !s.job_pending)
        return true;
    return start_job();
}

} // namespace

bool is_plain_job_name(std::string_view name)
{
    // ".." is refused anywhere in the name, so "a..b" fails too, while blanks are allowed: "my
    // report.txt" passes.
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name)
        if (is_path_separator(c) || is_control(c))
            return false;
    return true;
}

bool is_plain_program_name(std::string_view name)
{
    // Stricter than the rule for job names, since this name picks a file to use: "my queue" fails
    // for its blank and ".hp" for its leading dot. The ranges are written out, so the locale has
    // no effect.
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name) {
        const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && c != '_' && c != '-' && c != '.')
            return false;
    }
    return true;
}

LpOptions parse_lp_options(std::string_view options, std::size_t job_name_size)
{
    LpOptions parsed;
    // Parsing begins after the first "-o" and ignores what stands before it. For -oraw name="my
    // job" copies=2 -x the result is raw, the job name my job and the queue options "-copies 2";
    // -x is skipped.
    const std::size_t start = options.find("-o");
    if (start == std::string_view::npos)
        return parsed;
    std::string_view rest = options.substr(start + 2);
    // Limited to what is left, because remove_prefix past the end of a string_view is undefined.
    auto take = [&](std::size_t count) { rest.remove_prefix(std::min(count, rest.size())); };
    auto word_length = [&] {
        std::size_t end = 0;
        while (end < rest.size() && !is_blank(rest[end]))
            ++end;
        return end;
    };
    while (true) {
        while (!rest.empty() && is_blank(rest.front()))
            take(1);
        if (rest.empty())
            break;
        // Keywords are matched by their first characters: "rawdata" sets raw, and "data"
        // is the next word.
        if (rest.starts_with("raw")) {
            parsed.raw = true;
            take(3);
        } else if (rest.starts_with("program=")) {
            take(8);
            std::size_t used = 0;
            // The value is read only to step over it; otherwise a quoted program path with blanks
            // would fall apart into queue options.
            option_value(rest, used);
            take(used);
        } else if (rest.starts_with("show")) {
            parsed.show = true;
            take(4);
        } else if (rest.starts_with("QMV")) {
            parsed.scramble = true;
            take(3);
        } else if (rest.starts_with("file=") || rest.starts_with("name=")) {
            take(5);
            std::size_t used = 0;
            std::string value = option_value(rest, used);
            take(used);
            // The size counts a terminating zero, so 32 keeps 31 characters. Zero is handled apart
            // because 0 - 1 would wrap to a huge limit.
            if (job_name_size == 0)
                value.clear();
            else if (value.size() > job_name_size - 1)
                value.resize(job_name_size - 1);
            parsed.job_name = std::move(value);
        } else if (rest.front() == '-') {
            // A word with its own dash is skipped whole, and that includes a second "-o" word.
            take(word_length());
        } else {
            const std::size_t length = word_length();
            std::string word = "-" + std::string(rest.substr(0, length));
            take(length);
            if (std::any_of(word.begin(), word.end(), is_control)) {
                // Queue programs get these words as arguments; control characters have no
                // business there.
                zun_logerr("lp: queue option [%s] holds control characters and is dropped", printable(word).c_str());
                continue;
            }
            // queue_option_words splits at blanks, so copies=2 reaches it as the two words
            // "-copies" and "2".
            std::replace(word.begin(), word.end(), '=', ' ');
            // Counts the joining blank as well. A word that would pass the limit is left out
            // whole, and a shorter one after it may still fit.
            const std::size_t joined = parsed.queue_options.size() + (parsed.queue_options.empty() ? 0 : 1) + word.size();
            if (joined > lp_max_queue_options)
                continue;
            if (!parsed.queue_options.empty())
                parsed.queue_options += ' ';
            parsed.queue_options += word;
        }
    }
    return parsed;
}

std::vector<std::string> queue_option_words(std::string_view queue_options)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < queue_options.size()) {
        while (at < queue_options.size() && is_blank(queue_options[at]))
            ++at;
        const std::size_t begin = at;
        while (at < queue_options.size() && !is_blank(queue_options[at]))
            ++at;
        // Blanks at the end of the text leave begin and at equal, so no empty word is added.
        if (at > begin)
            words.emplace_back(queue_options.substr(begin, at - begin));
    }
    return words;
}

int lp_open_printer(std::string_view name_in, std::string_view options, std::string& job_name,
    std::size_t job_name_size)
{
    if (debugging())
        zun_logerr("lp: lp_open_printer(%s, %s, %s, %ld) called", printable(name_in).c_str(),
            printable(options).c_str(), printable(job_name).c_str(), static_cast<long>(job_name_size));
    // Comes first, so that a job file or printer handle still open from the last destination is
    // closed before the state is filled again.
    lp_reset();
    DestinationState& s = state();
    std::string name(name_in);
    // A closing quote is removed only after an opening one, so a name that merely ends in a quote
    // keeps it.
    if (!name.empty() && name.front() == '"') {
        name.erase(0, 1);
        if (!name.empty() && name.back() == '"')
            name.pop_back();
    }
    if (name.size() > lp_max_name)
        name.resize(lp_max_name);
    // job_name is purely an output here: what the caller had in it is dropped, and it stays empty
    // unless the options hold file= or name=.
    job_name.clear();
    s.name = name;

    LpOptions parsed = parse_lp_options(options, job_name_size);
    s.raw = parsed.raw;
    s.show = parsed.show;
    s.scramble = parsed.scramble;
    s.queue_options = std::move(parsed.queue_options);
    job_name = parsed.job_name;
    if (s.scramble)
        read_scramble_settings();

    const std::string omra = env_text("OMRA");
    // KELQUEUE_PATH wins; without it the root is the queue folder below OMRA. With neither set the
    // root is empty and no name resolves to a queue.
    s.queue_root = native_path(env_text("KELQUEUE_PATH"));
    if (s.queue_root.empty() && !omra.empty())
        s.queue_root = join_path(native_path(omra), "queue");
    if (debugging()) {
        zun_logerr("lp OMRA directory is [%s]", omra.c_str());
        zun_logerr("lp queue root is [%s]", s.queue_root.c_str());
    }
    zun_logerr("Printer name [%s]", printable(name).c_str());

    bool full_path_printer = false;
    if (is_fullpath(name)) {
        // A full path can name either a printer or a queue folder, so it is tried as a printer
        // first. The probe handle is closed at once, and open_named_printer opens the real one
        // below.
        win::HANDLE probe = nullptr;
        if (win::OpenPrinterA(name, &probe, nullptr)) {
            win::ClosePrinter(probe);
            full_path_printer = true;
        } else {
            s.queue_path = native_path(name);
            if (debugging())
                zun_logerr("Full path passed. queue_path is [%s]", s.queue_path.c_str());
        }
    } else {
        switch (resolve_queue_name(name)) {
        case Resolved::failed:
            // Clears what was filled in so far, so a failed open leaves no destination behind.
            lp_reset();
            return 0;
        case Resolved::done:
            if (s.identify_queue)
                return 1;
            break;
        case Resolved::not_a_queue:
            break;
        }
    }
    // Set by a full path that is no printer or by a resolved queue name. Queues are always raw,
    // whatever the options said, and no file is created until the job starts.
    if (!s.queue_path.empty()) {
        s.raw = true;
        s.kind = DestinationKind::queue;
        return 1;
    }
    if (name == "-" && !full_path_printer) {
        s.kind = DestinationKind::standard_output;
        return 1;
    }
    if (!open_named_printer(name)) {
        lp_reset();
        return 0;
    }
    return 1;
}

int lp_start_job(std::string_view job_name)
{
    DestinationState& s = state();
    // The kind and the printer handle stay, so one open destination can take several jobs.
    // plain_stream is cleared so that the next byte has to start the new job first.
    s.job_pending = true;
    s.job_name = std::string(job_name);
    plain_stream = nullptr;
    return 1;
}

int lp_start_page()
{
    DestinationState& s = state();
    // Starting the job opens its first page, so there is nothing to do yet and the call still
    // succeeds.
    if (s.job_pending)
        return 1;
    if (s.kind != DestinationKind::printer || !s.document_started)
        return 1;
    if (!win::StartPagePrinter(s.printer)) {
        zun_logerr("Could not start page.  Error %d", static_cast<int>(win::GetLastError()));
        // A failed page ends the whole destination: after a 0 from here the state is reset and the
        // caller has to open it again.
        lp_close_printer();
        return 0;
    }
    return 1;
}

int lp_end_page()
{
    DestinationState& s = state();
    // Streams have no pages, so for them, and before the document is started, this is a success
    // without effect.
    if (s.kind != DestinationKind::printer || !s.document_started)
        return 1;
    if (!win::EndPagePrinter(s.printer)) {
        zun_logerr("Could not end page.  Error %d", static_cast<int>(win::GetLastError()));
        lp_close_printer();
        return 0;
    }
    return 1;
}

int lp_raw_write(const char* bytes, std::size_t count)
{
    DestinationState& s = state();
    // Nothing to write succeeds even with no stream open.
    if (count == 0)
        return 1;
    if (s.kind == DestinationKind::printer) {
        win::DWORD written = 0;
        // The spooler may accept fewer bytes than it was given, so a short write counts as a
        // failure as well.
        return win::WritePrinter(s.printer, bytes, static_cast<win::DWORD>(count), &written) && written == count ? 1 : 0;
    }
    std::FILE* out = module().out;
    if (!out)
        return 0;
    return std::fwrite(bytes, 1, count, out) == count ? 1 : 0;
}

int lp_send(const char* bytes, std::size_t count)
{
    DestinationState& s = state();
    if (!s.scramble)
        return lp_raw_write(bytes, count);
    Module& m = module();
    if (s.marker_pending) {
        // The marker goes out unscrambled, through lp_raw_write. It stays pending if that fails,
        // so a later call sends it again before any data.
        if (!lp_raw_write(m.marker.data(), m.marker.size()))
            return 0;
        s.marker_pending = false;
        s.scramble_position = 0;
    }
    std::array<char, scramble_block> block;
    const std::size_t key_size = m.key.size();
    while (count > 0) {
        const std::size_t n = std::min(count, block.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Byte and key character are combined by XOR, so applying the same key again restores
            // the data. With 13 key characters, bytes 0, 13 and 26 use the first one. The position
            // is kept between calls, so splitting a write differently gives the same output.
            block[i] = static_cast<char>(bytes[i] ^ m.key[s.scramble_position]);
            if (++s.scramble_position == key_size)
                s.scramble_position = 0;
        }
        // A refused block fails the write: the receiving device would get a broken stream.
        if (!lp_raw_write(block.data(), n))
            return 0;
        bytes += n;
        count -= n;
    }
    return 1;
}

int lp_write(const void* bytes, std::size_t count)
{
    // The job starts before the count is looked at, so even a write of zero bytes creates the job
    // file or spooler document.
    if (!ensure_started())
        return 0;
    return lp_send(static_cast<const char*>(bytes), count);
}

int lp_putc_slow(int byte)
{
    DestinationState& s = state();
    std::FILE* out = module().out;
    // A started job on a stream takes its byte straight here. Printers, whose out is null, jobs
    // not yet started and a scrambled job still waiting for its marker go through lp_write below.
    if (out && s.job_started && !s.job_pending) {
        if (!s.scramble)
            return putc_unlocked(byte, out) != EOF ? 1 : 0;
        if (!s.marker_pending) {
            const std::string& key = module().key;
            // The unsigned casts keep the result within 0 to 255, as putc expects. putc_unlocked
            // takes no lock, so two threads must not write to the stream at once.
            const int scrambled = static_cast<unsigned char>(byte) ^ static_cast<unsigned char>(key[s.scramble_position]);
            if (++s.scramble_position == key.size())
                s.scramble_position = 0;
            return putc_unlocked(scrambled, out) != EOF ? 1 : 0;
        }
    }
    const char c = static_cast<char>(byte);
    return lp_write(&c, 1);
}

std::FILE* lp_output_stream()
{
    if (!ensure_started())
        return nullptr;
    // A spooler printer has no stream, so null is returned for it even though its job has been
    // started.
    return state().kind == DestinationKind::printer ? nullptr : module().out;
}

int lp_close_job_file()
{
    DestinationState& s = state();
    // Standard output belongs to the process, so it is flushed and stays open for whatever is
    // written next.
    if (s.kind == DestinationKind::standard_output && s.job_started)
        return std::fflush(stdout) == 0 ? 1 : 0;
    if (!s.job_stream || s.queue_path.empty())
        return 1;
    // fclose frees the stream whether it succeeds or not, so the three pointers to it are cleared
    // in both cases.
    plain_stream = nullptr;
    // Buffered bytes may reach the disk only at this point, so a full disk can show up here after
    // all writes have succeeded.
    const bool written = std::fclose(s.job_stream) == 0;
    s.job_stream = nullptr;
    module().out = nullptr;
    if (!written) {
        zun_logerr("lp: could not write the job file [%s]: %s", s.job_file_path.c_str(), std::strerror(errno));
        return 0;
    }
    return 1;
}

int lp_end_spooler_document()
{
    DestinationState& s = state();
    if (s.kind != DestinationKind::printer || !s.document_started)
        return 1;
    // Cleared before the call, so a document that fails to end is not ended a second time.
    s.document_started = false;
    if (!win::EndDocPrinter(s.printer)) {
        zun_logerr("Could not end job.  Error %d", static_cast<int>(win::GetLastError()));
        win::ClosePrinter(s.printer);
        // The handle is already closed, and null keeps lp_close_printer and lp_reset from closing
        // it again.
        s.printer = nullptr;
        return 0;
    }
    return 1;
}

int lp_close_printer()
{
    DestinationState& s = state();
    // The job ends while the handle is still open. If that fails, a handle that is left is closed
    // by lp_reset, and the result is kept across the reset for the caller.
    const int ended = lp_end_job();
    if (ended && s.printer) {
        win::ClosePrinter(s.printer);
        s.printer = nullptr;
    }
    lp_reset();
    return ended;
}

const DestinationState& lp_destination()
{
    // The reference stays valid for the whole run, but its contents change with the next open, job
    // or reset.
    return state();
}

const std::string& lp_scramble_marker()
{
    return module().marker;
}

const std::string& lp_scramble_key()
{
    return module().key;
}

void lp_reset()
{
    // The order matters: the shared pointer goes first, then the stream and the handle are closed,
    // and only then is the state that holds them overwritten. Standard output is not in job_stream
    // and so stays open.
    plain_stream = nullptr;
    Module& m = module();
    DestinationState& s = m.state;
    if (s.job_stream)
        std::fclose(s.job_stream);
    if (s.printer)
        win::ClosePrinter(s.printer);
    s = DestinationState {};
    m.out = nullptr;
}
