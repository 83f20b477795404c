// Printing the shown page through the print dialog library: text (the selection, or the
// whole file), image pages (by reference when printed whole, else a turned or clipped
// copy) and COLD pages (a zone's text, or the whole page).
#include "api/core/requests/api_send.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/tasutil/key_texts.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/viewer/bound/late_bound.h"
#include "client/viewer/cold/cold_copy.h"
#include "client/viewer/commands/commands_private.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/views/page_views.h"
#include "outside/kellist/kellist.h"
#include "outside/taswprt/taswprt.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/message.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

using namespace win;

namespace {

// The kinds go to TasPrintBox through print_box(). Text is for text pages, reference for stored
// pages printed whole, files for image copies, and report for a COLD zone or a COLD page without a
// document.
constexpr int print_kind_text = 13;
constexpr int print_kind_report = 1;
constexpr int print_kind_files = 2;
constexpr int print_kind_reference = 15;
constexpr std::int32_t cold_print_permission = 0x8080;
constexpr int error_open_failed = 3;
constexpr const char* nothing_to_print = "Nothing to print.";

// Ends each print job: a nonzero result is shown as an error, and zero as a notice that names the
// printer.
void report_print(ErrorWord result)
{
    const HWND frame = display_frame();
    if (result) {
        TasErr(frame, commands_source, __LINE__, nullptr, result);
        return;
    }
    const std::string label = IuResToStr('P', late_bound::IprtselGetPrinterLabel().c_str());
    TasPromptInfo(frame, "DONE_PRINT", label);
}

bool print_box(int kind)
{
    return TasPrintBox(display_frame(), kind, "TITLE_PRINT", "Display") == 1;
}

// Prints one IFile through a list of its own.
ErrorWord print_file_element(const IFile& element)
{
    std::int16_t list = -1;
    // Only a failed open returns at once, as there is no list to close yet. After that each step
    // runs only if the ones before it succeeded, and the list is closed in either case.
    if (ErrorWord error = SpiListOpen(LIST_FILES, list, 0, -1, 0))
        return error;
    ErrorWord error = SpiListAdd(list, std::as_bytes(std::span(&element, 1)));
    // A page reference carries no path, so the file is attached only for elements made by
    // page_copy().
    if (!error && !element.path.empty())
        error = SpiListSetFile(list, 0, element.path.str());
    if (!error)
        error = SpiListSelectAll(list);
    if (!error) {
        CommandBusyCursor busy(display_frame());
        error = TasPrintList(display_frame(), list, 0, -1, -1);
    }
    SpiListClose(list);
    return error;
}

// Describes the page by document id, sequence and page number, with the path left empty, so that
// print_file_element() attaches no file to it.
IFile page_reference(const PageState& state)
{
    IFile element;
    element.selected = 1;
    element.page_type = state.page_record.image_type;
    element.docid = state.page_record.image_docid.view();
    element.docseq = state.page_record.image_docseq;
    element.page = state.page_record.image_page;
    return element;
}

IFile page_copy(const PageState& state, const std::string& path)
{
    IFile element;
    element.selected = 1;
    element.page_type = state.display_type;
    element.path = path;
    element.page = state.cold_page;
    return element;
}

// A temporary name for a print copy; reported when none can be made.
std::optional<std::string> print_copy_name()
{
    std::string name;
    if (ErrorWord error = KelTemp(name, "gpr")) {
        TasErr(display_frame(), commands_source, __LINE__, nullptr, error);
        return std::nullopt;
    }
    return name;
}

} // namespace

std::string text_selection_copy(std::string_view text, long start, long end)
{
    std::string out;
    long position = 0;
    long column = 0;
    std::size_t at = 0;
    // Positions are counted as the text view counts them here: a line feed is worth 2 and a
    // carriage return 0, so a line end takes two positions whether it is stored as CR LF or as LF
    // alone.
    auto width = [](char c) { return c == '\r' ? 0 : c == '\n' ? 2 : 1; };
    for (; at < text.size() && position < start; ++at) {
        const char c = text[at];
        position += width(c);
        column = c == '\n' ? 0 : c == '\r' ? column : column + 1;
    }
    // The selection's first line is indented to its old column, so that it still lines up with the
    // lines below. For "ab\ncd" from 5 to 6, the skipped "c" leaves column 1 and the result is one
    // space and "d".
    out.append(static_cast<std::size_t>(column), ' ');
    for (; at < text.size() && position < end; ++at) {
        const char c = text[at];
        position += width(c);
        if (c != '\r')
            out += c;
    }
    return out;
}

void print_text(PageState& state, const std::string& file)
{
    const HWND frame = display_frame();
    if (file.empty()) {
        TasPromptErr(frame, nullptr, nothing_to_print);
        return;
    }
    if (!print_box(print_kind_text))
        return;
    long start = 0;
    long end = 0;
    if (state.text_view) {
        CHARRANGE range;
        SendMessage(state.text_view, EM_EXGETSEL, 0, to_lparam(&range));
        start = range.cpMin;
        end = range.cpMax;
    }
    ErrorWord result = 0;
    {
        CommandBusyCursor busy(frame);
        // An empty selection, or no text view at all, leaves start equal to end, and the whole
        // file is printed without a copy.
        if (start < end) {
            // Binary mode keeps the bytes as they are in the file, which the position counting
            // relies on.
            std::ifstream in(file, std::ios::binary);
            const std::optional<std::string> copy = in ? IuMakeTempName("txt") : std::nullopt;
            std::ofstream out;
            if (copy)
                out.open(*copy, std::ios::binary);
            if (!in || !out) {
                TasErr(frame, commands_source, __LINE__, nullptr,
                    KelErr(commands_source, __LINE__, file.c_str(), error_open_failed));
                return;
            }
            const std::string text {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            out << text_selection_copy(text, start, end);
            // Closing writes out what is still buffered; the print library opens the copy by name
            // and would otherwise find it incomplete.
            out.close();
            result = TasPrintTextFile(frame, copy->c_str(), 0);
            delete_temporary_copy(*copy);
        } else {
            result = TasPrintTextFile(frame, file.c_str(), 0);
        }
    }
    // Reported outside the block, after the busy cursor has ended, since the report may wait for
    // the user.
    report_print(result);
}

void print_image_page(PageState& state)
{
    const HWND frame = display_frame();
    if (state.local_file.empty()) {
        TasPromptErr(frame, nullptr, nothing_to_print);
        return;
    }
    const std::optional<std::string> copy = print_copy_name();
    if (!copy)
        return;
    const bool zone = TasGetGraphicsMouseAction() == mouse_zone;
    bool written = false;
    if (zone) {
        const PageZone area = page_zone();
        // A zone with all four edges at 0 means that none has been drawn.
        if (area.left == 0 && area.top == 0 && area.right == 0 && area.bottom == 0) {
            TasPromptErr(frame, "TMPL_NOZONE");
            return;
        }
        written = TasPixmClipPage(RECT {area.left, area.top, area.right, area.bottom}, *copy) == 1;
    } else {
        written = TasPixmOrientPage(state.rotation, *copy) == 1;
    }
    if (!written) {
        delete_temporary_copy(*copy);
        return;
    }
    // Only an unturned, unedited page of a stored document without the zone tool goes by
    // reference. A page turned by 90 degrees, for example, has to be printed from the copy,
    // because the stored page does not have that rotation.
    const bool whole = !zone && state.rotation == 0 && state.edit_number == 0 && page_has_document(state);
    const int kind = whole ? print_kind_reference : print_kind_files;
    if (print_box(kind))
        report_print(print_file_element(whole ? page_reference(state) : page_copy(state, *copy)));
    // Reached after printing, after a failed print and after a cancelled dialog alike, so the copy
    // does not outlast the command.
    delete_temporary_copy(*copy);
}

void print_cold_page(PageState& state)
{
    const HWND frame = display_frame();
    if (state.local_file.empty()) {
        TasPromptErr(frame, nullptr, nothing_to_print);
        return;
    }
    const std::optional<std::string> copy = print_copy_name();
    if (!copy)
        return;
    double top = 0, left = 0, width = 0, height = 0;
    // The result picks the path: -1 is a zone too small to use, 1 a usable zone whose text is
    // printed, and other values print the whole page.
    const int zone = TasDisplayGetZone(&top, &left, &width, &height);
    if (zone == -1) {
        TasPromptErr(frame, "TMPL_SMALLZONE");
        return;
    }
    // Stays 0 for a page without a document. Otherwise it holds the first error of the two server
    // calls, the record read and then the check on the security type that the read delivered.
    // TasColdCopyData receives it with the zone.
    ErrorWord permission = 0;
    if (page_has_document(state)) {
        doc_t document;
        document.doc_docid = state.page_record.image_docid.view();
        document.doc_docseq = state.page_record.image_docseq;
        permission = api_send(KelGetServerKel(), SvrRecRead, {10037, &document, WireSlot()});
        if (!permission) {
            std::string object_class = "D";
            std::string security = document.doc_sstype.str();
            permission = api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &security, cold_print_permission});
        }
    }
    const bool with_zone = zone == 1;
    if (with_zone) {
        if (!TasColdCopyData(frame, state.form_file, state.second_file, state.local_file, top, left, width, height,
                state.display_type, *copy, permission)) {
            delete_temporary_copy(*copy);
            return;
        }
    } else if (ErrorWord error = KelFileCopy(state.local_file, *copy)) {
        TasErr(frame, commands_source, __LINE__, nullptr, error);
        return;
    }
    int kind = print_kind_report;
    IFile element;
    // A zone needs no element, as its copy is plain text printed by TasPrintTextFile. A copied
    // whole page is raw COLD data, so the element also has to name the form group and form to draw
    // it with.
    if (!with_zone) {
        if (page_has_document(state)) {
            element = page_reference(state);
            kind = print_kind_reference;
        } else {
            element = page_copy(state, *copy);
            element.form_group = state.form_file;
            element.form_name = state.second_file;
        }
    }
    if (print_box(kind))
        report_print(with_zone ? TasPrintTextFile(frame, copy->c_str(), 0) : print_file_element(element));
    delete_temporary_copy(*copy);
}
