// Error, message and prompt boxes of the client libraries. An error is reported with one
// call that takes the error word and the source place; messages, confirmations and prompts
// are given as a message key whose text comes from the message files, or, with a null or
// empty key, as a format in the first argument. Every text is formatted by the system's
// typed formatter, so a text with more conversions than arguments never reads past them,
// and is cut at 255 characters.
//
//   if (error) TasErr(window, "cabutil", __LINE__, name.c_str(), error);
//   if (TasConfirmNo(window, "CONFIRM_DISABLECABLIST")) return;
//   std::optional<std::string> code = TasAsk(window, 5, "abc", nullptr, "%s", "Enter code");
#pragma once

#include "api/core/services/errors.h"
#include "base/format_args.h"
#include "client/lib/tasutil/message_texts.h"
#include "platform/win/types.h"

#include <optional>
#include <string>

// Longest text a box, a prompt line or a wait line shows.
inline constexpr std::size_t box_text_limit = 255;
// Longest prompt, default answer and answer of TasAsk.
inline constexpr int ask_text_limit = 80;

// Shows an internal error as a "System Error" box and logs the given place; any other as an
// "Error" box with its text and logs the place where it was recorded. Error 245 while the
// hourglass is on shows and logs nothing. text may be null.
void TasErr(win::HWND window, const char* file, int line, const char* text, ErrorWord error);

int TasSystemErrArgs(win::HWND owner, ErrorWord error, const char* format, FormatArgs args);
int TasPromptErrArgs(win::HWND owner, MessageKey key, FormatArgs args);
int TasPromptInfoArgs(win::HWND owner, MessageKey key, FormatArgs args);
win::BOOL TasPromptLineArgs(win::HWND window, int control, MessageKey key, FormatArgs args);
int TasConfirmYesArgs(win::HWND owner, MessageKey key, FormatArgs args);
int TasConfirmNoArgs(win::HWND owner, MessageKey key, FormatArgs args);
int TasMessageBoxArgs(win::HWND owner, win::UINT flags, MessageKey key, FormatArgs args);
std::optional<std::string> TasAskArgs(
    win::HWND owner, int maximum, const char* default_answer, MessageKey key, FormatArgs args);

// A "System Error" box (stop icon, OK) of the error's description and the formatted text.
template <class... Args>
int TasSystemErr(win::HWND owner, ErrorWord error, const char* format, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasSystemErrArgs(owner, error, format, a); }, args...);
}
// An "Error" box (exclamation icon, OK).
template <class... Args> int TasPromptErr(win::HWND owner, MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasPromptErrArgs(owner, key, a); }, args...);
}
// An "Information" box (information icon, OK).
template <class... Args> int TasPromptInfo(win::HWND owner, MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasPromptInfoArgs(owner, key, a); }, args...);
}
// The text of a control of the window, or of the window itself for control 0.
template <class... Args>
win::BOOL TasPromptLine(win::HWND window, int control, MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasPromptLineArgs(window, control, key, a); }, args...);
}
// OK and Cancel, OK the default: 1 unless Cancel was chosen.
template <class... Args> int TasConfirmYes(win::HWND owner, MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasConfirmYesArgs(owner, key, a); }, args...);
}
// OK and Cancel, Cancel the default: 1 when the user did not choose OK.
template <class... Args> int TasConfirmNo(win::HWND owner, MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasConfirmNoArgs(owner, key, a); }, args...);
}
// A box with the caller's flags, captioned "Question" when the text asks one, else
// "Message"; the button chosen.
template <class... Args>
int TasMessageBox(win::HWND owner, win::UINT flags, MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasMessageBoxArgs(owner, flags, key, a); }, args...);
}
// Asks for one line of at most maximum (0 to 80; 0 sets no limit below 80) characters,
// starting from the default; the answer without trailing blanks after OK, nullopt after
// Cancel.
template <class... Args>
std::optional<std::string> TasAsk(win::HWND owner, int maximum, const char* default_answer,
    MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasAskArgs(owner, maximum, default_answer, key, a); }, args...);
}

// Forgets the ask state (for tests).
void prompts_reset();
