// Print destinations: the one way the rendering tools' printer data leave the program. A
// destination is a printer fed raw bytes through the spooler, standard output, a queue
// folder whose job file a queue program takes at the end of the job, or a plain folder.
// One destination is open at a time (module state).
//
//   std::string job;
//   if (!lp_open_printer("cold", "-o raw copies=2", job, 256)) return 1;
//   lp_start_job(job);
//   lp_write(data.data(), data.size());
//   lp_close_printer();
#pragma once

#include "platform/win/types.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The longest destination name kept, and the longest queue option text.
inline constexpr std::size_t lp_max_name = 255;
inline constexpr std::size_t lp_max_queue_options = 1023;

enum class DestinationKind { none, printer, standard_output, queue };

struct DestinationState {
    DestinationKind kind = DestinationKind::none;
    std::string name;
    std::string queue_root; // KELQUEUE_PATH, else $OMRA/queue, else empty
    std::string queue_path; // folder of the job file; empty when not a queue
    // The queue program's command line for the logs ("<program> %s %s", or "!qx %s" for the
    // identify queue); empty when no program runs.
    std::string queue_command;
    std::string queue_program; // the program's path; empty for none and for the identify queue
    bool identify_queue = false;
    std::string identify_folder;
    win::HANDLE printer = nullptr;
    bool document_started = false;
    bool job_pending = false;
    bool job_started = false;
    std::string job_name;
    std::string job_file_path; // full path of the job file
    std::string job_file_name; // relative to the queue program's folder (<root>/bin)
    std::FILE* job_stream = nullptr;
    bool raw = false;
    bool show = false;
    bool scramble = false;
    std::size_t scramble_position = 0; // into the key, always below its length
    bool marker_pending = false;
    std::string queue_options; // words for the queue program, one blank between them
};

// What an options string ("-o raw file=report.pcl copies=2") asks for.
struct LpOptions {
    bool raw = false;
    bool show = false;
    bool scramble = false;
    std::string job_name; // at most job_name_size - 1 characters
    std::string queue_options;
};
LpOptions parse_lp_options(std::string_view options, std::size_t job_name_size);

// The queue options as the words of an argument vector.
std::vector<std::string> queue_option_words(std::string_view queue_options);

// A name that may stand alone as one file name in a folder: no separator, no "..", no
// control character, not empty.
bool is_plain_job_name(std::string_view name);
// A name that may pick a program or settings file: letters, digits, '_', '-' and dots that
// are neither first nor last nor doubled.
bool is_plain_program_name(std::string_view name);

// 1 ok, 0 failed (the reason is logged). job_name receives the job name of the options.
int lp_open_printer(std::string_view name, std::string_view options, std::string& job_name,
    std::size_t job_name_size);
// Marks the job pending; nothing is sent before the first write. Returns 1.
int lp_start_job(std::string_view job_name);
int lp_start_page();
int lp_end_page();
// 1 ok, 0 failed.
int lp_write(const void* bytes, std::size_t count);

namespace lp_detail {
// The stream of a started job whose bytes go out unchanged; null whenever anything else has
// to happen to a byte.
extern constinit std::FILE* plain_stream;
} // namespace lp_detail
int lp_putc_slow(int byte);

// Every byte of PCL5 output comes through here: on a plain stream it is one putc_unlocked.
inline int lp_putc(int byte)
{
    if (std::FILE* out = lp_detail::plain_stream)
        return putc_unlocked(byte, out) != EOF ? 1 : 0;
    return lp_putc_slow(byte);
}
// Starts a pending job; the job file of a queue, standard output, or null for a printer.
std::FILE* lp_output_stream();
// Ends the job and closes the destination. 1 ok, 0 failed.
int lp_close_printer();

// The scramble layer and the writer beneath it.
int lp_send(const char* bytes, std::size_t count);
int lp_raw_write(const char* bytes, std::size_t count);

// The first and the last steps of a job's end: the queue's job file is closed (0 when its
// data could not all be written), and a started spooler document is ended (0 on failure,
// the printer then closed).
int lp_close_job_file();
int lp_end_spooler_document();

// The destination as it stands (read-only; for the end of a job and for tests).
const DestinationState& lp_destination();

// The scramble marker and key in use (from the settings, else the built-in defaults).
const std::string& lp_scramble_marker();
const std::string& lp_scramble_key();

// Closes whatever is open without ending a job and forgets everything (program start state).
void lp_reset();
