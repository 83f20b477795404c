/*
 * Splits INI text once, in the constructor, into lines, sections and keys recorded as byte offsets
 * and line indexes, and answers every lookup from them. Names are matched through a lower-case
 * folded copy, while results keep the spelling found in the text. The editing methods leave the
 * object as it is and return a whole new text, built by copying the untouched stretches around the
 * change, so comments, spacing and order elsewhere survive. Where they return an optional, an
 * empty one means there is nothing to change. For a second edit, build a new document from the
 * returned text, since the offsets here fit only the old one.
 */
#include "base/ini_document.h"

#include <algorithm>

namespace {

// Skipped when parsing, as a head on the first line would otherwise not start with '['. It stays
// in text_, so edited texts keep it.
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// Blanks around names and values; Ctrl-Z ends old DOS text files and counts as one too.
constexpr bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The form used for every map key and name comparison. Only A to Z change; bytes of non-ASCII
// letters pass through, so those letters still differ by case.
std::string folded(std::string_view name)
{
    std::string result(name);
    std::transform(result.begin(), result.end(), result.begin(), lower_ascii);
    return result;
}

} // namespace

IniDocument::IniDocument(std::string text)
    : text_(std::move(text))
{
    const std::string_view all = text_;
    std::size_t at = all.starts_with(utf8_mark) ? utf8_mark.size() : 0;
    const auto first_break = all.find('\n');
    // The first line break alone decides, even if later lines end differently.
    crlf_
        = first_break != std::string_view::npos && first_break > 0 && all[first_break - 1] == '\r';

    // Narrows the range from both ends without letting them cross; an all-blank range ends with
    // from equal to to.
    auto trim = [&](std::size_t& from, std::size_t& to) {
        while (from < to && is_blank(all[from]))
            ++from;
        while (to > from && is_blank(all[to - 1]))
            --to;
    };

    while (at < all.size()) {
        Line line;
        line.begin = at;
        const auto line_break = all.find('\n', at);
        // Here end excludes the line break and next is where the following line starts. The two
        // are equal only on a last line without a line break, which the editing methods test for.
        line.end = line_break == std::string_view::npos ? all.size() : line_break;
        line.next = line_break == std::string_view::npos ? all.size() : line_break + 1;
        if (line_break != std::string_view::npos && line.end > at && all[line.end - 1] == '\r')
            --line.end;
        // Advanced before the continue statements below, which would otherwise repeat the same
        // line for ever.
        at = line.next;

        std::size_t from = line.begin;
        std::size_t to = line.end;
        trim(from, to);
        const std::size_t index = lines_.size();
        if (from == to) {
            line.kind = LineKind::blank;
        } else if (all[from] == ';') {
            // Tested before the search for '=', so "; a=1" is not taken for a key.
            line.kind = LineKind::comment;
        } else if (const auto close = all.substr(from, to - from).rfind(']');
                   all[from] == '[' && close != std::string_view::npos) {
            // The last ']' closes the name: "[a]b] x" names the section "a]b", and the text behind
            // it is ignored. A '[' without any ']' falls through, so "[a=b" becomes the key "[a".
            line.kind = LineKind::head;
            line.name_begin = from + 1;
            line.name_end = from + close;
            trim(line.name_begin, line.name_end);
        } else if (const auto equals = all.substr(from, to - from).find('=');
                   equals != std::string_view::npos) {
            line.name_begin = from;
            line.name_end = from + equals;
            trim(line.name_begin, line.name_end);
            line.value_begin = from + equals + 1;
            line.value_end = to;
            trim(line.value_begin, line.value_end);
            // Start of the part with_value overwrites. For "a = 1" it is the offset of the '1', so
            // the blank after '=' is kept.
            line.after_equals = from + equals + 1;
            while (line.after_equals < line.end
                && (all[line.after_equals] == ' ' || all[line.after_equals] == '\t'))
                ++line.after_equals;
            // A line such as "=5" has no name and cannot be looked up, but it still counts as text
            // of its section.
            line.kind = line.name_begin == line.name_end ? LineKind::other : LineKind::key;
        }
        lines_.push_back(line);

        if (line.kind == LineKind::head) {
            if (!sections_.empty())
                sections_.back().end = index;
            // The end is one past the last line and provisional; the next head, or the end of the
            // text, sets the real one.
            sections_.push_back(
                Section {.head = index, .end = index + 1, .last_text = index, .keys = {}});
            // emplace keeps an existing entry, so of several sections with the same folded name
            // the first one is found. Keys below follow the same rule.
            section_index_.emplace(folded(name_of(line)), sections_.size() - 1);
            continue;
        }
        // Lines ahead of the first head stay in lines_ and in the text but belong to no section.
        if (sections_.empty())
            continue;
        Section& section = sections_.back();
        // Remembers the last non-blank line, so that new keys go in front of the blank lines that
        // separate sections.
        if (line.kind != LineKind::blank)
            section.last_text = index;
        if (line.kind == LineKind::key)
            section.keys.emplace(folded(name_of(line)), index);
    }
    if (!sections_.empty())
        sections_.back().end = lines_.size();
}

std::string_view IniDocument::name_of(const Line& line) const
{
    return std::string_view(text_).substr(line.name_begin, line.name_end - line.name_begin);
}

std::string_view IniDocument::value_of(const Line& line) const
{
    return std::string_view(text_).substr(line.value_begin, line.value_end - line.value_begin);
}

const IniDocument::Section* IniDocument::find_section(std::string_view name) const
{
    const auto found = section_index_.find(folded(name));
    return found == section_index_.end() ? nullptr : &sections_[found->second];
}

// The returned view points into text_ and must not outlive the document. A key with nothing after
// '=' gives an empty view, not nullopt.
std::optional<std::string_view> IniDocument::value(
    std::string_view section, std::string_view key) const
{
    const Section* found = find_section(section);
    if (!found)
        return std::nullopt;
    const auto line = found->keys.find(folded(key));
    if (line == found->keys.end())
        return std::nullopt;
    return value_of(lines_[line->second]);
}

bool IniDocument::has_section(std::string_view section) const
{
    return find_section(section) != nullptr;
}

std::vector<std::string> IniDocument::section_names() const
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const std::string_view name = name_of(lines_[sections_[i].head]);
        // Lists a repeated section once, at its first place, and leaves out "[]".
        if (!name.empty() && section_index_.at(folded(name)) == i)
            names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> IniDocument::key_names(std::string_view section) const
{
    std::vector<std::string> names;
    const Section* found = find_section(section);
    if (!found)
        return names;
    for (std::size_t i = found->head + 1; i < found->end; ++i) {
        if (lines_[i].kind != LineKind::key)
            continue;
        const std::string_view name = name_of(lines_[i]);
        // Skips repeats of a key, whose values the lookup never returns.
        if (found->keys.at(folded(name)) == i)
            names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> IniDocument::section_entries(std::string_view section) const
{
    std::vector<std::string> entries;
    const Section* found = find_section(section);
    if (!found)
        return entries;
    for (std::size_t i = found->head + 1; i < found->end; ++i) {
        if (lines_[i].kind != LineKind::key)
            continue;
        const std::string_view name = name_of(lines_[i]);
        if (found->keys.at(folded(name)) != i)
            continue;
        std::string entry(name);
        entry += '=';
        entry += value_of(lines_[i]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Replaces the bytes from from up to to; equal offsets insert only. With "a=1\n", 2, 3 and "25"
// the result is "a=25\n". Needs from <= to <= the text size.
std::string IniDocument::spliced(std::size_t from, std::size_t to, std::string_view insert) const
{
    std::string result;
    result.reserve(text_.size() - (to - from) + insert.size());
    result.append(text_, 0, from);
    result += insert;
    result.append(text_, to);
    return result;
}

std::string IniDocument::appended_section(
    std::string_view section, const std::vector<std::string>& lines) const
{
    std::string result = text_;
    if (!result.empty() && result.back() != '\n')
        result += line_end();
    // Separates the new section from preceding text by one blank line, unless a blank line is
    // already there.
    if (!lines_.empty() && lines_.back().kind != LineKind::blank)
        result += line_end();
    result += '[';
    result += section;
    result += ']';
    result += line_end();
    for (const auto& line : lines) {
        result += line;
        result += line_end();
    }
    return result;
}

std::optional<std::string> IniDocument::with_value(
    std::string_view section, std::string_view key, std::string_view value) const
{
    std::string entry(key);
    entry += '=';
    entry += value;
    const Section* found = find_section(section);
    if (!found)
        return appended_section(section, {entry});

    if (const auto existing = found->keys.find(folded(key)); existing != found->keys.end()) {
        const Line& line = lines_[existing->second];
        // Compares up to the line end, not the trimmed value: setting "1" on "a=1 " still rewrites
        // the line and drops the trailing blank.
        if (std::string_view(text_).substr(line.after_equals, line.end - line.after_equals)
            == value)
            return std::nullopt;
        return spliced(line.after_equals, line.end, value);
    }
    const Line& last = lines_[found->last_text];
    // The line end must come before the entry here, or the entry would be glued to that line.
    if (last.next == last.end) // the file's last line, without a line end
        return spliced(last.end, last.end, std::string(line_end()) + entry);
    return spliced(last.next, last.next, entry + std::string(line_end()));
}

std::optional<std::string> IniDocument::without_key(
    std::string_view section, std::string_view key) const
{
    const Section* found = find_section(section);
    if (!found)
        return std::nullopt;
    const std::string wanted = folded(key);
    std::string result;
    std::size_t copied = 0;
    for (std::size_t i = found->head + 1; i < found->end; ++i) {
        const Line& line = lines_[i];
        // Takes out every repeat as well; removing only the first would bring a later value into
        // effect. Removing "a" from "[s]\na=1\nb=2\nA=3\n" moves copied to 8, then 16, and leaves
        // "[s]\nb=2\n".
        if (line.kind != LineKind::key || folded(name_of(line)) != wanted)
            continue;
        result.append(text_, copied, line.begin - copied);
        copied = line.next;
    }
    // Zero can stand for "not found" because a key line always follows a head, so its next is
    // above zero.
    if (copied == 0)
        return std::nullopt;
    result.append(text_, copied);
    return result;
}

std::optional<std::string> IniDocument::without_section(std::string_view section) const
{
    const std::string wanted = folded(section);
    std::string result;
    std::size_t copied = 0;
    bool removed = false;
    // Goes through all sections, not the index, so that no later one of the same name takes the
    // removed one's place.
    for (const Section& candidate : sections_) {
        if (folded(name_of(lines_[candidate.head])) != wanted)
            continue;
        const std::size_t from = lines_[candidate.head].begin;
        result.append(text_, copied, from - copied);
        // Cuts up to the next head, so comments and blank lines in between go too.
        copied = lines_[candidate.end - 1].next;
        removed = true;
    }
    if (!removed)
        return std::nullopt;
    result.append(text_, copied);
    return result;
}

std::optional<std::string> IniDocument::with_section_body(
    std::string_view section, const std::vector<std::string>& lines) const
{
    const Section* found = find_section(section);
    if (!found) {
        if (lines.empty())
            return std::nullopt;
        return appended_section(section, lines);
    }
    const Line& head = lines_[found->head];
    const Line& last = lines_[found->last_text];
    std::string body;
    if (head.next == head.end && !lines.empty()) // a head on the last line, without a line end
        body += line_end();
    for (const auto& line : lines) {
        body += line;
        body += line_end();
    }
    const std::size_t from = head.next;
    // Comments inside the body are replaced with it, while trailing blank lines stay. For a
    // section without text the range is empty and the body is inserted right after the head.
    const std::size_t to = found->last_text == found->head ? head.next : last.next;
    if (std::string_view(text_).substr(from, to - from) == body)
        return std::nullopt;
    return spliced(from, to, body);
}
