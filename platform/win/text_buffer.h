// The text of an edit control (also a combo box's edit field and a rich-edit control):
// selection, typing limit, one step of undo and the line arithmetic of multi-line text,
// where lines end with CR LF (private to platform/win).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win::detail {

class TextBuffer {
public:
    static constexpr std::size_t default_limit = 32767;

    const std::string& text() const { return text_; }
    std::size_t size() const { return text_.size(); }
    std::size_t selection_start() const { return anchor_ < caret_ ? anchor_ : caret_; }
    std::size_t selection_end() const { return anchor_ < caret_ ? caret_ : anchor_; }
    std::size_t caret() const { return caret_; }
    std::size_t limit() const { return limit_; }
    void set_limit(std::size_t limit) { limit_ = limit; }
    bool modified() const { return modified_; }
    void set_modified(bool modified) { modified_ = modified; }
    bool can_undo() const { return undo_.has_value(); }

    // New text: selection at the start, not modified, nothing to undo.
    void assign(std::string_view text);
    // As the selection message: start -1 removes the selection, end -1 is the end.
    void select(long start, long end);
    void move_caret(std::size_t position, bool extend);
    // Puts text in place of the selection as far as the limit allows; false when it was
    // cut (or nothing could go in). Nothing changes when nothing would.
    bool replace_selection(std::string_view text);
    // Backspace (before the caret) or Delete (after it), or the selection.
    bool erase(bool backwards);
    bool undo();
    void forget_undo() { undo_.reset(); }
    std::string selected_text() const;

    int line_count() const;
    long line_index(int line) const; // -1 when there is no such line
    int line_from_char(std::size_t position) const;
    std::size_t line_length_at(std::size_t position) const;
    std::string line(int line) const;

private:
    struct Snapshot {
        std::string text;
        std::size_t anchor;
        std::size_t caret;
    };
    void remember();

    std::string text_;
    std::size_t anchor_ = 0;
    std::size_t caret_ = 0;
    std::size_t limit_ = default_limit;
    bool modified_ = false;
    std::optional<Snapshot> undo_;
};

} // namespace win::detail
