/*
 * Builds the texts that the client libraries show. Message keys are resolved through files found
 * by environment variables, and error words through the error services, with the server asked for
 * recognition and ISAM texts. Formatting goes through format_within, which cuts the result to the
 * size its callers expect. The error functions build on each other: the prompt text extends the
 * short text, and the system error text puts the detailed text before the caller's own and frames
 * both.
 */
#include "client/lib/tasutil/message_texts.h"

#include "api/core/requests/api_send.h"
#include "base/env_overlay.h"
#include "base/formatter.h"
#include "base/log.h"

#include <optional>

namespace {

// Result sizes of the texts, less their terminators: callers have always been able to copy
// them into buffers of these sizes.
constexpr std::size_t short_text_limit = 1023;
constexpr std::size_t detail_limit = 511;
constexpr std::size_t system_text_limit = 1023;
constexpr std::size_t caller_format_limit = 255;

// $<root>/res/$KELLANG/<name>, or nothing when the root variable is unset.
std::optional<std::string> message_file(const char* root_variable, const char* name)
{
    const std::optional<std::string> root = zun_getenv(root_variable);
    if (!root)
        return std::nullopt;
    // With the root /opt/app and KELLANG en, the name AppMsgDB gives /opt/app/res/en/AppMsgDB. An
    // unset KELLANG leaves that part of the path empty; only an unset root means no file.
    return *root + "/res/" + zun_getenv("KELLANG").value_or("") + "/" + name;
}

std::optional<std::string> look_up(const char* root_variable, const char* name, std::string_view key)
{
    const std::optional<std::string> path = message_file(root_variable, name);
    if (!path)
        return std::nullopt;
    return KelGetMessage(key, *path);
}

std::string cut(std::string text, std::size_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// The server's text of a recognition or ISAM error; "???" when it cannot be had.
std::string server_error_text(int request, ErrorWord word)
{
    std::optional<std::string> text;
    // The request can succeed and still bring no text, so both are tested.
    if (api_send(KelGetServerKel(), request, {static_cast<std::int32_t>(word), &text}) != 0 || !text)
        return "???";
    return *text;
}

std::string class_detail(ErrorWord word, bool quiet)
{
    std::string detail;
    // Under quiet the ISAM and recognition classes give no detail, since theirs needs a server
    // request. The other classes are described without one and ignore quiet.
    switch (KelErrType(word)) {
    case ERRCLASS_ISAM:
        if (!quiet)
            zun_sprintf(nullptr, detail, "ISAM Error: %d - %s\nISAM File No: %d", KelErrISAMErrNo(word),
                server_error_text(SvrGetIsamErrText, word), KelErrISAMFileNo(word));
        break;
    case ERRCLASS_SCSI:
        zun_sprintf(nullptr, detail, "SCSI Error: %02XH %02XH - %s", KelErrSCSISenseCodeNo(word),
            KelErrSCSIQualifierNo(word), KelErrSCSIStr(word));
        break;
    case ERRCLASS_ICR:
        if (!quiet)
            zun_sprintf(nullptr, detail, "ICR Error: %d - %s", KelErrICRNo(word),
                server_error_text(SvrGetIcrErrText, word));
        break;
    case ERRCLASS_FAX:
        zun_sprintf(nullptr, detail, "Fax Error: %d - %s", KelErrFaxNo(word), KelErrFaxStr(word));
        break;
    case ERRCLASS_PRINT:
        zun_sprintf(nullptr, detail, "lp Error: %d", KelErrPrintNo(word));
        break;
    default:
        // For error number 236 the low 16 bits of the word are a signed return code: 0xFFFE there
        // is shown as -2.
        if (KelErrNo(word) == 236)
            zun_sprintf(nullptr, detail, "Return Code: %hd",
                static_cast<int>(static_cast<std::int16_t>(word & 0xFFFF)));
        break;
    }
    return detail;
}

} // namespace

std::string format_within(std::size_t limit, const char* format, FormatArgs args)
{
    std::string out;
    zun_vsprintf(nullptr, out, format, args);
    return cut(std::move(out), limit);
}

std::string format_by_key(std::size_t limit, MessageKey key, FormatArgs args)
{
    if (!message_key_empty(key)) {
        const std::string format = IuGetMessage(key);
        return format_within(limit, format.c_str(), args);
    }
    if (args.empty() || args.front().missing())
        return {};
    // No key: the first argument is the format. A format that is no text formats nothing.
    const std::string format(args.front().text());
    if (!args.front().is_text())
        return {};
    // The format itself is left out of the arguments: "%s: %d", "x", 3 gives "x: 3".
    return format_within(limit, format.c_str(), args.subspan(1));
}

std::optional<std::string> find_message(MessageKey key)
{
    if (message_key_empty(key))
        return std::nullopt;
    // An unset OMRA counts as not found, so the application's file is still tried.
    if (std::optional<std::string> text = look_up("OMRA", "TasMsgDB", key))
        return text;
    return look_up("MOD", "AppMsgDB", key);
}

std::string IuGetMessage(MessageKey key)
{
    if (message_key_empty(key))
        return {};
    // The key serves as the text when no file holds it, so format_by_key may use the key itself as
    // its format.
    return find_message(key).value_or(key);
}

std::string IuTrapErrStr(ErrorWord word)
{
    switch (KelErrType(word)) {
    case ERRCLASS_SCSI:
        return cut(KelErrSCSIStr(word), short_text_limit);
    case ERRCLASS_ICR:
        return cut(server_error_text(SvrGetIcrErrText, word), short_text_limit);
    case ERRCLASS_FAX:
        return cut(KelErrFaxStr(word), short_text_limit);
    default:
        return cut(KelErrStr(word), short_text_limit);
    }
}

std::string IuPromptErrStr(ErrorWord word)
{
    std::string text = IuTrapErrStr(word);
    const ErrorPlace place = KelErrLoc();
    // The recorded place belongs to the last failure, whatever word is passed, so ask for this
    // text before another call can fail.
    if (!place.text.empty())
        text += "\n" + place.text;
    return cut(std::move(text), short_text_limit);
}

std::string IuErrDetailStr(ErrorWord word, bool quiet)
{
    if (word == 0)
        return {};
    ErrorPlace place;
    // Taken before class_detail, whose server requests may fail in their turn, so that the place
    // kept is the one from before them. Under quiet it stays empty.
    if (!quiet)
        place = KelErrLoc();
    const std::string detail = class_detail(word, quiet);
    std::string text;
    // Each newline is passed as an argument, so an empty part leaves no blank line: number 53 with
    // no detail and the place text "a.doc" gives "53 - <text>" and then "a.doc".
    zun_sprintf(nullptr, text, "%d - %s%s%s%s%s", KelErrNo(word), KelErrStr(word),
        detail.empty() ? "" : "\n", detail, place.text.empty() ? "" : "\n", place.text);
    text = cut(std::move(text), detail_limit);
    if (!quiet && KelErrInternal(word)) {
        std::string line;
        zun_sprintf(nullptr, line, "%s\nspi \"%s\", line %d\n", text, place.file, place.line);
        // The line goes through "%s" because file names and texts in it may hold percent signs.
        zun_logerr("%s", line.c_str());
    }
    return text;
}

std::string IuvSystemErrStr(ErrorWord word, const char* format, FormatArgs args)
{
    std::string text = format_within(caller_format_limit, format, args);
    // The detail has at most 511 characters and the caller's text at most 255, together 766, which
    // leaves 257 of the 1023 for the frame.
    if (word != 0)
        text = IuErrDetailStr(word, false) + text;
    const std::string frame = IuGetMessage("SYSERR");
    return format_text(system_text_limit, frame.c_str(), text);
}
