// Message texts and error descriptions. No user-facing text of the client libraries is
// compiled in: prompts, confirmations and progress lines are named by a message key and
// looked up at run time, first in the suite's TasMsgDB ($OMRA/res/$KELLANG), then in the
// application's AppMsgDB ($MOD/res/$KELLANG); a key that neither holds shows as itself.
// The same module turns error words into the texts the error boxes show.
//
//   std::string text = IuGetMessage("PROCESSING");
//   std::string shown = IuPromptErrStr(error);
#pragma once

#include "api/core/services/errors.h"
#include "base/format_args.h"

#include <optional>
#include <string>

// A message key: capital letters, digits and underscores by convention ("SYSERR"). A null
// or empty key means "no key": the caller's first argument is then the format itself.
using MessageKey = const char*;

inline bool message_key_empty(MessageKey key)
{
    return key == nullptr || *key == '\0';
}

// The key's text; the key itself when no file holds it; "" for a null or empty key.
std::string IuGetMessage(MessageKey key);

// The key's text when a message file holds it (no falling back on the key itself).
std::optional<std::string> find_message(MessageKey key);

// The short text of an error (device, recognition and fax classes by their own texts).
std::string IuTrapErrStr(ErrorWord word);
// IuTrapErrStr and, on a new line, the text recorded with the last failure.
std::string IuPromptErrStr(ErrorWord word);
// "<number> - <text>", the class's detail and the recorded text, one a line. quiet skips
// the server's texts, the recorded place and logging.
std::string IuErrDetailStr(ErrorWord word, bool quiet);
// The text of a "System Error" box: the caller's format filled with its arguments, after
// the error's detailed text when the word is not 0, framed by the SYSERR text.
std::string IuvSystemErrStr(ErrorWord word, const char* format, FormatArgs args);

// Formats through the system's typed formatter and cuts the result to limit characters
// (the size of the caller's buffer less its terminator).
std::string format_within(std::size_t limit, const char* format, FormatArgs args);
template <class... Args>
std::string format_text(std::size_t limit, const char* format, const Args&... args)
{
    const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
    return format_within(limit, format, FormatArgs(packed, sizeof...(Args)));
}

// The message-key convention: the format is the key's text, or with no key the first
// argument, and the remaining arguments fill it; the result is cut to limit characters.
std::string format_by_key(std::size_t limit, MessageKey key, FormatArgs args);

// Calls f with the arguments packed as the typed formatter's arguments.
template <class F, class... Args> auto with_format_args(F&& f, const Args&... args)
{
    const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
    return f(FormatArgs(packed, sizeof...(Args)));
}
