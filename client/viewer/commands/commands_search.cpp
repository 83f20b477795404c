// The text view's search (in the shown file, or through the hits of the last content
// search) and its font.
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/text_search.h"
#include "client/viewer/commands/commands_private.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/frame_state.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <fstream>
#include <iterator>

using namespace win;

namespace {

constexpr const char* contents_search_marker = "(Page Contents Result)";
constexpr UINT text_format_size = 60;
constexpr DWORD text_format_mask = 0xE8000003;

// The text view counts a line feed two positions and a carriage return none (it keeps every
// line end as CR LF); a file's offsets are bytes. These map one to the other.
long search_position_width(char c)
{
    // In "a\nb" the b is byte 2 but position 3; in "a\r\nb" it is 3 in both.
    return c == '\r' ? 0 : c == '\n' ? 2 : 1;
}

// Adds up widths from the start until the position is reached; a position past the end gives the
// size of the text. One inside a line end gives the byte after it: in "a\nb" position 2 gives
// offset 2, the b.
long file_offset_of(std::string_view text, long position)
{
    long at = 0;
    std::size_t offset = 0;
    while (offset < text.size() && at < position)
        at += search_position_width(text[offset++]);
    return static_cast<long>(offset);
}

long view_position_of(std::string_view text, long offset)
{
    long position = 0;
    for (std::size_t i = 0; i < text.size() && static_cast<long>(i) < offset; ++i)
        position += search_position_width(text[i]);
    return position;
}

void search_file(PageState& state, const std::string& wanted, const CHARRANGE& selection, bool down)
{
    const std::string& file = state.page_record.image_type == 'T' ? state.second_file : state.local_file;
    CommandBusyCursor busy(state.text_view);
    // Binary mode keeps the carriage returns; without them in the text, the offsets would drift
    // from the file's bytes line by line.
    std::ifstream in(file, std::ios::binary);
    const std::string text {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Down starts after the selection and up starts one byte before it, so the hit now selected is
    // not found again.
    const long from = down ? file_offset_of(text, selection.cpMax) : file_offset_of(text, selection.cpMin) - 1;
    long found = 0;
    if (!TasTextFindString(state.text_view, file.c_str(), from, wanted.c_str(), static_cast<int>(wanted.size()),
            down ? text_search_forward : text_search_backward, &found)) {
        TasPromptInfo(state.text_view, "NO_MATCH");
        return;
    }
    // The finder answers in bytes and the view selects by position: for foo in "a\nfoo", bytes 2
    // to 5 become positions 3 to 6.
    const long start = view_position_of(text, found);
    const long end = view_position_of(text, found + static_cast<long>(wanted.size()));
    SendMessage(state.text_view, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
}

} // namespace

// Returns the index of the closest hit strictly on the wanted side, or -1. The scan stops at the
// first entry whose end is 0, so entries after it are not considered. With hits at 10, 40 and 90
// and the selection at 40, down gives index 2 and up gives index 0.
int nearest_match(const std::vector<SearchHit>& matches, long selection_start, bool down)
{
    int best = -1;
    unsigned long best_distance = 0;
    for (std::size_t i = 0; i < matches.size() && matches[i].end != 0; ++i) {
        const long start = matches[i].display_start;
        if (down ? start <= selection_start : start >= selection_start)
            continue;
        const unsigned long distance = down ? static_cast<unsigned long>(start - selection_start)
                                            : static_cast<unsigned long>(selection_start - start);
        // Strictly less keeps the first of two hits at the same place.
        if (best < 0 || distance < best_distance) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    }
    return best;
}

void search_text(PageState& state, bool down)
{
    const HWND bar = display_search_toolbar();
    const HWND field = bar ? GetDlgItem(bar, search_field_id) : nullptr;
    const std::string wanted = field ? GetWindowText(field) : std::string();
    if (wanted.empty() || !state.text_view)
        return;
    CHARRANGE selection;
    SendMessage(state.text_view, EM_EXGETSEL, 0, to_lparam(&selection));
    // The stored hits are used only while the field still shows the marker; other text searches
    // the file, though the hits remain.
    if (state.matches.empty() || wanted != contents_search_marker) {
        search_file(state, wanted, selection, down);
    } else {
        const int hit = nearest_match(state.matches, selection.cpMin, down);
        if (hit < 0) {
            TasPromptInfo(state.text_view, "NO_MATCH");
        } else {
            const SearchHit& match = state.matches[static_cast<std::size_t>(hit)];
            SendMessage(state.text_view, EM_SETSEL, static_cast<WPARAM>(match.display_start),
                static_cast<LPARAM>(match.display_end));
        }
    }
    // Setting the selection does not scroll by itself, so the caret is brought into view here.
    SendMessage(state.text_view, EM_SCROLLCARET);
}

void choose_text_font(PageState& state)
{
    FrameState& frame = frame_state();
    CHOOSEFONT request;
    request.hwndOwner = frame.frame;
    request.lf = frame.font.logfont;
    request.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_FORCEFONTEXIST | CF_INITTOLOGFONTSTRUCT;
    // Leaving the dialog without a choice changes neither the frame's font nor the page's.
    if (!ChooseFont(&request))
        return;
    CHARFORMAT format;
    format.cbSize = text_format_size;
    format.dwMask = text_format_mask;
    if (request.nFontType & BOLD_FONTTYPE)
        format.dwEffects |= CFE_BOLD;
    if (request.nFontType & ITALIC_FONTTYPE)
        format.dwEffects |= CFE_ITALIC;
    // The dialog gives tenths of a point and the text view takes twentieths: 10 points arrive as
    // 100 and become 200.
    format.yHeight = request.iPointSize * 2;
    format.crTextColor = 0;
    format.bCharSet = request.lf.lfCharSet;
    format.bPitchAndFamily = request.lf.lfPitchAndFamily;
    format.szFaceName = request.lf.lfFaceName;
    // Kept for the frame as well, so the dialog opens on this font next time.
    frame.font.logfont = request.lf;
    frame.font.format = format;
    frame.font.choice = 0;
    state.font_choice = 0;
    if (state.text_view)
        SendMessage(state.text_view, EM_SETCHARFORMAT, SCF_ALL, to_lparam(&format));
}
