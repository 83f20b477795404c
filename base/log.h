// The system's error log. Every program reports failures through zun_logerr; where a
// message goes is the process's choice alone: a stream the program set, else the file named
// by LOGFILE (one dated line per message, appended), else a message box when the program
// has an active window, else standard error. The log file is opened for each message so
// that any number of processes can append to the same file.
//
//   zun_logerr("cannot open %s", path.c_str());
#pragma once

#include "base/format_args.h"

#include <cstdio>
#include <string>
#include <string_view>

// Formats the message (printf rules, at most 10238 characters), adds "\n" and logs it.
// Returns 1.
int zun_logerr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As zun_logerr, followed by "; errno=<n> \"<strerror text>\"" for the errno current at the
// call. A null format logs nothing and returns 0.
int zun_logerrno(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Delivers the text as it stands. Returns 1.
int zun_logerr_write(std::string_view text);

// Sends the following messages to stream alone (no time stamp, no id); null restores the
// normal destinations. Returns the previous stream.
std::FILE* zun_logerr_redirect(std::FILE* stream);

// Sets the id written into every log line. Returns 1.
int zun_logerr_id(int id);

// Console prompt for an error: formats with the reduced language of conversions d, u, c,
// s, f and %% (flags, width and precision as printf has them) and logs the text. 0 for a
// null format, else 1.
int s_prompterr_args(const char* format, FormatArgs args);
template <class... Args> int s_prompterr(const char* format, const Args&... args)
{
    const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
    return s_prompterr_args(format, FormatArgs(packed, sizeof...(Args)));
}

// Console confirmation: always answers 0 (no) without asking.
int s_confirm();

// The log's time stamp: local time as "MM/DD/YYYY HH:MM:SS".
std::string log_time_stamp();

// A message box for log messages. The user-interface layer installs one; it shows the
// text owned by the active window and returns true, or returns false when the program has
// no active window, and the message then goes to standard error.
using LogMessageBox = bool (*)(const std::string& text, const char* caption);
LogMessageBox set_log_message_box(LogMessageBox box);

// Shows text in the installed message box with caption, or writes it (and a line feed) to
// standard error when there is no box or no active window. For the few messages that the
// libraries show the user at program start.
void show_message_box(const std::string& text, const char* caption);

// Forgets the redirect stream, the id and the message box (program start state).
void log_reset();
