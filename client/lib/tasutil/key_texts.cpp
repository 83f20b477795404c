/*
 * Turns typed key texts into record key fields, builds labels for devices and permissions, and
 * validates ids, fax numbers and e-mail patterns. The IuStrTo functions clear their record first,
 * then trim the caller's string through prepared(), then scan it, so a null or blank text leaves a
 * cleared record. The validators are separate: the parsers don't call them, and they only answer 1
 * or 0.
 */
#include "client/lib/tasutil/key_texts.h"

#include "base/env_overlay.h"
#include "base/formatter.h"

#include <cctype>
#include <cstdint>

namespace {

constexpr std::size_t id_limit = 14;
constexpr std::size_t resource_part_limit = 70;

// Cuts trailing blanks in place; false for a null or (then) empty text.
bool prepared(std::string* text)
{
    if (!text)
        return false;
    // Only the blank character is cut, not tabs. A text of blanks alone becomes empty and counts
    // as nothing to read.
    const std::size_t end = text->find_last_not_of(' ');
    text->resize(end == std::string::npos ? 0 : end + 1);
    return !text->empty();
}

struct IdAndSequence {
    std::string id;
    short sequence = 0;
};

// An id up to its point (at most 14 characters kept) and the sequence after the point.
IdAndSequence split_id(const std::string& word)
{
    IdAndSequence key;
    // Without a sequence to read, the field keeps its initial 0.
    zun_sscanf(word.c_str(), "%14s.%hd", &key.id, &key.sequence);
    return key;
}

// The first blank-separated word.
std::string first_word(const std::string& text)
{
    std::string word;
    zun_sscanf(text.c_str(), "%s", &word);
    return word;
}

bool is_id_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '~' || c == '-' || c == '_';
}

} // namespace

int IuStrToCAB(std::string* text, cab_t& cabinet)
{
    cabinet = cab_t {};
    if (!prepared(text))
        return 0;
    std::string name;
    short sequence = 0;
    // Both "MAIN.3" and "MAIN 3" are accepted, and the format is chosen by whether a point occurs
    // in the first 15 characters: up to 14 for the id, plus the point itself.
    const bool point = text->substr(0, id_limit + 1).find('.') != std::string::npos;
    const int read = zun_sscanf(text->c_str(), point ? "%14s.%hd" : "%14s %hd", &name, &sequence);
    cabinet.cab_cabid = name;
    cabinet.cab_cabno = sequence;
    return read;
}

void IuStrToDOC(std::string* text, doc_t& document)
{
    document = doc_t {};
    if (!prepared(text))
        return;
    // Anything after the first blank is dropped before the split, so "DOC.2 note" gives DOC and 2.
    const IdAndSequence key = split_id(first_word(*text));
    document.doc_docid = key.id;
    document.doc_docseq = key.sequence;
}

void IuStrToIDocument(std::string* text, IDocument& document)
{
    document = IDocument {};
    if (!prepared(text))
        return;
    const IdAndSequence key = split_id(first_word(*text));
    document.docid = key.id;
    document.docseq = key.sequence;
}

void IuStrToFOL(std::string* text, fol_t& folder)
{
    folder = fol_t {};
    if (!prepared(text))
        return;
    const IdAndSequence key = split_id(first_word(*text));
    folder.fol_folid = key.id;
    folder.fol_folseq = key.sequence;
}

void IuStrToKEL(std::string* text, image_t& page)
{
    page = image_t {};
    if (!prepared(text))
        return;
    std::string word;
    short number = 0;
    // The page number is split off at the blank before the id is split at its point: "DOC.2 5"
    // gives id DOC, sequence 2 and page 5. Without a number the page stays 0.
    zun_sscanf(text->c_str(), "%s %hd", &word, &number);
    const IdAndSequence key = split_id(word);
    page.image_docid = key.id;
    page.image_docseq = key.sequence;
    page.image_page = number;
}

int IuStrToABV(std::string* text, abv_t& volume)
{
    volume = abv_t {};
    if (!prepared(text))
        return 0;
    std::string name, key;
    const int read = zun_sscanf(text->c_str(), "%10s %14s", &name, &key);
    volume.abv_class = name;
    volume.abv_key = key;
    return read;
}

int IuStrToABVA(std::string* text, abva_t& volume)
{
    volume = abva_t {};
    if (!prepared(text))
        return 0;
    std::string name, key;
    // Same reading as IuStrToABV except for the key, which may have 69 characters here instead of
    // 14.
    const int read = zun_sscanf(text->c_str(), "%10s %69s", &name, &key);
    volume.abva_class = name;
    volume.abva_key = key;
    return read;
}

std::string IuResToStr(char device_class, const char* text)
{
    if (!text || !*text)
        return {};
    const std::string_view whole(text);
    if (whole.front() == '!')
        return {}; // no host part: nothing read
    const std::size_t bang = whole.find('!');
    std::string host(whole.substr(0, std::min(bang, resource_part_limit)));
    std::string name;
    if (bang != std::string_view::npos) {
        const std::string_view rest = whole.substr(bang + 1);
        // A second '!' ends the name, so "a!b!c" gives host a and name b.
        name = std::string(rest.substr(0, std::min(rest.find('!'), resource_part_limit)));
    } else {
        host = host.substr(0, resource_part_limit);
        // A single part is the name for the classes that name their device.
        if (device_class == 'M' || device_class == 'O' || device_class == 'P' || device_class == 'S')
            std::swap(host, name);
    }
    // For 'P', "srv!laser" becomes "laser on srv" and "laser" alone stays "laser"; for 'F',
    // "srv!x" becomes "srv". Unlisted classes get an empty label.
    switch (device_class) {
    case 'F':
    case 'R':
        return host.empty() ? zun_getenv("KELBASE_HOST").value_or("") : host;
    case 'M':
    case 'O':
    case 'P':
    case 'S':
        return host.empty() ? name : name + " on " + host;
    default:
        return {};
    }
}

std::string IuPermToStr(int bits)
{
    // Without the access bit the others don't count: 14 is "Deny" although add, delete and update
    // are set.
    if (!(bits & PERM_ACCESS))
        return "Deny";
    // With one right the label names it; with two it names the one that is absent: 13 (access,
    // delete, update) gives "Add Deny".
    switch (bits & (PERM_ADD | PERM_DELETE | PERM_UPDATE)) {
    case 0: return "R/O";
    case PERM_UPDATE: return "Upd Only";
    case PERM_ADD: return "Add Only";
    case PERM_DELETE: return "Del Only";
    case PERM_DELETE | PERM_UPDATE: return "Add Deny";
    case PERM_ADD | PERM_UPDATE: return "Del Deny";
    case PERM_ADD | PERM_DELETE: return "Upd Deny";
    default: return "R/W";
    }
}

int IuValidID(const char* text)
{
    if (!text)
        return 0;
    // An empty text passes, so callers that need an id must test for that themselves.
    for (const char* c = text; *c; ++c)
        if (!is_id_character(*c))
            return 0;
    return 1;
}

int IuValidCustomID(const char* text)
{
    if (!text)
        return 0;
    // An empty text passes here too, but a text starting with a point fails, since the first
    // character must be a letter.
    if (*text && !std::isalpha(static_cast<unsigned char>(*text)))
        return 0;
    const std::string_view whole(text);
    const std::size_t point = whole.find('.');
    const std::string id(whole.substr(0, point));
    // Too long an id is refused here, whereas the parsers above cut it to 14 characters.
    if (id.size() > id_limit)
        return 0;
    if (point != std::string_view::npos) {
        const std::string_view number = whole.substr(point + 1);
        // Leading zeros don't count towards the four digits: "00012" passes as 12, while "12345"
        // is refused. A second point lands in this part and fails the digit test below.
        if (number.size() > 4 && number.find_first_not_of('0') < number.size() - 4)
            return 0;
        std::int64_t value = 0;
        for (char c : number) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return 0;
            value = std::min<std::int64_t>(value * 10 + (c - '0'), 100000);
        }
        if (value > 9999)
            return 0;
    }
    return IuValidID(id.c_str());
}

int IuValidFaxID(const char* text)
{
    if (!text)
        return 0;
    // Blanks and a plus sign are refused; an empty text passes.
    for (const char* c = text; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)) && *c != '(' && *c != ')' && *c != '-' && *c != ',')
            return 0;
    return 1;
}

int IuValidEmailPattern(const char* text)
{
    if (!text)
        return 0;
    bool at_seen = false;
    char previous = 0;
    for (const char* c = text; *c; previous = *c, ++c) {
        if (*c == '@') {
            if (at_seen)
                return 0;
            at_seen = true;
            continue;
        }
        const bool allowed = std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '.' || *c == '_';
        if (!allowed)
            return 0;
        // Doubled points are refused only after the '@': "a@b..c" fails, "a..b@c" passes. Being a
        // pattern, the text may have nothing on either side of the '@', but exactly one '@' is
        // required.
        if (at_seen && *c == '.' && previous == '.')
            return 0;
    }
    return at_seen ? 1 : 0;
}
