/*
 * Turns a phone-ID rule into a list of parts once, from which ids can be built for one document
 * after another. parse fills the list and reports errors; phone_ids reports none and walks the
 * list to build one text, with 'X's where folder ids go, then overwrites those places in a copy
 * per folder. split_phone_ids takes such a result apart again.
 */
#include "spi/output/phone_id_rule/phone_id_rule.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// A number of a DOC or FOL part: decimal digits only, within an int.
bool read_number(std::string_view rule, std::size_t& at, std::size_t& value)
{
    // from_chars accepts a leading minus sign, so the first character is checked to be a digit. A
    // number beyond an int, such as 99999999999, comes back as an error. The position and the
    // value change only on success.
    const char* begin = rule.data() + at;
    const char* end = rule.data() + rule.size();
    if (begin == end || *begin < '0' || *begin > '9')
        return false;
    int number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc())
        return false;
    value = static_cast<std::size_t>(number);
    at += static_cast<std::size_t>(stop - begin);
    return true;
}

bool read_char(std::string_view rule, std::size_t& at, char expected)
{
    if (at >= rule.size() || rule[at] != expected)
        return false;
    ++at;
    return true;
}

// Where a FOL part sits in the built text, and the offset it reads from in a folder id. The length
// counts the 'X's that fitted, which is less than the part asks for when the text limit cut them.
struct Place {
    std::size_t at = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

} // namespace

ErrorWord PhoneIdRule::parse(std::string_view rule, PhoneIdRule& out)
{
    // A refused rule leaves the parts read before the failing one in out, so out is meaningful
    // only after a return of 0.
    out = PhoneIdRule {};
    // A rule is a text as its setup row stores it: it ends at a NUL.
    rule = rule.substr(0, rule.find('\0'));
    auto refused = [&] { return kel_fail(phone_id_rule_error, std::string(rule)); };
    if (rule.empty())
        return refused();
    for (std::size_t at = 0; at < rule.size();) {
        if (rule[at] == '+') {
            ++at;
            continue;
        }
        Part part;
        if (rule[at] == '"') {
            const std::size_t close = rule.find('"', at + 1);
            const std::size_t stop = close == std::string_view::npos ? rule.size() : close;
            part.text = rule.substr(at + 1, stop - at - 1);
            at = close == std::string_view::npos ? rule.size() : close + 1;
        } else {
            const std::string_view rest = rule.substr(at);
            if (rest.starts_with("DOC("))
                part.kind = Part::Kind::document;
            else if (rest.starts_with("FOL("))
                part.kind = Part::Kind::folder;
            else
                return refused();
            // Both keywords are four characters long with their parenthesis.
            at += 4;
            if (!read_number(rule, at, part.offset) || !read_char(rule, at, ',')
                || !read_number(rule, at, part.length) || !read_char(rule, at, ')'))
                return refused();
            if (part.kind == Part::Kind::folder) {
                part.length = std::min(part.length, phone_id_folder_place_limit);
                out.uses_folders_ = true;
            }
        }
        out.parts_.push_back(std::move(part));
    }
    return 0;
}

std::string PhoneIdRule::phone_ids(std::string_view document_id, std::span<const std::string> folder_ids) const
{
    std::string text;
    std::vector<Place> places;
    bool ended = false;
    auto append = [&](std::string_view characters) {
        // The text is cut to the limit at each append, so this subtraction cannot wrap. A text
        // that reaches the limit exactly goes on; the next part with characters then finds room 0
        // and ends it.
        const std::size_t room = phone_id_text_limit - text.size();
        text.append(characters.substr(0, room));
        if (characters.size() > room)
            ended = true;
    };
    for (const Part& part : parts_) {
        if (ended)
            break;
        switch (part.kind) {
        case Part::Kind::text:
            append(part.text);
            break;
        case Part::Kind::document:
            if (part.offset < document_id.size()) {
                const std::string_view rest = document_id.substr(part.offset);
                append(rest.substr(0, part.length));
                if (rest.size() < part.length)
                    ended = true;
            }
            break;
        case Part::Kind::folder: {
            const std::size_t at = text.size();
            append(std::string(part.length, 'X'));
            if (places.size() < phone_id_filled_places)
                places.push_back({at, part.offset, text.size() - at});
            break;
        }
        }
    }
    if (!uses_folders_)
        return text;
    std::string ids;
    for (const std::string& folder : folder_ids) {
        std::string id = text;
        std::size_t end = id.size();
        for (const Place& place : places) {
            // An offset beyond the folder id is lowered to the id's size, as substr would throw;
            // the rest is then empty and the id ends where the place starts.
            const std::string_view rest
                = std::string_view(folder).substr(std::min(place.offset, folder.size()), place.length);
            // The replacement swaps equally many characters, so the starts of later places stay
            // right, and the cut waits until the loop is over. For FOL(0,4)+"Z" the text is XXXXZ;
            // folder AB makes it ABXXZ with end 2, which leaves AB.
            id.replace(place.at, rest.size(), rest);
            if (rest.size() < place.length)
                end = std::min(end, place.at + rest.size());
        }
        id.resize(end);
        ids += id;
        ids += ':';
    }
    return ids;
}

std::vector<std::string> split_phone_ids(std::string_view text)
{
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        // A last piece without a colon ends at the text's size, which moves start past the size
        // and stops the loop.
        const std::size_t colon = std::min(text.find(':', start), text.size());
        if (colon > start)
            ids.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return ids;
}
