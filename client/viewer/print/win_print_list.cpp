// TasWinPrintList: the selected pages of a list on the current printer, page by page through
// the list walk, with tiles, two-sided handling, identification lines and notes.
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/print/win_print.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/trap.h"
#include "client/lib/taswcf/wait_box.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/views/page_views.h"
#include "outside/kellist/kellist.h"
#include "platform/print/spooler.h"
#include "spi/list/list_walk.h"
#include "spi/search/custom_search.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// One character is left for the terminator of that buffer; read_option cuts longer values to this
// length.
constexpr std::size_t option_limit = 60; // the option buffer holds 61 characters
constexpr std::size_t flyer_id_limit = 15; // a document id field of 15 bytes
constexpr int table_folder_links = 10045;
constexpr int folder_link_prefix = 17;
// Bits tested in the sides byte. When both are set, print_one_page takes the page as a front.
constexpr char front_side = 0x10;
constexpr char back_side = 0x20;
constexpr std::int32_t list_of_pages = 6;

struct PrintOptions {
    // The modes run from 0 to 3 as two_sided_mode_of gives them. A list that is not a page list
    // keeps the 2 set here, so it gets no blank sides.
    int ordinary_mode = 2;
    int statement_mode = 2;
    int flyer_mode = 2;
    PageFilterMode filter = 0;
    int break_by = 0; // 1 folder, 2 document
    std::string flyer_id;
    std::int16_t flyer_seq = 0;
    bool statements = false;
};

// One page list print's memory of what went before.
struct ListWalkMemory {
    std::int16_t list = 0;
    std::int32_t list_type = 0;
    int annotations = 0;
    // Both duplex flags stay 0 for a tiled page list, which switches two-sided handling off for
    // the whole print.
    int can_duplex = 0;
    int asks_duplex = 0;
    PrintOptions options;
    // Empty at the start of each copy, so the first page of a copy causes no break by document.
    std::optional<std::vector<std::byte>> previous_element;
    std::optional<image_t> previous_page; // kept when two-sided handling applied
    std::optional<fdi_t> previous_link;
    std::optional<image_t> pending_notes; // a front page's notes, printed after its back
};

// The print-run flag of the graphics views: while it is set they leave painting to default
// processing, so that no display paint changes the drawing scale or device resolution in
// the middle of a printed page.
void set_views_print_run(bool on)
{
    print_tiling().print_run = on ? 1 : 0;
    set_graphics_print_run(on);
}

// The fallback holds when the server call fails. A successful call replaces it even with an empty
// value, so callers must cope with an empty string.
std::string read_option(const char* name, const char* fallback = "")
{
    std::string buffer = fallback;
    std::string option = name;
    std::string value;
    if (api_send(KelGetServerKel(), SvrGetOption, {'P', &option, &value}) == 0)
        buffer = value.substr(0, option_limit);
    return buffer;
}

// Unknown text and an option that could not be read (an empty string) both give 3, which fills in
// blank sides just as 1 does; 0 and 2 add none.
int two_sided_mode_of(std::string_view value)
{
    if (value == "Front side only")
        return 0;
    if (value == "Both and retain binding")
        return 1;
    if (value == "Both but ignore binding")
        return 2;
    return 3;
}

// Anything unknown, the empty string included, gives 100, the actual size. Only the negative
// formats let read_layout_options ask for rows and columns.
ScaleMode page_format_of(std::string_view value)
{
    if (value == "Shrink to Fit Tile")
        return -4;
    if (value == "Resize to Fit Tile")
        return -1;
    if (value == "Stretch to Fill Tile")
        return -3;
    return 100;
}

PageFilterMode filter_of(std::string_view value)
{
    if (value == "Form pages only")
        return 1;
    if (value == "Signature pages only")
        return 2;
    // The two longer values are matched by their beginning, so neither text that follows nor the
    // cut to 60 characters hides them.
    if (value.starts_with("Signature pages unless incomplete"))
        return 3;
    if (value.starts_with("Signature pages unless none"))
        return 4;
    return 0;
}

// At least 1 in every case: atoi turns empty or non-numeric text into 0, and a negative number is
// raised too. The row and column counts therefore multiply to a usable tile count.
int count_option(const char* name)
{
    return std::max(1, std::atoi(read_option(name, "1").c_str()));
}

// Fills the shared tiling and the walk's options. walk.list_type must be set before the call,
// since most of the options are read for page lists alone. The options are reset here, so
// read_flyer_options has to come later or its values would be lost.
void read_layout_options(ListWalkMemory& walk)
{
    PrintTiling& t = print_tiling();
    t.format = page_format_of(read_option("Page Format"));
    // Actual size keeps this one-by-one tiling whatever the server's row and column options say.
    t.rows = t.columns = 1;
    if (t.format != 100) {
        t.rows = count_option("Tiled Rows");
        t.columns = count_option("Tiled Columns");
    }
    PrintOptions& o = walk.options;
    o = PrintOptions {};
    const bool page_list = walk.list_type == list_of_pages;
    if (page_list) {
        o.ordinary_mode = two_sided_mode_of(read_option("Two-sided Forms"));
        o.statement_mode = two_sided_mode_of(read_option("Statement Two-sided Forms"));
        o.flyer_mode = two_sided_mode_of(read_option("Flyer Two-sided Forms"));
        o.filter = filter_of(read_option("Page Filter"));
    }
    const bool tiled = t.rows * t.columns > 1;
    if (page_list && tiled) {
        const std::string by = read_option("Break Tiling By");
        o.break_by = by == "Folder" ? 1 : by == "Document" ? 2 : 0;
    }
    walk.can_duplex = walk.asks_duplex = 0;
    // Two-sided handling counts whole sheet sides, which does not fit a page list with several
    // pages to a sheet. With 2 rows and 2 columns, tiled is true, the printer is not asked, and
    // print_one_page finds two_sided false for each page.
    if (!page_list || !tiled)
        get_duplex_info(&walk.can_duplex, &walk.asks_duplex);
}

// An option that cannot be read leaves its field neutral: an empty id, sequence number 0 and no
// statements.
void read_flyer_options(PrintOptions& o)
{
    o.flyer_id = read_option("Flyer Document ID").substr(0, flyer_id_limit);
    o.flyer_seq = static_cast<std::int16_t>(std::atoi(read_option("Flyer Document Seq").c_str()));
    o.statements = read_option("Statement Print").starts_with("*");
}

// The identification lines come from the cabinet's custom fields when it has a custom
// search that opens; a cabinet without one, or whose definition cannot be read, prints the
// ordinary lines (custom lines would all be empty).
void open_custom_fields()
{
    print_tiling().custom_fields = IuCustomSearchOpen(IuGetCurrentCab()) == 0 ? 1 : 0;
}

// The page's first folder link; nullopt when it has none.
std::optional<fdi_t> first_folder_link(const image_t& page)
{
    // The link serves as search key and receives the record found. The lookup may succeed with a
    // record of another document, so document id and sequence are compared before the link counts.
    fdi_t link;
    link.fdi_docid = page.image_docid.view();
    link.fdi_docseq = page.image_docseq;
    if (api_send(KelGetServerKel(), SvrRecFirst, {table_folder_links, &link, folder_link_prefix, WireSlot()}) != 0)
        return std::nullopt;
    if (link.fdi_docid != page.image_docid || link.fdi_docseq != page.image_docseq)
        return std::nullopt;
    return link;
}

// The common form of the two element layouts, so that print_one_page need not know which kind of
// list it walks. Fields a layout lacks stay empty or 0; an empty local_file later sends the fetch
// to the server.
struct ElementView {
    char page_type = 0;
    std::int16_t page = 0;
    char sides = 0;
    std::string docid;
    std::int16_t docseq = 0;
    std::string local_file; // an IFile's page file
    std::string form_group;
    std::string form_name;
};

// The bytes are copied into a real record instead of being cast, as the buffer holds no such
// object. The size tests keep the copy inside the buffer; an element too small for either layout
// gives an empty view.
ElementView view_of(std::int32_t list_type, const std::vector<std::byte>& element)
{
    ElementView v;
    if (list_type == list_of_pages && element.size() >= sizeof(IPage)) {
        IPage page;
        std::memcpy(&page, element.data(), sizeof page);
        v.page_type = page.page_type;
        v.page = page.page;
        v.sides = page.ch1;
        v.docid = page.docid.str();
        v.docseq = page.docseq;
    } else if (element.size() >= sizeof(IFile)) {
        IFile file;
        std::memcpy(&file, element.data(), sizeof file);
        v.page_type = file.page_type;
        v.page = file.page;
        v.docid = file.docid.str();
        v.docseq = file.docseq;
        v.local_file = file.path.str();
        v.form_group = file.form_group.str();
        v.form_name = file.form_name.str();
    }
    return v;
}

// A page file that the server or the list library made for this print only.
void delete_temporary_copy(const std::string& path, char temporary)
{
    // The flag from the fetch decides: without it the path may name a file that others still need,
    // so it is left in place.
    if (temporary && !path.empty())
        std::remove(path.c_str());
}

ErrorWord print_notes(win::HDC dc, const image_t& page)
{
    return print_annotation_notes(dc, page, 1, 1);
}

// One side with nothing drawn on it. The callers reach this in modes 1 and 3 with two-sided
// handling on, which occurs in untiled page lists only, so an unforced end is enough to finish the
// sheet.
int blank_sheet(win::HDC dc)
{
    TasWinStartPage(dc);
    return TasWinEndPage(dc, 0);
}

// Prints one element of the walk in a fixed order: find the kind and side of the page, get its
// file, close the sheet at a tiling break, print overdue notes, add blank sides, draw, then print
// or hold back its own notes. The memory in walk links the calls, so pages must come in list
// order. A returned error makes print_copies stop.
ErrorWord print_one_page(win::HDC dc, ListWalkMemory& walk, const std::vector<std::byte>& element,
    std::int32_t position, const image_t& record, int statement, int flyer)
{
    PrintTiling& t = print_tiling();
    const ElementView view = view_of(walk.list_type, element);
    // 1. Type letter, page number and sides.
    const char type = record.image_type ? record.image_type : view.page_type;
    // The record's own values win; a 0 there means not given, and the list element fills in.
    const std::int16_t number = record.image_page ? record.image_page : view.page;
    const char sides = record.image_comp ? record.image_comp : view.sides;
    const bool front = (sides & front_side) != 0;
    const bool back = !front && (sides & back_side) != 0;
    // A back belongs to the front before it when both are of the same document and the page
    // numbers follow each other: after front page 3, page 4 is the partner, page 6 is not.
    const bool partner = back && walk.previous_page && walk.previous_page->image_docid == record.image_docid
        && walk.previous_page->image_docseq == record.image_docseq
        && walk.previous_page->image_page == number - 1;
    // 2. Two-sided handling.
    const bool image_page = type == 'T' || type == 'J';
    const bool form_page = type == 'C' || type == 'F' || type == 'M';
    // Image pages need settings that ask for both sides. For form pages a printer that is able to
    // do so is enough, because a form can switch duplex on itself through the set_duplex hook.
    const bool two_sided = (front || back) && ((image_page && walk.asks_duplex) || (form_page && walk.can_duplex));
    // The flyer mode goes before the statement mode when a page is marked as both.
    const int mode = !two_sided ? walk.options.ordinary_mode
        : flyer                 ? walk.options.flyer_mode
        : statement             ? walk.options.statement_mode
                                : walk.options.ordinary_mode;
    // 4. The page file. A page of a kind that prints nothing (the blank sides that duplex
    // binding fills in have no page file) is neither fetched nor audited.
    const bool has_document = !record.image_docid.str().empty();
    const bool prints = type == 'A' || form_page || image_page;
    std::string file;
    char temporary = 0;
    ErrorWord error = 0;
    // Three sources: the server for a document page, and the list library for an element with a
    // file of its own or a page without document id. The key is a copy because the call takes a
    // pointer to a record that may be changed.
    if (prints && has_document && view.local_file.empty()) {
        image_t key = record;
        error = api_send(KelGetServerKel(), SvrGetPageFile, {&key, &file, &temporary});
    } else if (prints) {
        error = SpiListGetFile(walk.list, position - 1, file, temporary);
    }
    // Leaving here keeps a page whose file could not be had out of the audit and off the paper.
    if (error)
        return error;
    // 5. Audit.
    std::string docid = record.image_docid.str();
    if (prints)
        api_send(KelGetServerKel(), SvrAuditEntry, {'D', &docid, record.image_docseq, 'P', WireSlot()});
    // 6. Break tiling.
    std::optional<fdi_t> link;
    if (walk.options.break_by == 1) {
        link = first_folder_link(record);
        const bool same = link && walk.previous_link && link->fdi_folid == walk.previous_link->fdi_folid
            && link->fdi_folseq == walk.previous_link->fdi_folseq;
        // A page without a link also breaks after a linked one. On the very first linked page the
        // forced end does nothing, because no tile is used yet.
        if (!same && (link || walk.previous_link))
            TasWinEndPage(dc, 1);
    } else if (walk.options.break_by == 2 && walk.previous_element) {
        const ElementView before = view_of(walk.list_type, *walk.previous_element);
        if (before.docid != view.docid || before.docseq != view.docseq)
            TasWinEndPage(dc, 1);
    }
    // 7. Notes pending from a front page whose back this is not.
    if (walk.pending_notes && !partner) {
        print_notes(dc, *walk.pending_notes);
        walk.pending_notes.reset();
    }
    // 8. Blank sides.
    if (two_sided && (mode == 1 || mode == 3)) {
        // Odd sides are fronts. With 0 sheets counted the next side is 1, a front, and a back page
        // gets one blank before it. With 3 counted the next is side 4: a front page gets one blank
        // and lands on side 5, while a back lands on 4 at once if it is the partner.
        const bool next_is_front = (t.sheets + 1) % 2 == 1;
        if (next_is_front && back) {
            blank_sheet(dc);
        } else if (!next_is_front) {
            if (front)
                blank_sheet(dc);
            else if (back && !partner) {
                // A back without its front must not share a sheet with the page before. Two blanks
                // finish the current sheet and fill the next front: with 3 sides counted, sides 4
                // and 5 stay empty and the page prints on 6.
                blank_sheet(dc);
                blank_sheet(dc);
            }
        }
    }
    // 9. By type letter.
    switch (type) {
    case 'A':
        // One copy here, since print_copies repeats the whole list for the others.
        error = print_text_pages(dc, file, 1);
        break;
    case 'C':
    case 'F':
    case 'M': {
        // The names come from the element when it carries its own file or there is no document,
        // otherwise from the server by form id. Without a form id, or when the call fails, both
        // stay empty.
        std::string group, name;
        if (!view.local_file.empty() || !has_document) {
            group = view.form_group;
            name = view.form_name;
        } else if (record.image_formid) {
            std::string volume = record.image_volume.str();
            if (api_send(KelGetServerKel(), SvrGetFormNames, {record.image_formid, 1, &volume, &name, &group}) != 0)
                group.clear(), name.clear();
        }
        error = win_print_cold_page(dc, record, group, name, file, walk.annotations, type, number, statement, flyer,
            two_sided ? mode : 2);
        break;
    }
    case 'J':
    case 'T':
        error = win_print_image_page(dc, record, file, walk.annotations, statement, flyer);
        break;
    default:
        break;
    }
    // 10. Notes.
    if (walk.annotations && !error) {
        // Notes still pending here belong to this page's own front, as step 7 has cleared any
        // others. They print before this page's notes to keep page order.
        if (walk.pending_notes) {
            print_notes(dc, *walk.pending_notes);
            walk.pending_notes.reset();
            print_notes(dc, record);
        } else if (front && two_sided) {
            walk.pending_notes = record;
        } else {
            print_notes(dc, record);
        }
    }
    // 11. What this page leaves behind.
    delete_temporary_copy(file, temporary);
    walk.previous_element = element;
    if (two_sided)
        walk.previous_page = record;
    if (link)
        walk.previous_link = link;
    return error;
}

// Walks the whole list once per copy, so copies come out as complete sets. Any error, a cancel
// included, ends all copies and leaves the document to be aborted by the caller.
ErrorWord print_copies(win::HDC dc, ListWalkMemory& walk, int copies)
{
    PrintTiling& t = print_tiling();
    const PrintOptions& o = walk.options;
    ErrorWord error = 0;
    // Large enough for the list's own record and for an IFile, so that view_of can read either
    // layout.
    std::vector<std::byte> element(std::max<std::size_t>(kellist_record_size(walk.list_type), sizeof(IFile)));
    for (int copy = 0; copy < copies && !error; ++copy) {
        error = IuListInit(o.statements ? 1 : 0, o.ordinary_mode, o.statement_mode, o.flyer_mode, walk.list, o.filter,
            o.flyer_id, o.flyer_seq, o.break_by);
        if (error)
            break;
        // Tile position, side count and page memory start afresh, so that the first side of each
        // copy counts as a front and no page pairs with one of the copy before.
        t.row = t.column = 0;
        t.sheets = 0;
        walk.previous_page.reset();
        walk.previous_element.reset();
        std::int32_t position = 0;
        IuListNextSelected(walk.list, element, position, nullptr, nullptr, nullptr);
        const bool page_list = walk.list_type == list_of_pages;
        for (;;) {
            image_t record;
            int statement = 0;
            int flyer = 0;
            // The marks are asked for when they can matter; otherwise a null pointer is passed and
            // the mark stays 0.
            const ErrorWord next = IuListNextSelected(walk.list, element, position, &record,
                page_list || o.statements ? &statement : nullptr, page_list || !o.flyer_id.empty() ? &flyer : nullptr);
            // The end of the list is the normal way out and must not be reported as an error.
            if (KelErrNo(next) == ERR_END)
                break;
            if (next) {
                error = next;
                break;
            }
            error = print_one_page(dc, walk, element, position, record, statement, flyer);
            // Checked after each page, and only without an error, so that a cancel does not hide
            // the real cause.
            if (!error && print_cancelled())
                error = KelErr("print", 1442, "", 252);
            if (error)
                break;
        }
        // The last page was a front whose back never came, so no later page could release its
        // notes.
        if (!error && walk.pending_notes) {
            error = print_notes(dc, *walk.pending_notes);
            walk.pending_notes.reset();
        }
        // A partly filled last sheet ends with its copy, so that the next copy starts afresh.
        if (!error)
            TasWinEndPage(dc, 1);
    }
    return error;
}

} // namespace

// Sets up the shared tiling state, runs the document and undoes everything on one common way out.
// The order matters: the list type comes before the layout options, and the format must be final
// before the tile size is computed. Because the state is shared, two list prints must not overlap.
ErrorWord TasWinPrintList(win::HWND owner, std::int16_t list, int copies, int annotations, int identification)
{
    install_print_seams();
    PrintTiling& t = print_tiling();
    std::string device;
    win::HDC dc = nullptr;
    // The only early return. Nothing has been disabled or opened yet, so nothing needs undoing;
    // the device context is asked for only when there is a printer name.
    if (!TasWinGetPrinterName(device) || !(dc = create_printer_dc()))
        return print_error(static_cast<int>(win::GetLastError()));

    TasTimeoutCursor(owner, 1);
    const win::HWND frame = display_frame();
    // Keeps the user from working in the display while its shared drawing state serves the
    // printer. It is enabled again below on success and on failure.
    if (frame)
        win::EnableWindow(frame, win::FALSE);
    ListWalkMemory walk;
    walk.list = list;
    walk.annotations = annotations;
    SpiListGetType(list, walk.list_type);
    t.owner = owner;
    t.cancelled = 0;
    t.first_call = 1;
    t.identification = identification;
    t.custom_fields = 0;

    read_layout_options(walk);

    ErrorWord error = 0;
    win::DOCINFO document;
    document.lpszDocName = "Document Display";
    document.lpszDatatype = "EMF";
    int started = 1;
    // Without an owner there is no abort procedure and started keeps its 1. A failed SetAbortProc
    // skips StartDoc and shares its error path.
    if (owner)
        started = win::SetAbortProc(dc, print_abort_proc);
    if (started > 0)
        started = win::StartDoc(dc, &document);
    if (started <= 0) {
        error = print_error(started);
    } else {
        if (identification) {
            open_custom_fields();
            // Actual size would leave no sure room for the lines under the page, so it becomes
            // shrink to fit, still with one page to a sheet.
            if (t.format == 100)
                t.format = -4;
        }
        compute_tile_size(dc, 1);
        read_flyer_options(walk.options);
        set_views_print_run(true);
        error = print_copies(dc, walk, std::max(1, copies));
        set_views_print_run(false);
        // Catches a cancel that came after the last check between pages.
        if (!error && print_cancelled())
            error = KelErr("print", 1442, "", 252);
        // EndDoc hands the job over for printing; after an error or a cancel the job is dropped
        // instead.
        if (!error) {
            const int ended = win::EndDoc(dc);
            if (ended <= 0)
                error = print_error(ended);
        } else {
            win::AbortDoc(dc);
        }
        // Set only when the custom search really opened, so the close matches an open.
        if (t.custom_fields)
            IuCustomSearchClose();
    }
    // The abort procedure may have left its box on the screen.
    if (TasIsWait())
        TasWaitClose();
    TasTimeoutCursor(owner, 0);
    if (frame)
        win::EnableWindow(frame, win::TRUE);
    TasRefreshDisplay(1);
    win::DeleteDC(dc);
    return error;
}
