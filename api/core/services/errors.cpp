/*
 * Packs an error number and its detail into one word, remembers where the last failure happened,
 * and turns words back into numbers, classes and texts. KelErr, kel_fail and KelErrSet write the
 * place into one shared ErrorsState, which KelErrLoc and KelErrMsg read; the word itself carries
 * no place, so a later failure replaces an earlier one. The detail readers check the number's
 * range first and give 0 outside it. The text functions build a key from these parts and look it
 * up through KelGetMessage.
 */
#include "api/core/services/errors.h"

#include "base/env_overlay.h"
#include "platform/sys/install_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace {

constexpr std::size_t max_place_file = 14;
constexpr std::size_t max_place_text = 255;
// One more than the longest line KelGetMessage keeps: a line is cut to 1023 characters before it
// is parsed.
constexpr std::size_t message_line_area = 1024;

struct ErrorsState {
    ErrorPlace place;
    // Empty until the first KelErrInternal call, so a later change of DEBUG shows only after
    // errors_reset.
    std::optional<std::string> debug;   // DEBUG as first read by KelErrInternal
};

ErrorsState& errors_state()
{
    // Built on first use, so an error can be recorded even while other static objects are still
    // being constructed.
    static ErrorsState errors;
    return errors;
}

// Both kinds of slash are accepted, so "core/a.cpp" and "core\a.cpp" both record "a.cpp". The
// views are copied into strings, so the caller's text need not outlive the call.
void record_place(std::string_view source_path, int line, std::string_view text)
{
    const auto slash = source_path.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? source_path : source_path.substr(slash + 1);
    auto& place = errors_state().place;
    place.file = base.substr(0, max_place_file);
    place.line = line;
    place.text = text.substr(0, max_place_text);
}

int signed_detail(ErrorWord word)
{
    // Going through 16 bits brings back the sign: a detail of 0xFFFF reads as -1, not 65535.
    return static_cast<std::int16_t>(word & 0xFFFF);
}

bool in(int number, int low, int high)
{
    return number >= low && number <= high;
}

// Indexed by fax code, so the order must stay as it is. The null entries at 0 and 16 hold the
// places of codes without a text of their own; KelErrFaxStr tests for them.
constexpr std::array<const char*, 20> fax_texts = {
    nullptr,
    "Invalid area code",
    "The fax server is busy",
    "Can not find configuration file",
    "Environmental variable FAX not set",
    "Could not open file",
    "Invalid configuration file format",
    "Internal faxserver error",
    "Fail to retrieve modem status",
    "No pages specified",
    "There is no fax server running",
    "Invalid parameters specified",
    "Not super user",
    "Invalid fax request ID",
    "Toll calculation is not available",
    "No modem available to send",
    nullptr,
    "Can not modify a sending fax, suspend it first",
    "Purged FAX jobs cannot be modified.",
    "Cannot suspend a fax during transmission.",
};

} // namespace

// KelErr leaves the recorded place alone for these numbers, so the place of the last real failure
// survives them.
bool is_trap_number(int number)
{
    switch (number) {
    case 62: case 249: case 250: case 251: case 253: case 254:
    case 258: case 259: case 260: case 262: case 273: case 274:
        return true;
    default:
        return false;
    }
}

ErrorWord KelErr(std::string_view source_path, int line, std::string_view text, int number)
{
    // The detail half stays 0: number 3 gives 0x00030000. A caller that needs a detail composes
    // the word itself and passes it to KelErrSet.
    const ErrorWord word = static_cast<ErrorWord>(number) << 16;
    if (!is_trap_number(number))
        record_place(source_path, line, text);
    return word;
}

// The default for where is evaluated at the call, so it names the caller's file and line rather
// than this one's.
ErrorWord kel_fail(int number, std::string_view text, SourcePlace where)
{
    return KelErr(where.file, where.line, text, number);
}

ErrorWord KelErrSet(std::string_view source_path, int line, std::string_view text, ErrorWord word)
{
    // Unlike KelErr, this makes no exception for trap numbers: the place is replaced whatever the
    // word is.
    record_place(source_path, line, text);
    return word;
}

ErrorPlace KelErrLoc()
{
    return errors_state().place;
}

std::string KelErrMsg()
{
    return errors_state().place.text;
}

int KelErrNo(ErrorWord word)
{
    return static_cast<int>((word >> 16) & 0xFFFF);
}

// Numbers in the gaps between the ranges are general, and so is 158, although it lies inside the
// SCSI range. The detail readers and KelErrSCSIStr still treat 158 as a device number.
int KelErrType(ErrorWord word)
{
    const int number = KelErrNo(word);
    if (in(number, 101, 123))
        return ERRCLASS_ISAM;
    if (in(number, 126, 148))
        return ERRCLASS_KIPP;
    if (in(number, 151, 173) && number != 158)
        return ERRCLASS_SCSI;
    if (in(number, 176, 198))
        return ERRCLASS_ICR;
    if (in(number, 216, 223))
        return ERRCLASS_FAX;
    if (in(number, 226, 228))
        return ERRCLASS_PRINT;
    return ERRCLASS_GENERAL;
}

// ISAM words split the detail into two bytes, the error in the low one and the file in the high
// one: 0x00650207 is number 101, file 2, error 7.
int KelErrISAMErrNo(ErrorWord word)
{
    return in(KelErrNo(word), 101, 123) ? static_cast<int>(word & 0xFF) : 0;
}

int KelErrISAMFileNo(ErrorWord word)
{
    return in(KelErrNo(word), 101, 123) ? static_cast<int>((word >> 8) & 0xFF) : 0;
}

int KelErrKIPPNo(ErrorWord word)
{
    return in(KelErrNo(word), 126, 148) ? signed_detail(word) : 0;
}

int KelErrSCSIQualifierNo(ErrorWord word)
{
    return in(KelErrNo(word), 151, 173) ? static_cast<int>(word & 0xFF) : 0;
}

int KelErrSCSISenseCodeNo(ErrorWord word)
{
    return in(KelErrNo(word), 151, 173) ? static_cast<int>((word >> 8) & 0xFF) : 0;
}

int KelErrICRNo(ErrorWord word)
{
    return in(KelErrNo(word), 176, 198) ? signed_detail(word) : 0;
}

int KelErrFaxNo(ErrorWord word)
{
    return in(KelErrNo(word), 216, 223) ? signed_detail(word) : 0;
}

int KelErrPrintNo(ErrorWord word)
{
    return in(KelErrNo(word), 226, 228) ? signed_detail(word) : 0;
}

std::string message_file_path(std::string_view name)
{
    // Without OMRA an installed program reads the message files installed beside it.
    std::string path = zun_getenv("OMRA").value_or("");
    if (path.empty())
        path = sys::installed_data_folder().value_or("");
    path += "/res/";
    path += zun_getenv("KELLANG").value_or("");
    path += '/';
    path += name;
    return path;
}

std::optional<std::string> KelGetMessage(std::string_view key, const std::string& path)
{
    // Binary mode passes carriage returns through on every platform; they are stripped below.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string line;
    while (std::getline(file, line)) {
        // Lines beyond the line area are read in pieces of that size, as a fixed buffer would.
        if (line.size() > message_line_area - 1)
            line.resize(message_line_area - 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty() || line.front() == '!')
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view head = std::string_view(line).substr(0, colon);
        // Only the first word before the colon is compared, so "3 open: text" answers to key "3".
        // The first matching line wins.
        const auto word_start = head.find_first_not_of(" \t");
        if (word_start == std::string_view::npos)
            continue;
        const auto word_end = head.find_first_of(" \t", word_start);
        if (head.substr(word_start, word_end - word_start) != key)
            continue;
        std::string text = line.substr(colon + 1);
        // A text of nothing but blanks becomes empty, and is returned as an empty string, not as a
        // missing key.
        text.erase(0, text.find_first_not_of(" \t") == std::string::npos ? text.size()
                                                                          : text.find_first_not_of(" \t"));
        // The two characters of the mark become a blank and a line break, so the length stays the
        // same and nothing has to be moved.
        for (std::size_t at = 0; at + 1 < text.size(); ++at) {
            if (text[at] == '\\' && text[at + 1] == 'n') {
                text[at] = ' ';
                text[at + 1] = '\n';
                ++at;
            }
        }
        return text;
    }
    return std::nullopt;
}

std::string KelErrStr(ErrorWord word)
{
    const std::string number = std::to_string(KelErrNo(word));
    // The number is both the key and the fallback, so the caller gets a printable text even
    // without a message file.
    return KelGetMessage(number, message_file_path("ApiMsgDB")).value_or(number);
}

std::string KelErrSCSIStr(ErrorWord word)
{
    const int sense = KelErrSCSISenseCodeNo(word);
    const int qualifier = KelErrSCSIQualifierNo(word);
    char key[32];
    // Sense code first, then qualifier, each as two hex digits: word 0x00972900 (number 151) gives
    // "SCSI-29-00".
    auto two = [&](const char* name) { std::snprintf(key, sizeof key, "%s-%02X-%02X", name, sense, qualifier); };
    switch (KelErrNo(word)) {
    case 151: two("SCSI"); break;
    case 152: std::snprintf(key, sizeof key, "INFO"); break;
    case 153: std::snprintf(key, sizeof key, "DRIVER"); break;
    case 154: std::snprintf(key, sizeof key, "CTLR"); break;
    case 155: two("IS410"); break;
    case 156: two("MAXOPTIC"); break;
    case 157: std::snprintf(key, sizeof key, "LOCK"); break;
    case 158: std::snprintf(key, sizeof key, "FIND"); break;
    case 159: two("NSM100"); break;
    case 160: std::snprintf(key, sizeof key, "CAM-%02X", qualifier); break;
    case 161: two("IDE"); break;
    default:
        // No device key belongs to other numbers: their text is the number itself, never
        // the key of whatever device error came before.
        std::snprintf(key, sizeof key, "%d", KelErrNo(word));
        return key;
    }
    return KelGetMessage(key, message_file_path("ScsiMsgDB")).value_or(key);
}

std::string KelErrFaxStr(ErrorWord word)
{
    const int code = KelErrFaxNo(word);
    // Zero means either a word outside the fax range or a fax word without a code; both take their
    // text from the number.
    if (code == 0)
        return KelErrStr(word);
    // Negative codes, codes past the table and its null entries fall through to the general text.
    if (code > 0 && code < static_cast<int>(fax_texts.size()) && fax_texts[static_cast<std::size_t>(code)])
        return fax_texts[static_cast<std::size_t>(code)];
    return "Internal faxserver error";
}

bool KelErrInternal(ErrorWord word)
{
    auto& debug = errors_state().debug;
    if (!debug)
        debug = zun_getenv("DEBUG").value_or("n");
    // A DEBUG value beginning with y or Y makes every word internal, whatever its number.
    if (!debug->empty() && std::tolower(static_cast<unsigned char>(debug->front())) == 'y')
        return true;
    const int number = KelErrNo(word);
    switch (KelErrType(word)) {
    case ERRCLASS_GENERAL: {
        static constexpr int internal[] = {1, 3, 20, 45, 53, 58, 81, 83, 89, 90, 93, 94, 97, 236};
        return number > 500 || std::find(std::begin(internal), std::end(internal), number) != std::end(internal);
    }
    case ERRCLASS_ISAM:
        return number == 102 || number == 103 || number == 107 || number == 109;
    case ERRCLASS_SCSI:
        return number == 152;
    case ERRCLASS_ICR: {
        // ICR errors are internal by default; only number 177 with one of the five codes below is
        // shown with its text.
        if (number != 177)
            return true;
        const int code = KelErrICRNo(word);
        return !(code == 673 || code == 685 || code == 691 || code == 698 || code == 706);
    }
    case ERRCLASS_FAX: {
        const int code = KelErrFaxNo(word);
        return code == 5 || code == 7 || code == 11;
    }
    default:
        return false;
    }
}

void errors_reset()
{
    errors_state() = ErrorsState{};
}
