// The text of one settings file: "[Section]" heads, "key=value" lines, ";" comments and
// anything else, kept line by line so that a change rewrites only the lines it must.
// Comments, blank lines, spacing and line ends of the rest stay byte for byte.
//
// Reading rules: section and key names compare ignoring ASCII case; names and values are
// trimmed of blanks; the first section of a name is the one that counts, and within it the
// first key of a name. Lines before the first head belong to no section. A head is a line
// beginning with '[' that holds a ']' (the name runs to the last one); a line without '='
// that is not a head is kept but is no key.
//
//   IniDocument doc("[Site]\nName = north\n");
//   doc.value("site", "NAME");                    // "north"
//   doc.with_value("Site", "Name", "south");      // "[Site]\nName = south\n"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string text);

    const std::string& text() const { return text_; }

    // The trimmed value of the key (quotes and all); nullopt when the section or the key is
    // missing.
    std::optional<std::string_view> value(std::string_view section, std::string_view key) const;

    bool has_section(std::string_view section) const;

    // Names of the sections in file order, each once, without the nameless one.
    std::vector<std::string> section_names() const;

    // Names of the section's keys in file order, each once.
    std::vector<std::string> key_names(std::string_view section) const;

    // The section's keys as "name=value" lines (trimmed, each key once) in file order.
    std::vector<std::string> section_entries(std::string_view section) const;

    // The edits: each gives the whole new text, or nullopt when the text would not change.
    // New lines take the line end of the file's first line (LF for a file without one).

    // Replaces the value of the key (the line keeps its name and the spacing around '='),
    // else adds "key=value" after the last non-blank line of the section, else adds the
    // section at the end of the text.
    std::optional<std::string> with_value(
        std::string_view section, std::string_view key, std::string_view value) const;

    // Removes every line of the key in the section.
    std::optional<std::string> without_key(std::string_view section, std::string_view key) const;

    // Removes every section of the name: head, lines and the blank lines that follow.
    std::optional<std::string> without_section(std::string_view section) const;

    // Makes lines (given as they are to be written) the whole body of the section, before
    // its trailing blank lines; adds the section at the end when it is missing and lines is
    // not empty.
    std::optional<std::string> with_section_body(
        std::string_view section, const std::vector<std::string>& lines) const;

private:
    enum class LineKind : std::uint8_t { blank, comment, head, key, other };

    struct Line {
        std::size_t begin = 0; // first character
        std::size_t end = 0; // after the last character, before the line end
        std::size_t next = 0; // first character of the next line
        LineKind kind = LineKind::other;
        std::size_t name_begin = 0; // head or key name, trimmed
        std::size_t name_end = 0;
        std::size_t value_begin = 0; // key value, trimmed
        std::size_t value_end = 0;
        std::size_t after_equals = 0; // after '=' and the blanks that follow it
    };

    struct Section {
        std::size_t head = 0; // line of the head
        std::size_t end = 0; // line after the last line of the section
        std::size_t last_text = 0; // last non-blank line (the head when all are blank)
        std::unordered_map<std::string, std::size_t> keys; // folded name -> first line
    };

    std::string_view name_of(const Line& line) const;
    std::string_view value_of(const Line& line) const;
    const Section* find_section(std::string_view name) const;
    std::string_view line_end() const { return crlf_ ? "\r\n" : "\n"; }
    // The text with [from, to) replaced by insert.
    std::string spliced(std::size_t from, std::size_t to, std::string_view insert) const;
    std::string appended_section(
        std::string_view section, const std::vector<std::string>& lines) const;

    std::string text_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> section_index_; // folded name -> first
    bool crlf_ = false;
};
