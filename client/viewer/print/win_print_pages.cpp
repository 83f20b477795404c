// The printed pages of a list: COLD form pages through the COLD back end, TIFF and JPEG pages
// through the kit, each with its identification lines and annotations; and the seams through
// which the COLD back end and the annotation notes reach the printer.
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/print/win_print.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/dates.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/kit/kit_print.h"
#include "spi/search/custom_search.h"

#include <cstdio>

namespace {

constexpr int table_page_with_text = 10052;
constexpr int table_document = 10037;
constexpr int table_custom_folder = 10046;
constexpr int table_custom_document = 10036;
constexpr int table_custom_page = 10051;
constexpr int table_links = 10045;
constexpr int link_prefix = 17;
// Limits without the terminator; the buffers in append_custom_fields are one longer.
constexpr int custom_value_limit = 192;
constexpr int custom_label_limit = 64;

// This and the next two fit the setters to the hooks, which return nothing. A setting that cannot
// be changed therefore does not stop the form.
void cold_orientation(std::string_view value)
{
    set_printer_orientation(value);
}
void cold_papersize(std::string_view value)
{
    set_printer_papersize(value);
}
void cold_duplex(std::string_view value)
{
    set_printer_duplex(value);
}

int notes_printer(const char* path, win::HDC dc, int copies)
{
    // A null path becomes an empty one, because a string_view must not be built from a null
    // pointer.
    return static_cast<int>(print_text_pages(dc, path ? path : "", copies));
}

// A statement or flyer page prints alone at actual size; the tiling comes back afterwards.
class AloneAtActualSize {
public:
    // The old tiling is copied in the initialiser list, before the body changes it. With alone
    // false, constructor and destructor both leave everything as it is.
    AloneAtActualSize(win::HDC dc, bool alone)
        : dc_(dc)
        , alone_(alone)
        , saved_(print_tiling())
    {
        if (!alone_)
            return;
        PrintTiling& t = print_tiling();
        // Ends a sheet that tiles have already been put on, so it has to run while the old rows
        // and columns still hold.
        TasWinEndPage(dc_, 1);
        t.identification = 0;
        t.format = 100;
        t.rows = t.columns = 1;
        t.row = t.column = 0;
        compute_tile_size(dc_, 1);
    }
    ~AloneAtActualSize()
    {
        if (!alone_)
            return;
        PrintTiling& t = print_tiling();
        t.identification = saved_.identification;
        t.format = saved_.format;
        t.rows = saved_.rows;
        t.columns = saved_.columns;
        // Comes after the restore because the size is taken from the current tiling. The 0 keeps
        // room for identification lines.
        compute_tile_size(dc_, 0);
    }
    AloneAtActualSize(const AloneAtActualSize&) = delete;
    AloneAtActualSize& operator=(const AloneAtActualSize&) = delete;

private:
    win::HDC dc_;
    bool alone_;
    // Row and column are not saved: the sheet they referred to was ended by the constructor.
    struct Saved {
        explicit Saved(const PrintTiling& t)
            : identification(t.identification)
            , format(t.format)
            , rows(t.rows)
            , columns(t.columns)
        {
        }
        int identification;
        ScaleMode format;
        int rows;
        int columns;
    } saved_;
};

// A fresh print page state made active; the one before is active again afterwards.
class PrintPageState {
public:
    // The state lives in the shared tiling, so one such object may exist at a time; a second would
    // wipe the first one's page. The pointer to the earlier state must stay valid until the
    // destructor runs.
    PrintPageState()
    {
        print_tiling().page_state = PageState {};
        previous_ = set_active_page_state(&print_tiling().page_state);
    }
    ~PrintPageState() { set_active_page_state(previous_); }
    PrintPageState(const PrintPageState&) = delete;
    PrintPageState& operator=(const PrintPageState&) = delete;

private:
    PageState* previous_ = nullptr;
};

// The document's first link, or nullopt when the lookup fails or finds a record of another
// document.
std::optional<fdi_t> document_link(const image_t& page)
{
    fdi_t link;
    link.fdi_docid = page.image_docid.view();
    link.fdi_docseq = page.image_docseq;
    if (api_send(KelGetServerKel(), SvrRecFirst, {table_links, &link, link_prefix, WireSlot()}) != 0
        || link.fdi_docid != page.image_docid || link.fdi_docseq != page.image_docseq)
        return std::nullopt;
    return link;
}

// Joins the fields as "label: value" with commas between. Fields that are empty or cannot be read
// are left out without a stray comma: values A, empty and B give two entries. A failed count gives
// an empty line.
std::string append_custom_fields(int table, const void* record)
{
    std::string line;
    std::int32_t count = 0;
    if (IuCustomFieldCount(table, record, &count) != 0)
        return line;
    for (int i = 0; i < count; ++i) {
        char value[custom_value_limit + 1] = {};
        char label[custom_label_limit + 1] = {};
        if (IuCustomFieldValue(table, record, i, value, sizeof value) != 0 || !*value)
            continue;
        // The result is not tested; the buffer starts zeroed, so there is a terminated string to
        // append either way.
        IuCustomFieldLabel(table, record, i, label, sizeof label);
        if (!line.empty())
            line += ", ";
        line += label;
        line += ": ";
        line += value;
    }
    return line;
}

} // namespace

// Identification lines are built where they can be checked without a printer.
std::vector<std::string> page_ident_lines(const image_t& page)
{
    // Gives two lines for ordinary identification and three for custom fields. With the line
    // height used by the rule above them, this matches the 3 or 4 line heights of the
    // identification block, so a line added here needs that height raised as well.
    const std::optional<fdi_t> link = document_link(page);
    std::vector<std::string> lines;
    if (!print_tiling().custom_fields) {
        // A copy, since the read fills the record it is given and page is const.
        image_t described = page;
        std::optional<std::string> page_text;
        api_send(KelGetServerKel(), SvrRecRead, {table_page_with_text, &described, &page_text});
        doc_t document;
        document.doc_docid = page.image_docid.view();
        document.doc_docseq = page.image_docseq;
        std::optional<std::string> document_text;
        const bool read = api_send(KelGetServerKel(), SvrRecRead, {table_document, &document, &document_text}) == 0;
        const std::string description = page_text.value_or("");
        char line[1024];
        // Longer text is cut at 1023 characters. Brackets appear only around a description that
        // exists, and the date is left empty when the document record could not be read.
        std::snprintf(line, sizeof line, "DocID: %s Page: %d %s%s%s Date: %s FolderID: %s",
            page.image_docid.str().c_str(), page.image_page, description.empty() ? "" : "(", description.c_str(),
            description.empty() ? "" : ")", read ? KelDateToStr(document.doc_date).c_str() : "",
            link ? link->fdi_folid.str().c_str() : "");
        lines.emplace_back(line);
        lines.push_back("Description: " + document_text.value_or(""));
        return lines;
    }
    // Without a link the folder key stays empty.
    fol_t folder;
    if (link) {
        folder.fol_folid = link->fdi_folid.view();
        folder.fol_folseq = link->fdi_folseq;
    }
    doc_t document;
    document.doc_docid = page.image_docid.view();
    document.doc_docseq = page.image_docseq;
    // An empty result is still added, so each line keeps its place in the block.
    lines.push_back(append_custom_fields(table_custom_folder, &folder));
    lines.push_back(append_custom_fields(table_custom_document, &document));
    lines.push_back(append_custom_fields(table_custom_page, &page));
    return lines;
}

void print_page_ident(win::HDC dc, const image_t& page)
{
    const PrintTiling& t = print_tiling();
    const std::vector<std::string> lines = page_ident_lines(page);
    // Saves font, pen, colours and alignment, since the page drawing shares this device context.
    const int saved = win::SaveDC(dc);
    const win::HFONT font = identification_font(dc);
    // The metrics below are those of the selected font, so this must come first.
    win::SelectObject(dc, font);
    win::TEXTMETRIC metrics;
    win::GetTextMetrics(dc, &metrics);
    const int th = metrics.tmHeight;
    // The block starts right below the tile's drawing area.
    const int y = t.tile_height;
    win::SetBkMode(dc, win::OPAQUE);
    win::SetBkColor(dc, win::RGB(255, 255, 255));
    win::SetROP2(dc, win::R2_COPYPEN);
    const win::HPEN pen = win::CreatePen(win::PS_SOLID, 5, win::RGB(128, 128, 128));
    win::SelectObject(dc, pen);
    win::MoveToEx(dc, 0, y + th / 2, nullptr);
    win::LineTo(dc, t.tile_width, y + th / 2);
    win::SetTextColor(dc, win::RGB(0, 0, 0));
    win::SetTextAlign(dc, win::TA_LEFT | win::TA_TOP);
    // The first line height belongs to the rule. With a tile height of 1000 and a line height of
    // 20, the rule is at 1010 and the lines at 1020 and 1040, so the two-line block ends at 1060.
    for (std::size_t i = 0; i < lines.size(); ++i)
        win::TextOut(dc, 0, y + static_cast<int>(i + 1) * th, lines[i]);
    // Takes pen and font out of the device context; GDI objects must not be deleted while still
    // selected.
    win::RestoreDC(dc, saved);
    win::DeleteObject(pen);
    win::DeleteObject(font);
}

// The kit does the drawing and calls back for cancel, annotations and identification lines; a null
// callback leaves that part out. Its result becomes an error word: 0 is success, a cancel has its
// own code, and the rest goes through print_error.
ErrorWord win_print_image_page(win::HDC dc, const image_t& page, std::string_view file, int annotations,
    int statement, int flyer)
{
    AloneAtActualSize alone(dc, statement || flyer);
    PrintTiling& t = print_tiling();
    int result = 0;
    {
        PrintPageState state;
        // The tiling is read after the guard above has changed it, so a statement or flyer prints
        // at actual size and without identification lines.
        result = TasPixmPrintPage(dc, cur_printer_name(), page, file, t.format, t.tile_width, t.tile_height,
            print_cancelled, annotations ? print_paint_annotations : nullptr,
            t.identification ? print_page_ident : nullptr);
        t.page_state.annotations.clear();
    }
    if (result == 0)
        return 0;
    if (result == pixm_print_cancelled)
        return KelErr("print", 1533, "", 252);
    return print_error(result);
}

// Draws one form page on its tile. Forms may change the printer settings on the way, so an untiled
// page keeps a copy and puts it back at the end. The drawing scale and device resolution are
// shared with the display, so each return must pass through restore_drawing first.
ErrorWord win_print_cold_page(win::HDC dc, const image_t& page, std::string_view form_group,
    std::string_view form_name, std::string_view data_file, int annotations, char page_type,
    std::int16_t page_number, int statement, int flyer, int two_sided_mode)
{
    AloneAtActualSize alone(dc, statement || flyer);
    PrintTiling& t = print_tiling();
    set_device_dpi(win::GetDeviceCaps(dc, win::LOGPIXELSX), win::GetDeviceCaps(dc, win::LOGPIXELSY));
    PrintPageState state;
    const double saved_scale = get_draw_scale();
    const auto restore_drawing = [&] {
        set_draw_scale(saved_scale);
        set_device_dpi(screen_xdpi(), screen_ydpi());
    };
    if (cur_printer_name().empty()) {
        restore_drawing();
        return KelErr("print", 1340, "", 1);
    }
    // A statement or flyer counts as untiled even in a tiled list, because the guard has already
    // set one row and one column.
    const bool untiled = t.rows == 1 && t.columns == 1;
    int can_duplex = 0;
    std::optional<win::DEVMODE> saved_settings;
    if (untiled) {
        get_duplex_info(&can_duplex, nullptr);
        // A copy by value, as the form commands change the kept settings in place.
        if (const win::DEVMODE* kept = kept_printer_settings())
            saved_settings = *kept;
    }
    TasColdRenderSetPrint(two_sided_mode, can_duplex, annotations);
    if (!TasColdDrawInit(form_group, form_name, data_file, nullptr, dc, t.format, t.tile_width, t.tile_height,
            page_type, page_number)) {
        restore_drawing();
        return KelErr("print", 1366, "", 1);
    }
    // Brings settings changed during the set-up to the device. It has to come before the page
    // starts, because Windows does not allow ResetDC between StartPage and EndPage.
    if (t.format == 100)
        win::ResetDC(dc, kept_printer_settings());
    if (annotations)
        load_annotation(page, 0, 0, 0, nullptr, 0);
    const int started = TasWinStartPage(dc);
    if (started <= 0) {
        restore_drawing();
        return print_error(started);
    }
    std::string permission_class = "D";
    ErrorWord permission = 0;
    // Pages without a document have no security class to check. For them, and when the document
    // cannot be read, permission stays 0.
    if (!page.image_docid.str().empty()) {
        doc_t document;
        document.doc_docid = page.image_docid.view();
        document.doc_docseq = page.image_docseq;
        if (api_send(KelGetServerKel(), SvrRecRead, {table_document, &document, WireSlot()}) == 0) {
            std::string security = document.doc_sstype.str();
            permission = api_send(KelGetServerKel(), SvrCheckPerm, {&permission_class, &security, 0x8080});
        }
    }
    // The outcome of the check is handed on and does not end the print here; the form drawing
    // receives it.
    TasColdDrawForm(form_group, form_name, data_file, 0, {}, permission);
    if (t.identification)
        print_page_ident(dc, page);
    restore_drawing();
    // Unforced, so a tiled sheet stays open for the pages that follow.
    const int ended = TasWinEndPage(dc, 0);
    // Undoes the form's own settings so that they do not reach the next page. This waits for the
    // end of the page because of ResetDC, and the tile size is computed again since paper or
    // orientation may have changed.
    if (untiled && saved_settings && kept_printer_settings()) {
        *kept_printer_settings() = *saved_settings;
        win::ResetDC(dc, kept_printer_settings());
        compute_tile_size(dc, 0);
    }
    // A cancel is reported ahead of a failed page end, which may just be its consequence.
    if (print_cancelled())
        return KelErr("print", 1442, "", 252);
    if (ended <= 0)
        return print_error(ended);
    return 0;
}

// Must run before the first COLD page or note is printed; TasWinPrintList calls it at its start.
// Repeated calls set the same functions again. Through these hooks the COLD back end shares the
// sheet and tile counting of the list print.
void install_print_seams()
{
    ColdPrintHooks hooks;
    hooks.end_page = TasWinEndPage;
    hooks.start_page = TasWinStartPage;
    hooks.set_orientation = cold_orientation;
    hooks.set_papersize = cold_papersize;
    hooks.set_duplex = cold_duplex;
    set_cold_print_hooks(hooks);
    set_annotation_text_printer(notes_printer);
}
