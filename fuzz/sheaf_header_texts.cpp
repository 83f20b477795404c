// Sheaf headers with any texts: the input's NUL-separated pieces become the header's texts.
// However they read, the file holds exactly the records the header's own rules give, each
// text comes back through the sheaf reader (line ends as blanks, '|' as ':', cut to a line),
// and no text makes a record of its own.
#include "base/log.h"
#include "base/sheaf_reader.h"
#include "spi/output/keloutput/sheaf_header.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Gives a text as the sheaf reader should return it from a record's second field: "a|b" followed
// by a line feed comes back as "a:b" and a blank.
std::string read_back(std::string text, std::size_t room)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
        else if (c == '|')
            c = ':';
    return text.substr(0, std::min(room, std::size_t {1023}));
}

// The free line is compared raw, not through the reader, so here '|' stays as it is.
std::string blanked(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    if (size == 0)
        return 0;
    // The lowest bit of the first byte picks the fax form; the texts start at the second byte.
    const bool fax = (data[0] & 1) != 0;
    std::vector<std::string> texts;
    std::string piece;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            texts.push_back(piece);
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    texts.push_back(piece);
    // Missing texts become empty and surplus ones are dropped, so indexes 0 to 9 are valid
    // whatever the input.
    texts.resize(10);

    std::FILE* stream = std::tmpfile();
    if (!stream)
        return 0;
    SheafHeader h;
    h.stream = stream;
    h.sheaf_name = texts[0];
    h.format = fax ? "fine" : "pcl5";
    h.send_time = texts[1];
    h.device = texts[2];
    h.device_type = texts[3];
    h.lp_options = texts[4];
    h.phone_id = texts[5];
    h.phone = texts[6];
    h.alternate_phone = texts[7];
    h.free_line = texts[8];
    h.page_click_name = texts[9];
    // The second text serves twice, as send time and as click value; when it is empty, neither
    // record is expected.
    h.page_click_value = texts[1];
    if (WriteSheafHeader(h) != 0)
        __builtin_trap();

    // The records the header's rules give, with the texts they carry.
    struct Expected {
        std::string key;
        // Points into texts, which must not be resized from here on; null means that only the key
        // is checked.
        const std::string* text;
    };
    // The order matters, because line i of the file is compared with entry i.
    std::vector<Expected> expected = {{"sheaf", &texts[0]}, {"date", nullptr}, {"time", nullptr},
        {"user", nullptr}, {"status", nullptr}};
    if (fax) {
        if (!texts[1].empty())
            expected.push_back({"sendtime", &texts[1]});
        for (const char* key : {"save", "retry", "priority"})
            expected.push_back({key, nullptr});
    }
    for (const char* key : {"duplex", "orientation", "paperbin", "papersource", "scale", "statement_duplex",
             "statement_papersource", "statement_twosided", "flyer_duplex", "flyer_papersource", "flyer_twosided",
             "twosided", "format"})
        expected.push_back({key, nullptr});
    expected.push_back({"device", &texts[2]});
    const std::pair<const char*, std::size_t> optional[]
        = {{"devicetype", 3}, {"lp_opts", 4}, {"phone_id", 5}, {"phone", 6}, {"alt_phone", 7}};
    for (const auto& [key, at] : optional)
        if (!texts[at].empty())
            expected.push_back({key, &texts[at]});
    const bool free_line = !texts[8].empty();
    const bool page_click = !texts[9].empty() && !texts[1].empty();

    std::vector<std::string> lines;
    // The stream was just written, so it must be repositioned before it can be read.
    std::rewind(stream);
    std::string line;
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty())
        __builtin_trap(); // every record ends with a line feed
    // An exact count shows that no text broke out into a line of its own.
    if (lines.size() != expected.size() + (free_line ? 1 : 0) + (page_click ? 1 : 0))
        __builtin_trap();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& record = expected[i];
        // The colon is part of the comparison, so "phone" does not match a "phone_id:" line.
        if (lines[i].compare(0, record.key.size() + 1, record.key + ":") != 0)
            __builtin_trap();
        if (!record.text)
            continue;
        SheafRecord read;
        // Key, colon and text share 1023 characters, which leaves "sheaf" 1023 - 5 - 1 = 1017. A
        // count of 2 means that a ':' inside the text did not split it into more fields.
        if (sheaf_first(record.key, read, stream) != 0 || read.count != 2
            || read.field[1] != read_back(*record.text, 1023 - record.key.size() - 1))
            __builtin_trap();
    }
    std::size_t next = expected.size();
    // The index advances only if there is a free line, so it then points at the page click record
    // in either case.
    if (free_line && lines[next++] != blanked(texts[8]).substr(0, 1023))
        __builtin_trap();
    if (page_click) {
        const std::string& click = lines[next];
        // One colon ends the key and one may part name from value; a third would mean that a text
        // added a field.
        if (click.compare(0, 11, "page_click:") != 0 || std::count(click.begin(), click.end(), ':') > 2)
            __builtin_trap();
    }
    std::fclose(stream);
    return 0;
}
