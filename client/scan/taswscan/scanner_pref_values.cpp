/*
 * Converts scanner preferences between structs and blank-separated text, and puts a chosen one
 * into effect. The builders check lengths and write a layout; the local readers go through
 * LocalWords, which restores a label containing blanks and hands out the words in order, so each
 * reader must take them in the order build_local_scanner_pref writes them.
 * put_scanner_pref_into_effect branches on where scanning takes place: the server applies its own
 * stored value, while a local value is fetched, turned into options by local_pref_options and sent
 * one request per option.
 */
#include "client/scan/taswscan/scanner_pref_values.h"

#include "api/core/requests/api_send.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/tasutil/device_prefs.h"
#include "client/scan/taswscan/taswscan_start.h"
#include "client/scan/taswsel/local_scanner.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr const char* pref_source = "scanpref";
constexpr int request_get_preference = 78;
// A local value: "S"/"N", the display flag, the label, then these many words.
constexpr std::size_t local_words_after_label = 14;
// Ten places plus the discard flag, blank limit, binding flag and paper source make the 14 words
// after the label; a change to one count needs the other changed too.
constexpr std::size_t option_places = scanner_option_names.size();

// The caller passes its own line, so the error points at the check that failed.
ErrorWord too_long(int line, const std::string& what)
{
    return KelErr(pref_source, line, what + " is longer than a scanner preference holds", ERR_MISSING_ARGUMENT);
}

bool starts_with(const std::string* word, char mark)
{
    return word && !word->empty() && word->front() == mark;
}

// The words of a local value with its label as one word: a value with more words than the
// layout has takes everything between word 2 and the last 14 as the label.
std::vector<std::string> local_words(std::string_view value)
{
    std::vector<std::string> words = scanner_pref_words(value);
    const std::size_t whole = 3 + local_words_after_label;
    if (words.size() <= whole)
        return words;
    // With 19 words label_end is 5: words 2 to 4 become the label and the result has 17 words. A
    // value of 17 words or fewer is taken as it stands, its label being word 2.
    const std::size_t label_end = words.size() - local_words_after_label;
    std::string label = words[2];
    for (std::size_t i = 3; i < label_end; ++i)
        label += " " + words[i];
    std::vector<std::string> joined(words.begin(), words.begin() + 2);
    joined.push_back(std::move(label));
    joined.insert(joined.end(), words.begin() + static_cast<std::ptrdiff_t>(label_end), words.end());
    return joined;
}

// Reads a local value's words in the readers' order.
class LocalWords {
public:
    explicit LocalWords(std::string_view value)
        : words_(local_words(value))
    {
    }
    // Returns null at the end and on every later call. The pointers lead into words_, so they are
    // valid only while this object lives.
    const std::string* next() { return at_ < words_.size() ? &words_[at_++] : nullptr; }
    // Up to the ten option places; the number read.
    int skip_option_places(const std::string** last)
    {
        int read = 0;
        *last = nullptr;
        // Fewer than ten places read means the words are used up, so a following next() gives
        // null. last then points at the final word read.
        for (std::size_t i = 0; i < option_places; ++i) {
            const std::string* word = next();
            if (!word)
                break;
            *last = word;
            ++read;
        }
        return read;
    }

private:
    std::vector<std::string> words_;
    std::size_t at_ = 0;
};

} // namespace

// Writes secured, display, discard, binding, "unix", the options, discard a second time and the
// blank limit. On an error the caller's value is left unchanged.
ErrorWord build_server_scanner_pref(const ServerScannerPrefValues& values, std::string& value)
{
    if (values.blank_limit.size() > server_pref_limit_limit)
        return too_long(__LINE__, "The blank limit " + values.blank_limit);
    std::string built = values.secured ? "S" : "N";
    built += values.display_on_scan ? " 1" : " 0";
    // A flag that is on brings its own trailing blank, and the next piece starts with one: discard
    // on and binding off give " 1  0" with two blanks.
    built += values.discard_back_if_blank ? " 1 " : " 0";
    built += values.retain_binding ? " 1 " : " 0";
    built += " unix";
    for (const int option : values.options)
        built += " " + std::to_string(option);
    built += values.discard_back_if_blank ? " 1 " : " 0 ";
    built += values.blank_limit;
    if (built.size() > scanner_pref_value_limit)
        return too_long(__LINE__, "The value " + built);
    value = std::move(built);
    return 0;
}

ErrorWord build_local_scanner_pref(const LocalScannerPrefValues& values, std::string& value)
{
    // The field limits do not guarantee a fit. With the limit "1500" and paper source -1, the rest
    // of the value takes 36 characters, so a label over 33 fails the check of the whole value at
    // 69.
    if (values.label.size() > local_pref_label_limit)
        return too_long(__LINE__, "The scanner label " + values.label);
    if (values.blank_limit.size() > local_pref_limit_limit)
        return too_long(__LINE__, "The blank limit " + values.blank_limit);
    std::string built = values.secured ? "S" : "N";
    built += values.display_on_scan ? " 1 " : " 0 ";
    built += values.label;
    built += " ";
    // The option places are written as zeros, and the local readers skip them; they only keep the
    // later words in position.
    for (std::size_t i = 0; i < option_places; ++i)
        built += "0 ";
    built += values.discard_back_if_blank ? "1 " : "0 ";
    built += values.blank_limit + " ";
    built += values.retain_binding ? "1 " : "0 ";
    built += std::to_string(values.paper_source);
    if (built.size() > scanner_pref_value_limit)
        return too_long(__LINE__, "The value " + built);
    value = std::move(built);
    return 0;
}

// Reads word by word and stops at the first one missing, so later fields keep their defaults. "S 1
// DESK", ten zeros and "1 1500 0 2" give secured, display on, label DESK, discard on, limit 1500,
// binding off and paper source 2.
LocalScannerPrefValues load_local_scanner_pref(std::string_view value)
{
    LocalScannerPrefValues values;
    LocalWords words(value);
    const std::string* word = words.next();
    if (!word)
        return values;
    values.secured = starts_with(word, 'S');
    if (!(word = words.next()))
        return values;
    values.display_on_scan = starts_with(word, '1');
    if (!(word = words.next()))
        return values;
    values.label = *word;
    const std::string* last = nullptr;
    const int places = words.skip_option_places(&last);
    // A value with a single word after the label has its discard flag there: "N 1 DESK 1" turns
    // discard on and leaves the blank limit at 1500.
    const std::string* discard = places == 1 ? last : words.next();
    if (!discard)
        return values;
    values.discard_back_if_blank = starts_with(discard, '1');
    if (!(word = words.next()))
        return values;
    values.blank_limit = *word;
    if (!(word = words.next()))
        return values;
    values.retain_binding = starts_with(word, '1');
    if ((word = words.next()))
        values.paper_source = static_cast<int>(std::strtol(word->c_str(), nullptr, 10));
    return values;
}

// A flag that is off is still listed, so a request goes out for it; a missing word lists nothing,
// and that option is not sent.
std::vector<std::pair<std::string, std::string>> local_pref_options(std::string_view value, ScanPrefReader reader)
{
    std::vector<std::pair<std::string, std::string>> options;
    LocalWords words(value);
    words.next(); // secured
    const std::string* word = words.next();
    if (!word)
        return options;
    // Here a word not beginning with 0 counts as on, whereas the discard and binding flags need a
    // leading 1.
    options.emplace_back("Display on Scan", starts_with(word, '0') ? "" : "*");
    if (!words.next()) // the label
        return options;
    const std::string* last = nullptr;
    const int places = words.skip_option_places(&last);
    // For "N 1 DESK 1" the batch reader lists the discard flag; the template reader looks for a
    // further word, finds none and lists only the display option.
    const std::string* discard = reader == ScanPrefReader::batch && places == 1 ? last : words.next();
    if (discard)
        options.emplace_back("DiscardBackIfBlank", starts_with(discard, '1') ? "*" : "");
    const std::string* limit = words.next();
    if (limit)
        options.emplace_back("BlankLimit", *limit);
    else if (reader == ScanPrefReader::template_scan)
        return options;
    if (const std::string* retain = words.next())
        options.emplace_back("DuplexRetainBinding", starts_with(retain, '1') ? "*" : "");
    return options;
}

void apply_local_scanner_pref(std::string_view value, ScanPrefReader reader)
{
    // The returned list lives until the loop ends, so the pointers passed to each request stay
    // valid during the call.
    for (auto& [name, setting] : local_pref_options(value, reader))
        api_send(taswscan_server(), SvrSetOption, {'S', &name, &setting});
}

ErrorWord put_scanner_pref_into_effect(win::HWND owner, const std::string& setting_id, ScanPrefReader reader)
{
    if (setting_id.empty() || IuUseCurrentSettings(setting_id.c_str()))
        return 0;
    ErrorWord error = 0;
    if (!IscanselIsLocalScanner()) {
        error = IuSetPref('S', setting_id);
    } else {
        std::string id = setting_id;
        std::string file;
        std::string value;
        // The answer fills both the value and the path of a file with the driver's settings.
        error = api_send(taswscan_server(), request_get_preference, {&id, 'S', &file, WireSlot(), &value});
        if (!error) {
            // The options go to the server and the file to the local driver; both are needed for
            // the preference to take full effect.
            apply_local_scanner_pref(value, reader);
            IpcscanScannerOptions(owner, scanner_option_load_settings, &file);
        } else {
            IpcscanScannerOptions(owner, scanner_option_load_settings, nullptr);
        }
        // The file is deleted only after the driver call has had it, and also when the fetch
        // failed but left a path. A failed delete does not change the result.
        if (!file.empty()) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }
    if (!error)
        return 0;
    // The user has already seen the message when the error is returned, so callers only need to
    // stop.
    if (KelErrNo(error) == 105)
        TasPromptErr(owner, "BAD_PREF");
    else
        TasErr(owner, pref_source, __LINE__, nullptr, error);
    return error;
}
