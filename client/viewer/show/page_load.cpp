// Loading a page into a page window: its record, its file from the server (or from the
// list it came in), the content-search hits, and the view its type letter asks for.
#include "client/viewer/show/show.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/stream/line0_record.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show_state.h"
#include "client/viewer/views/page_views.h"
#include "outside/kellist/kellist.h"
#include "platform/win/constants.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/mdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace win;

namespace {

// Loads one page into a window and draws it. load_page makes the state active, drops the old
// files, takes the record or the local path, collects hits, picks the view and then fetches and
// shows the file. The order matters: hits must exist before the fetch, which shifts them, and the
// record must exist before either. Helpers that report failure by returning false have already
// destroyed the window and with it the PageState, so their callers return at once. While the
// server is busy, fetching and showing are skipped and still count as success.
constexpr int documents_by_key = 10037;
constexpr int error_cannot_decompress = 213;
constexpr int error_no_list_file = 230;
constexpr const char* load_source = "docdisp";
constexpr const char* page_contents_result = "(Page Contents Result)";
constexpr int search_insert_button = 11;
constexpr int search_save_button = 18;
constexpr int zoom_in_button = 23;
constexpr int zoom_out_button = 24;

// Busy cursor for the length of a scope. It keeps the window handle rather than the state, so its
// destructor still works after fail() has freed the state. Copying is barred because each copy
// would switch the cursor off once more.
class PageBusyCursor {
public:
    explicit PageBusyCursor(HWND window)
        : window_(window)
    {
        TasTimeoutCursor(window_, 1);
    }
    ~PageBusyCursor() { TasTimeoutCursor(window_, 0); }
    PageBusyCursor(const PageBusyCursor&) = delete;
    PageBusyCursor& operator=(const PageBusyCursor&) = delete;

private:
    HWND window_;
};

bool has_document(const PageState& state)
{
    return !state.page_record.image_docid.empty();
}

bool own_text_type(const PageState& state)
{
    // This asks the record, not display_type. A page loaded from a plain path has a blank record,
    // so it does not pass for a server page with recognized text just because it is displayed as
    // 'T'.
    return state.page_record.image_type == 'T' || state.page_record.image_type == 'J';
}

// The window goes after a failed fetch or view; its state is freed with it.
void destroy_window(PageState& state)
{
    // SendMessage returns only after the window has handled the message, so the state must be
    // treated as gone from here on.
    if (const HWND client = display_mdi_client(); client && state.page_window)
        SendMessage(client, WM_MDIDESTROY, handle_value(state.page_window));
}

bool read_page_record(PageState& state, const IFile& file)
{
    image_t record;
    record.image_docid = file.docid.view();
    record.image_docseq = file.docseq;
    record.image_page = file.page;
    // The request below uses this record both as key and as result: docid, sequence and page go
    // in, the whole record comes back in the same place.
    state.page_record = record;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrRecRead, {pages_by_key, &state.page_record, WireSlot()})) {
        TasErr(display_frame(), load_source, __LINE__, nullptr, error);
        destroy_window(state);
        return false;
    }
    state.display_type = state.page_record.image_type;
    state.cold_page = state.page_record.image_page;
    return true;
}

// The hits of the page in the last content search, as {first, last + 1} twice.
void build_match_array(PageState& state)
{
    state.matches.clear();
    if (!(state.flags & page_flag_hits_marked) || !has_document(state))
        return;
    std::int16_t list = -1;
    ErrorWord error = SpiListOpen(LIST_MATCHES, list, 0, -1, 0);
    // Each step runs only while error is 0, so the first failure is the one reported at the end.
    if (!error)
        error = api_send(KelGetServerKel(), SvrPageHits, {&state.page_record, list});
    std::int32_t count = 0;
    if (!error)
        error = SpiListCount(list, count);
    for (std::int32_t i = 0; !error && i < count; ++i) {
        IMatch hit;
        error = SpiListGetPos(list, i, std::as_writable_bytes(std::span(&hit, 1)));
        // The end is stored one past the last place. A hit from 120 to 124 becomes {120, 125, 120,
        // 125}; the second pair is the displayed one, which shift_matches may move.
        if (!error)
            state.matches.push_back({hit.long1, hit.long2 + 1, hit.long1, hit.long2 + 1});
    }
    if (list >= 0)
        SpiListClose(list);
    // A failure halfway drops the hits already read, so the page shows either all of them or none.
    if (error) {
        state.matches.clear();
        TasErr(display_frame(), load_source, __LINE__, nullptr, error);
    }
}

// A text file that opens with a kept print-file header shows without it, so the displayed
// places of the hits move back by its length.
void shift_matches(PageState& state, const std::string& path)
{
    if (state.matches.empty())
        return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return;
    if (line0_init(file.get())) {
        // With a header of 20 bytes, a hit displayed at 120 to 125 moves to 100 to 105. The first
        // pair keeps its places in the file.
        const auto header = static_cast<std::int32_t>(line0_get().value_or(std::string()).size());
        for (SearchHit& hit : state.matches) {
            hit.display_start -= header;
            hit.display_end -= header;
        }
    }
    // The line0 reader keeps state between calls, so it is reset while the file is still open; the
    // unique_ptr closes the file on return.
    line0_init(nullptr);
}

// Fetches the page's file; false (the window destroyed) on failure.
bool fetch_page_file(PageState& state)
{
    // Nothing is fetched while a request runs. The caller carries on, and show_by_type makes the
    // same test before it draws.
    if (KelIsServerBusy())
        return true;
    const bool document = has_document(state);
    // The recognized text is fetched in place of the image, into second_file, and local_file stays
    // empty.
    const bool ocr_text = (state.display_type == 'J' || state.display_type == 'T') && own_text_type(state)
        && (state.flags & page_flag_show_ocr);
    ErrorWord error = 0;
    char temporary = 0;
    if (ocr_text) {
        error = api_send(KelGetServerKel(), SvrGetPageText, {&state.page_record, &state.second_file, &temporary});
        if (!error)
            shift_matches(state, state.second_file);
    } else {
        if (document) {
            error = api_send(KelGetServerKel(), SvrGetPageFile, {&state.page_record, &state.local_file, &temporary});
            if (!error) {
                std::string docid = state.page_record.image_docid.str();
                // The view is recorded only once the file has arrived. The result is ignored, so a
                // failed entry does not keep the page from showing.
                api_send(KelGetServerKel(), SvrAuditEntry,
                    {'D', &docid, state.page_record.image_docseq, 'V', WireSlot()});
            }
        } else if (state.page_list >= 0) {
            const ShownPage& shown = shown_page(state);
            error = SpiListGetFile(state.page_list, list_position(shown.page_positions, state.page_position),
                state.local_file, temporary);
            // An element with no file of its own (a form page drawn without data) keeps the
            // path its record names.
            if (KelErrNo(error) == error_no_list_file) {
                state.local_file = shown.file.path.str();
                temporary = 0;
                error = 0;
            }
        }
        if (!error)
            shift_matches(state, state.local_file);
    }
    if (!error) {
        // A page given only by its path has fetched nothing here, and load_page has already judged
        // from the path whether it is temporary. Writing the 0 of the local variable would lose
        // that, and the copy would not be deleted later.
        if (document || state.page_list >= 0 || ocr_text)
            state.temporary = temporary != 0;
        return true;
    }
    if (KelErrNo(error) == error_cannot_decompress)
        TasPromptErr(display_frame(), "CANNOT_DECOMPRESS", state.page_record.image_page,
            state.page_record.image_docid.str(), state.page_record.image_docseq);
    else
        TasPromptErr(display_frame(), "NO_DATA");
    destroy_window(state);
    return false;
}

// The form of a COLD page: from the server for a page of a document with a form number,
// else the IFile's own texts. false (the window destroyed) when the server knows no form.
bool find_form(PageState& state, const IFile& file)
{
    if (state.page_record.image_formid != 0 && has_document(state)) {
        std::string volume = state.page_record.image_volume.str();
        std::string name;
        std::string group;
        if (api_send(KelGetServerKel(), SvrGetFormNames,
                {std::int32_t(state.page_record.image_formid), 1, &volume, &name, &group})
            != 0) {
            TasPromptErr(display_frame(), "NO_FORM");
            destroy_window(state);
            return false;
        }
        // The group goes to form_file and the name to second_file, the same field that holds the
        // recognized text of an image page. discard_page_files has to tell the two uses apart.
        state.form_file = group;
        state.second_file = name;
        return true;
    }
    state.form_file = file.form_group.str();
    state.second_file = file.form_name.str();
    return true;
}

void fall_back_to_hand(int unless_mode_allowed)
{
    // Only the mode passed in is left for hand mode; a window in another mode keeps it.
    if (display_mode() == unless_mode_allowed)
        set_display_mode(mode_hand);
}

bool fail(PageState& state, std::string_view format, std::string_view argument = {})
{
    // The prompt comes first, while the window and its state still exist.
    TasPromptErr(display_frame(), nullptr, std::string(format).c_str(), std::string(argument));
    destroy_window(state);
    return false;
}

void mark_hits_in_search_field(PageState& state)
{
    const HWND bar = display_search_toolbar();
    const HWND field = bar ? GetDlgItem(bar, search_field_id) : nullptr;
    if (state.matches.empty()) {
        if (field)
            SetWindowText(field, "");
        return;
    }
    if (field)
        SetWindowText(field, page_contents_result);
    const SearchHit& first = state.matches.front();
    // EM_SETSEL takes an end one past the selection, which is how the hits are stored: 100 and 105
    // select five characters. Only the first hit is selected.
    SendMessage(state.text_view, EM_SETSEL, static_cast<WPARAM>(first.display_start),
        static_cast<LPARAM>(first.display_end));
}

ErrorWord document_permission(const PageState& state)
{
    // A page without a document has no security type to check, so it gets 0, the same value as a
    // granted permission. An error from reading the document record is returned in the same way as
    // a refusal, and show_by_type hands the result on to TasDisplayCOLD.
    if (!has_document(state))
        return 0;
    doc_t document;
    document.doc_docid = state.page_record.image_docid.view();
    document.doc_docseq = state.page_record.image_docseq;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrRecRead, {documents_by_key, &document, WireSlot()}))
        return error;
    std::string object_class = "D";
    std::string security = document.doc_sstype.str();
    return api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &security, 0x8040});
}

// Shows the page in the view its type asks for; false (the window destroyed) on failure.
bool show_by_type(PageState& state)
{
    // The display calls below take no PageState and work on the active page, so a state that is
    // not active must not get that far. Returning true leaves the window open with nothing drawn.
    if (active_page_state() != &state || KelIsServerBusy())
        return true;
    const HWND search = display_search_toolbar();
    bool shown = true;
    if (state.display_type == 'A') {
        PageBusyCursor busy(state.text_view);
        enable_toolbar_button(search, search_insert_button, has_document(state));
        enable_toolbar_button(search, search_save_button, false);
        SendMessage(state.text_view, EM_SETREADONLY, TRUE);
        if (!TasDisplayASCII(state.local_file))
            return fail(state, "Could not display ASCII file.");
        mark_hits_in_search_field(state);
    } else if (state.display_type == 'C' || state.display_type == 'F' || state.display_type == 'M') {
        PageBusyCursor busy(state.graphics_view);
        const ErrorWord permission = document_permission(state);
        if (!TasDisplayCOLD(state.form_file, state.second_file, state.local_file,
                state.zoom, state.matches, state.display_type, state.cold_page, permission))
            return fail(state, "Could not display %s COLD file.",
                state.display_type == 'F' ? "Formatted" : state.display_type == 'M' ? "Mapped" : "");
    } else if ((state.display_type == 'J' || state.display_type == 'T') && state.view_kind == view_text) {
        PageBusyCursor busy(state.text_view);
        enable_toolbar_button(search, search_insert_button, true);
        enable_toolbar_button(search, search_save_button, true);
        SendMessage(state.text_view, EM_SETREADONLY, FALSE);
        if (!TasDisplayASCII(state.second_file))
            return fail(state, "Could not display OCR result file.");
        mark_hits_in_search_field(state);
    } else if (state.display_type == 'T') {
        if (!TasDisplayTIFF(shown_file(state), state.zoom, state.rotation))
            return fail(state, "Could not display TIFF file.");
    } else if (state.display_type == 'J') {
        if (!TasDisplayJPEG(shown_file(state), state.zoom, state.rotation))
            return fail(state, "Could not display JPEG file.");
    } else {
        // An unknown type is reported but does not destroy the window, and the function still
        // returns true. A type of 0 passes without a prompt.
        shown = false;
        if (state.page_record.image_type)
            TasPromptErr(display_frame(), nullptr, "Invalid image type [%c]", state.page_record.image_type);
    }
    if (shown && display_mode() == mode_hand && state.view_kind == view_graphics) {
        // The buttons stop at the ends of the zoom range: at a scale of 3.0 zooming in is
        // disabled, at 0.1 zooming out, and at 1.0 both are enabled.
        enable_toolbar_button(display_main_toolbar(), zoom_in_button, state.scale < 3.0);
        enable_toolbar_button(display_main_toolbar(), zoom_out_button, state.scale > 0.1);
    }
    return true;
}

} // namespace

void discard_page_files(PageState& state)
{
    // Only temporary copies are deleted. Files the window uses in place belong to whoever handed
    // them in, and just their names are forgotten.
    if (state.temporary && !(state.flags & page_flag_files_in_place)) {
        if (!state.local_file.empty())
            delete_temporary_copy(state.local_file);
        // second_file is a file to delete only for image pages; for a COLD page it holds the name
        // of a form. The test reads page_record, so this must run before a new record replaces the
        // old one.
        if (own_text_type(state) && !state.second_file.empty())
            delete_temporary_copy(state.second_file);
    }
    state.local_file.clear();
    state.second_file.clear();
    state.temporary = false;
    drop_edits(state);
}

void clear_page_window(PageState& state)
{
    // TasFreeGraphicsDisplay takes no argument and frees the display of the active page, so this
    // state is made active for the cleanup and the previous one is put back at the end.
    PageState* previous = set_active_page_state(&state);
    TasFreeGraphicsDisplay();
    state.flags &= ~page_flag_hits_marked;
    state.matches.clear();
    discard_page_files(state);
    state.title.clear();
    // A page list below a document list is closed even when the document list is only borrowed. A
    // borrowed page list standing alone stays open for its owner.
    if (state.page_list >= 0 && (state.document_list >= 0 || (state.flags & page_flag_owns_lists)))
        SpiListClose(state.page_list);
    if (state.document_list >= 0 && (state.flags & page_flag_owns_lists))
        SpiListClose(state.document_list);
    // With both handles at -1, a second call closes nothing twice.
    state.page_list = -1;
    state.document_list = -1;
    state.page_position = 0;
    state.page_count = 0;
    state.document_position = 0;
    state.document_count = 0;
    state.opened_by_link = 0;
    state.anchor_links.reset();
    new_annotation();
    // The entry is keyed by the address of the state, so it must go before another state can be
    // created at the same address.
    show_state().pages.erase(&state);
    set_active_page_state(previous == &state ? &state : previous);
}

int load_page(PageState& state, const IFile& file)
{
    // show_by_type draws only for the active state, so without this the load would end with an
    // empty window.
    set_active_page_state(&state);
    PageBusyCursor busy(display_frame());
    // This runs while page_record, the temporary mark and the file names still describe the
    // previous page, since they decide what is deleted.
    discard_page_files(state);
    shown_page(state).file = file;
    const bool document = !file.docid.empty();
    if (document) {
        if (!read_page_record(state, file))
            return 0;
    } else {
        state.page_record = image_t {};
        char type = file.page_type;
        if (type == 'O')
            type = 'A';
        else if (type == 'S')
            type = 'T';
        // strchr also finds the terminating zero of its string, so type 0 needs its own test. This
        // return leaves the window open, unlike the failures further down.
        if (type == 0 || !std::strchr("ACFJMT", type))
            return 0;
        state.display_type = type;
        state.cold_page = file.page;
        state.local_file = file.path.str();
        // The mark decides whether the file is deleted when the page goes. A path such as
        // C:\tmp\~a1.txt counts as temporary, C:\tmp\a~1.txt does not.
        state.temporary = state.local_file.size() >= 5 && is_temporary_path(state.local_file);
    }
    state.rotation = 0;
    set_annotation_tool(annotation_tool_hand);
    new_annotation();
    // The hits must be in place before fetch_page_file, which moves them by the length of a header
    // in the file.
    build_match_array(state);

    const bool with_document = has_document(state);
    switch (state.display_type) {
    case 'A':
        state.view_kind = view_text;
        state.flags &= ~(page_flag_graphic | page_flag_image);
        set_flag(state.flags, page_flag_server_document, with_document);
        break;
    case 'C':
    case 'F':
    case 'M':
        state.view_kind = view_graphics;
        state.flags |= page_flag_graphic;
        set_flag(state.flags, page_flag_server_document, with_document);
        // Annotate mode is left only when there is no document, edit mode for every COLD page.
        // Both are settled before the page is drawn.
        if (!with_document)
            fall_back_to_hand(mode_annotate);
        state.flags &= ~page_flag_image;
        fall_back_to_hand(mode_edit);
        if (!find_form(state, file))
            return 0;
        break;
    // Types read from a server record are not filtered as the local ones are, so an unknown letter
    // also lands here. Its file is fetched as for an image, and show_by_type then reports the
    // type.
    default: // 'J', 'T'
        state.view_kind = own_text_type(state) && (state.flags & page_flag_show_ocr) ? view_text : view_graphics;
        state.flags |= page_flag_graphic | page_flag_image;
        set_flag(state.flags, page_flag_server_document, with_document);
        if (!with_document)
            fall_back_to_hand(mode_annotate);
        break;
    }
    if (!fetch_page_file(state))
        return 0;
    // The controls are updated first, since show_by_type then sets some toolbar buttons to suit
    // the page.
    update_page_window(state);
    if (!show_by_type(state))
        return 0;
    if (display_mode() == mode_annotate || (display_prefs() & SHOWANN)) {
        // Annotations are loaded after the page has been drawn, so the view is invalidated to
        // paint them. The background is not erased.
        load_annotation(state.page_record, 0, 0, 0, nullptr, 0);
        if (!state.annotations.empty() && state.graphics_view)
            InvalidateRect(state.graphics_view, nullptr, FALSE);
    }
    // An empty volume is tested as '\0', which is no letter, so front() is not called on an empty
    // view. The cast keeps characters above 127 from reaching isalpha as negative values.
    if (std::isalpha(static_cast<unsigned char>(state.page_record.image_volume.view().empty()
                ? '\0'
                : state.page_record.image_volume.view().front()))
        && state.header_bar) {
        InvalidateRect(state.page_slider, nullptr, TRUE);
        InvalidateRect(state.document_slider, nullptr, TRUE);
    }
    return 1;
}

int show_page_again(PageState& state)
{
    // Nothing is fetched again: the page is drawn from the files and hits the state already holds.
    set_active_page_state(&state);
    update_page_window(state);
    return show_by_type(state) ? 1 : 0;
}

bool is_temporary_path(std::string_view path)
{
    // The bound is written as i + 1 < size() because size() - 1 would wrap around for an empty
    // path. A separator at the very end does not count, as nothing follows it.
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        if ((path[i] == '/' || path[i] == '\\') && path[i + 1] == '~')
            return true;
    return false;
}
