// The scripted engine, for exact tests of the engine's callers. It writes one line per call
// with its arguments to the file named by ZUNOCR_SCRIPT_LOG, and answers each call from the
// script file named by ZUNOCR_SCRIPT (both settings of the environment overlay). The script
// is read again whenever its name, size or time changes, and its answers then start afresh.
//
// Script lines are "key=value"; '#' starts a comment line. Repeated keys add to a list, taken
// in order, the last entry repeating once the list is used up:
//   <Function>=<int>[,<int>...]          results of that function (name without ZUNOCR_)
//   Recognize.text=<text>                the text Recognize writes for each zone in turn
//   RecognizeWholePage.text=<text>       what RecognizeWholePage writes
//   RecognizeBarCode.answer=<text>       the barcode answer text of each reading
//   TrainningUpdateStatus.text=<text>    the recognised text of each poll
//   TrainningUpdateStatus.selection=<start>,<end>
//   TrainningUpdateStatus.bits=<hex bytes>   the bit pattern written into the data block
//   TrainningUpdateStatus.file=<text>    what each poll writes into the status file (replacing it)
// A function without results in the script answers as the delivered engine does.
//
// Log lines: "Name(arg, arg, ...)": texts as they are ((null) for none), doubles with three
// decimals, a zone as its ten fields with the texts in quotes, "SetZone(null)".
#include "platform/ocr/zunocr.h"

#include "base/env_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// What the engine remembers between calls: which script is loaded, its answers, how far each list
// has been used, and the zones set. Reloading the script resets the answers and positions but
// leaves the zones alone.
struct ScriptedEngine {
    std::string script_path;
    // -1 stands for no readable script. With an empty path this matches the state at start, so
    // running without a script never loads anything.
    long long script_size = -1;
    long long script_time = -1;
    std::map<std::string, std::vector<std::string>, std::less<>> entries;
    // Entries handed out so far per key; it may run past the end of the list, and next_entry
    // limits it.
    std::map<std::string, std::size_t, std::less<>> taken;
    std::vector<OcrZone> zones;
};

// One state for the whole process, built on first use. It has no lock, so calls must come one at a
// time.
ScriptedEngine& engine()
{
    static ScriptedEngine state;
    return state;
}

// Compares path, size and modification time with those of the loaded script and parses again only
// on a difference. A named file that is missing clears the old answers, and every function falls
// back to its default.
void load_script()
{
    ScriptedEngine& s = engine();
    const std::string path = zun_getenv("ZUNOCR_SCRIPT").value_or("");
    struct stat info {};
    const bool found = !path.empty() && ::stat(path.c_str(), &info) == 0;
    const long long size = found ? static_cast<long long>(info.st_size) : -1;
    // Kept in nanoseconds, so that a rewrite of equal size within the same second can still be
    // noticed.
    const long long time = found ? static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec : -1;
    if (path == s.script_path && size == s.script_size && time == s.script_time)
        return;
    s.script_path = path;
    s.script_size = size;
    s.script_time = time;
    s.entries.clear();
    s.taken.clear();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Accepts scripts with CRLF line ends; otherwise the carriage return would become part of
        // the answer text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first '=' divides the line, so a value may hold more of them.
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        std::vector<std::string>& list = s.entries[key];
        // A key with a dot holds text and is kept whole, commas included. A key without one is a
        // list of results: "Recognize=0,0,3" adds three entries, and "Recognize=" adds none, which
        // counts as not scripted.
        if (key.find('.') != std::string::npos) {
            list.push_back(value);
            continue;
        }
        std::istringstream numbers(value);
        for (std::string number; std::getline(numbers, number, ',');)
            list.push_back(number);
    }
}

// The next entry of the key, the last one again once they are used up; nullptr for none.
const std::string* next_entry(std::string_view key)
{
    ScriptedEngine& s = engine();
    const auto found = s.entries.find(key);
    if (found == s.entries.end() || found->second.empty())
        return nullptr;
    // A key asked for the first time starts at 0. With entries a and b, successive calls give a,
    // b, b, b. The returned pointer leads into the script's entries and holds only until the next
    // reload.
    std::size_t& at = s.taken[std::string(key)];
    const std::string& entry = found->second[std::min(at, found->second.size() - 1)];
    ++at;
    return &entry;
}

// Uses up one entry of the function's list. Text that is not a number reads as 0; the default
// applies only when there is no entry at all.
int32_t result(std::string_view function, int32_t otherwise = 0)
{
    const std::string* entry = next_entry(function);
    return entry ? static_cast<int32_t>(std::strtol(entry->c_str(), nullptr, 10)) : otherwise;
}

std::string text(const char* value)
{
    return value ? value : "(null)";
}

std::string inches(double value)
{
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%.3f", value);
    return formatted;
}

// Stops at the first NUL or at size, so a character field filled to its last byte is not read past
// its end.
std::string bounded(const char* chars, std::size_t size)
{
    return std::string(chars, ::strnlen(chars, size));
}

std::string zone_text(const OcrZone* zone)
{
    if (!zone)
        return "null";
    return std::to_string(zone->top) + ", " + std::to_string(zone->left) + ", " + std::to_string(zone->width) + ", "
        + std::to_string(zone->height) + ", " + std::to_string(zone->kind) + ", " + std::to_string(zone->one) + ", \""
        + bounded(zone->prefix, sizeof zone->prefix) + "\", \"" + bounded(zone->terminator, sizeof zone->terminator)
        + "\", " + std::to_string(zone->class_mode) + ", " + std::to_string(zone->class_number);
}

// Reads the script (it may have changed) and logs the call.
void call(const std::string& line)
{
    // Comes before the check of the log setting, since answers are needed without a log too. Each
    // engine function therefore runs call before it asks for entries, or it would answer from the
    // old script.
    load_script();
    const std::string log = zun_getenv("ZUNOCR_SCRIPT_LOG").value_or("");
    if (log.empty())
        return;
    // Opened and closed for each line, so a test can read the log between calls and change its
    // path at any time.
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << line << '\n';
}

// Appends, or replaces the old contents when asked. A null or empty path writes nothing; empty
// contents still create the file.
void append_file(const char* path, const std::string& contents, bool replace)
{
    if (!path || !*path)
        return;
    std::ofstream out(path, std::ios::binary | (replace ? std::ios::trunc : std::ios::app));
    out << contents;
}

unsigned char hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    // Any other character counts as 0, so a mistyped digit does not stop the pattern from being
    // written.
    return 0;
}

} // namespace

extern "C" {

// Unscripted it answers 0, which tells callers that there is no engine; a test that wants the
// engine used has to script a version.
int32_t ZUNOCR_GetVersion(void)
{
    call("GetVersion()");
    return result("GetVersion");
}

int32_t ZUNOCR_SupportTraining(void)
{
    call("SupportTraining()");
    return result("SupportTraining");
}

int32_t ZUNOCR_SupportLexicon(void)
{
    call("SupportLexicon()");
    return result("SupportLexicon");
}

int32_t ZUNOCR_Initialize(void)
{
    call("Initialize()");
    return result("Initialize");
}

int32_t ZUNOCR_Terminate(void)
{
    call("Terminate()");
    return result("Terminate");
}

int32_t ZUNOCR_SetLexiconDictionary(const char* word_file)
{
    call("SetLexiconDictionary(" + text(word_file) + ")");
    return result("SetLexiconDictionary");
}

// The image is never opened and the zones stay as they are; only the call is logged.
int32_t ZUNOCR_LoadImage(const char* image_file, const char* training_session_file)
{
    call("LoadImage(" + text(image_file) + ", " + text(training_session_file) + ")");
    return result("LoadImage");
}

// Keeps a copy of the zone, so the caller may reuse its struct. A null zone empties the list, as
// UnloadImage does; LoadImage, Recognize and Terminate do not.
int32_t ZUNOCR_SetZone(const OcrZone* zone)
{
    call("SetZone(" + zone_text(zone) + ")");
    if (!zone)
        engine().zones.clear();
    else
        engine().zones.push_back(*zone);
    return result("SetZone");
}

// Writes prefix, scripted text and terminator for each zone in the order set. With texts x and y
// and two zones of prefix "A:" and terminator ";", the file gains "A:x;A:y;". The zones stay, so a
// second call writes them again with the next texts.
int32_t ZUNOCR_Recognize(const char* result_file)
{
    call("Recognize(" + text(result_file) + ")");
    std::string written;
    for (const OcrZone& zone : engine().zones) {
        const std::string* zone_text = next_entry("Recognize.text");
        written += bounded(zone.prefix, sizeof zone.prefix) + (zone_text ? *zone_text : std::string())
            + bounded(zone.terminator, sizeof zone.terminator);
    }
    // Appending lets the results of several calls gather in one file; with no zones set it still
    // creates the file.
    append_file(result_file, written, false);
    return result("Recognize");
}

int32_t ZUNOCR_PostRecognize(const char* result_file)
{
    call("PostRecognize(" + text(result_file) + ")");
    return result("PostRecognize");
}

int32_t ZUNOCR_RecognizeWholePage(const char* text_file)
{
    call("RecognizeWholePage(" + text(text_file) + ")");
    // Without a scripted text the file is neither created nor emptied.
    if (const std::string* page = next_entry("RecognizeWholePage.text"))
        append_file(text_file, *page, true);
    return result("RecognizeWholePage");
}

int32_t ZUNOCR_UnloadImage(void)
{
    call("UnloadImage()");
    engine().zones.clear();
    return result("UnloadImage");
}

int32_t ZUNOCR_LoadBarcodeModule(void)
{
    call("LoadBarcodeModule()");
    return result("LoadBarcodeModule");
}

// The zone is logged but not kept, so it has no effect on later readings.
int32_t ZUNOCR_AddBarcodeZone(double left, double top, double width, double height)
{
    call("AddBarcodeZone(" + inches(left) + ", " + inches(top) + ", " + inches(width) + ", " + inches(height) + ")");
    return result("AddBarcodeZone");
}

int32_t ZUNOCR_RecognizeBarCode(const char* image_file, double left, double top, double width, double height,
    char* answer, int32_t size)
{
    // The text the caller left in the buffer is part of the logged call, so it must be taken
    // before the scripted answer overwrites it.
    const std::string arrived = answer && size > 0 ? bounded(answer, static_cast<std::size_t>(size)) : std::string();
    call("RecognizeBarCode(" + text(image_file) + ", " + inches(left) + ", " + inches(top) + ", " + inches(width)
        + ", " + inches(height) + ", \"" + arrived + "\", " + std::to_string(size) + ")");
    // The entry is used up even when the caller gives no buffer. Without a scripted answer the
    // buffer keeps what it held.
    if (const std::string* scripted = next_entry("RecognizeBarCode.answer"); scripted && answer && size > 0) {
        // Leaves room for the NUL: with size 8, a ten-character answer is cut to 7.
        const std::size_t length = std::min(scripted->size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(answer, scripted->data(), length);
        answer[length] = '\0';
    }
    return result("RecognizeBarCode");
}

int32_t ZUNOCR_FreeBarcodeModule(void)
{
    call("FreeBarcodeModule()");
    return result("FreeBarcodeModule");
}

int32_t ZUNOCR_TrainningStart(const char* page_image, const char* zone_file, const char* session_file)
{
    call("TrainningStart(" + text(page_image) + ", " + text(zone_file) + ", " + text(session_file) + ")");
    return result("TrainningStart");
}

int32_t ZUNOCR_SendTrainningCommand(int32_t command, const char* typed)
{
    call("SendTrainningCommand(" + std::to_string(command) + ", " + text(typed) + ")");
    return result("SendTrainningCommand");
}

// One poll of a training session. File, text, selection, bits and result are separate lists, each
// moving on by one per poll, even when the matching output pointer is null. An output without an
// entry keeps the caller's value.
int32_t ZUNOCR_TrainningUpdateStatus(const char* status_file, int32_t width, int32_t height, const char* typed_text,
    char* recognised_text, int32_t* selection_start, int32_t* selection_end, OcrDataBlock* data)
{
    // A missing data block is logged as size -1, which tells it from an empty one.
    call("TrainningUpdateStatus(" + text(status_file) + ", " + std::to_string(width) + ", " + std::to_string(height)
        + ", " + text(typed_text) + ", " + std::to_string(data ? data->size : -1) + ")");
    if (const std::string* status = next_entry("TrainningUpdateStatus.file"))
        append_file(status_file, *status, true);
    if (const std::string* recognised = next_entry("TrainningUpdateStatus.text"); recognised && recognised_text) {
        // The caller's buffer must hold ZUNOCR_TRAINING_TEXT_SIZE bytes; longer text is cut to
        // leave room for the NUL.
        const std::size_t length = std::min(recognised->size(), std::size_t {ZUNOCR_TRAINING_TEXT_SIZE - 1});
        std::memcpy(recognised_text, recognised->data(), length);
        recognised_text[length] = '\0';
    }
    if (const std::string* selection = next_entry("TrainningUpdateStatus.selection")) {
        int start = 0, end = 0;
        // Both numbers must be there, as in "4,9"; otherwise neither output changes.
        if (std::sscanf(selection->c_str(), "%d,%d", &start, &end) == 2) {
            if (selection_start)
                *selection_start = start;
            if (selection_end)
                *selection_end = end;
        }
    }
    if (const std::string* bits = next_entry("TrainningUpdateStatus.bits"); bits && data && data->data && data->size > 0) {
        // Two hex digits make one byte, high half first: "F00F" gives 0xF0 and 0x0F. An odd last
        // digit is dropped, bytes beyond the block's size are not written, and those beyond the
        // pattern stay as they were.
        const std::size_t count = std::min(bits->size() / 2, static_cast<std::size_t>(data->size));
        for (std::size_t i = 0; i < count; ++i)
            data->data[i] = static_cast<unsigned char>(hex_value((*bits)[2 * i]) << 4 | hex_value((*bits)[2 * i + 1]));
    }
    // The default is 1, stopped, so that a caller polling without a script comes to an end.
    return result("TrainningUpdateStatus", 1);
}

int32_t ZUNOCR_TrainningEnd(void)
{
    call("TrainningEnd()");
    return result("TrainningEnd");
}

int32_t ZUNOCR_GUIStartTraining(const char* session_file)
{
    call("GUIStartTraining(" + text(session_file) + ")");
    return result("GUIStartTraining");
}

// Logs and answers only; the zones' texts are written by Recognize alone.
int32_t ZUNOCR_OCRMultiZones(const char* result_file)
{
    call("OCRMultiZones(" + text(result_file) + ")");
    return result("OCRMultiZones");
}

int32_t ZUNOCR_SetTradeOff(int32_t trade_off)
{
    call("SetTradeOff(" + std::to_string(trade_off) + ")");
    return result("SetTradeOff");
}

// The position cannot be scripted: both outputs become -1 whatever the result is.
int32_t ZUNOCR_FindTextByColumn(const char* wanted, double* x, double* y)
{
    call("FindTextByColumn(" + text(wanted) + ")");
    if (x)
        *x = -1.0;
    if (y)
        *y = -1.0;
    return result("FindTextByColumn");
}

// The zone is only logged and does not join the list that Recognize uses. The whole output is
// zeroed, and a null buffer or a length of 0 or less is left alone.
int32_t ZUNOCR_FindTextByZone(const OcrZone* zone, char* output, int32_t length)
{
    call("FindTextByZone(" + zone_text(zone) + ", " + std::to_string(length) + ")");
    if (output && length > 0)
        std::memset(output, 0, static_cast<std::size_t>(length));
    return result("FindTextByZone");
}

} // extern "C"
