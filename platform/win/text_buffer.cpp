/*
 * Holds one string with a selection between an anchor and a caret, and edits it. replace_selection
 * and erase store a snapshot through remember before they change anything, which gives undo its
 * one step back. The line methods search for CR LF pairs on each call and cache nothing, so edits
 * have no line table to keep up to date. Positions are byte offsets, and each edit leaves anchor
 * and caret within the text.
 */
#include "platform/win/text_buffer.h"

#include <algorithm>

namespace win::detail {

void TextBuffer::assign(std::string_view text)
{
    text_ = text;
    anchor_ = caret_ = 0;
    modified_ = false;
    undo_.reset();
}

void TextBuffer::select(long start, long end)
{
    const auto length = static_cast<long>(text_.size());
    // Only the anchor moves here, so the caret stays where the user left it.
    if (start == -1) {
        anchor_ = caret_;
        return;
    }
    if (end == -1 || end > length)
        end = length;
    // A start beyond end is kept as given, which leaves the caret before the anchor: 5 and 2
    // select the characters 2 to 4.
    start = std::clamp(start, 0L, length);
    end = std::clamp(end, 0L, length);
    anchor_ = static_cast<std::size_t>(start);
    caret_ = static_cast<std::size_t>(end);
}

void TextBuffer::move_caret(std::size_t position, bool extend)
{
    caret_ = std::min(position, text_.size());
    if (!extend)
        anchor_ = caret_;
}

void TextBuffer::remember()
{
    undo_ = Snapshot {text_, anchor_, caret_};
}

bool TextBuffer::replace_selection(std::string_view text)
{
    const std::size_t start = selection_start();
    const std::size_t removed = selection_end() - start;
    const std::size_t kept = text_.size() - removed;
    // With a limit already below the kept size the subtraction would wrap, so room is then 0. For
    // limit 10 and 8 characters of which 3 are selected, 5 are kept and 5 may go in.
    const std::size_t room = limit_ > kept ? limit_ - kept : 0;
    const std::string_view piece = text.substr(0, std::min(text.size(), room));
    const bool fits = piece.size() == text.size();
    if (piece.empty() && removed == 0)
        return fits && text.empty();
    remember();
    text_.replace(start, removed, piece);
    anchor_ = caret_ = start + piece.size();
    modified_ = true;
    return fits;
}

bool TextBuffer::erase(bool backwards)
{
    std::size_t start = selection_start();
    std::size_t end = selection_end();
    if (start == end) {
        if (backwards) {
            if (start == 0)
                return false;
            // With the caret just after CR LF both characters go: at 4 in "ab\r\ncd" the range
            // becomes 2 to 4.
            start -= (start >= 2 && text_.compare(start - 2, 2, "\r\n") == 0) ? 2 : 1;
        } else {
            if (end >= text_.size())
                return false;
            end += text_.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        }
    }
    remember();
    text_.erase(start, end - start);
    anchor_ = caret_ = start;
    modified_ = true;
    return true;
}

bool TextBuffer::undo()
{
    if (!undo_)
        return false;
    // The present state takes the snapshot's place, so a second undo brings the edit back.
    Snapshot previous = std::move(*undo_);
    undo_ = Snapshot {text_, anchor_, caret_};
    text_ = std::move(previous.text);
    anchor_ = std::min(previous.anchor, text_.size());
    caret_ = std::min(previous.caret, text_.size());
    modified_ = true;
    return true;
}

std::string TextBuffer::selected_text() const
{
    return text_.substr(selection_start(), selection_end() - selection_start());
}

int TextBuffer::line_count() const
{
    int lines = 1;
    for (std::size_t at = text_.find("\r\n"); at != std::string::npos;
         at = text_.find("\r\n", at + 2))
        ++lines;
    return lines;
}

long TextBuffer::line_index(int line) const
{
    if (line < 0)
        return -1;
    std::size_t start = 0;
    for (int i = 0; i < line; ++i) {
        const std::size_t end = text_.find("\r\n", start);
        if (end == std::string::npos)
            return -1;
        start = end + 2;
    }
    return static_cast<long>(start);
}

int TextBuffer::line_from_char(std::size_t position) const
{
    position = std::min(position, text_.size());
    int line = 0;
    for (std::size_t at = text_.find("\r\n"); at != std::string::npos && at + 2 <= position;
         at = text_.find("\r\n", at + 2))
        ++line;
    return line;
}

std::size_t TextBuffer::line_length_at(std::size_t position) const
{
    // line_from_char yields existing lines, so start is not -1 and the casts hold.
    const long start = line_index(line_from_char(position));
    const std::size_t end = text_.find("\r\n", static_cast<std::size_t>(start));
    return (end == std::string::npos ? text_.size() : end) - static_cast<std::size_t>(start);
}

std::string TextBuffer::line(int number) const
{
    const long start = line_index(number);
    if (start < 0)
        return {};
    return text_.substr(
        static_cast<std::size_t>(start), line_length_at(static_cast<std::size_t>(start)));
}

} // namespace win::detail
