/*
 * Hands out a stored text line by line, cutting by character count. A call with a text copies it
 * and rewinds the cursor; calls without one go on from the cursor, so the two kinds of call share
 * one process-wide state.
 */
#include "api/forms/render/text_wrap.h"

namespace {

struct WrapState {
    std::string text;
    std::size_t cursor = 0;
};

WrapState& text_wrap_state()
{
    static WrapState wrap;
    return wrap;
}

} // namespace

ErrorWord KelWrap(std::string& out, std::optional<std::string_view> text, int width)
{
    WrapState& wrap = text_wrap_state();
    if (text) {
        wrap.text.assign(*text);
        wrap.cursor = 0;
    }
    // A width of 0 would hand out empty lines without ever moving on.
    if (width < 1)
        return kel_fail(ERR_MISSING_ARGUMENT, "KelWrap width");
    const std::string& source = wrap.text;
    std::size_t& cursor = wrap.cursor;
    if (cursor >= source.size())
        return kel_fail(ERR_END);

    const std::size_t start = cursor;
    const std::size_t limit = static_cast<std::size_t>(width);
    std::size_t at = start;
    std::size_t last_blank = std::string::npos;
    while (at < source.size() && source[at] != '\n' && at - start < limit) {
        if (source[at] == ' ')
            last_blank = at;
        ++at;
    }
    out.assign(source, start, at - start);
    if (at == source.size()) {
        cursor = at;
        return 0;
    }
    if (source[at] == '\n') {
        cursor = at + 1;
        return 0;
    }

    // Width 8 on "hello world" stops at the 'r', falls back to the blank at 5, gives "hello" and
    // resumes at "world".
    std::size_t resume = 0;
    if (source[at] == ' ') {
        resume = at;
    } else if (last_blank != std::string::npos) {
        out.resize(last_blank - start);
        resume = last_blank;
    } else {
        cursor = at; // the word goes on on the next line
        return 0;
    }
    while (resume < source.size() && source[resume] == ' ')
        ++resume;
    // A line feed right after the skipped blanks belongs to the break just made; left in place it
    // would give an extra empty line.
    if (resume < source.size() && source[resume] == '\n')
        ++resume;
    cursor = resume;
    return 0;
}

void text_wrap_reset()
{
    text_wrap_state() = WrapState {};
}
