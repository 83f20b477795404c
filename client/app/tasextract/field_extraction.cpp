// The extraction: the selected elements of a list, their COLD pages of the sample form, and
// one text line per data group instance whose grid row holds fields.
#include "client/app/tasextract/extract_fields_dlg.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/expression/expression.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/stream/page_navigation.h"
#include "api/forms/stream/page_type.h"
#include "base/files.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace {

// Names this source in the TasErr reports below, together with the line number.
const char* const extract_source = "TasExtractDlg";
constexpr int pages_table = 10052;
// The sample search in sample_form.cpp walks the same table by the same key, so the two pairs of
// constants have to change together.
constexpr int document_pages_key = 17;
// The output width given to a field whose own width is not stated in columns; see
// ComputeColumnWidths.
constexpr int text_width_of_words = 30;

// Pages with other type letters are passed over without a message, both in documents and in
// selected files.
bool is_form_page(char type)
{
    return type == 'C' || type == 'F' || type == 'M';
}

// The flag comes from SvrGetPageFile. When it is not set, the path is no copy made for this run
// and the file has to stay.
void remove_copy(const std::string& path, bool temporary)
{
    if (!temporary)
        return;
    delete_temporary_copy(path);
}

// Writes by length and not up to a null character, because WriteFieldValue passes views that end
// in the middle of a longer string.
void write_text(std::FILE* output, std::string_view text)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), output);
}

} // namespace

void CExtractFieldsDlg::RunExtraction(std::int16_t list, const std::string& output_path, bool preview)
{
    // The walk moves the current form type to that of each page; afterwards the grid's own
    // (the sample form's first) is current again for the Field box and the schemes.
    struct KeepFormType {
        // A reference to the member beside a copy of its value on entry, so each return below puts
        // the value back. It is made before ComputeColumnWidths, which may fill in a null form
        // type; that null comes back too.
        FormType*& current;
        FormType* const kept;
        ~KeepFormType() { current = kept; }
    } keep {current_form_type, current_form_type};
    // Only the aligned text output uses the widths; CSV values are written at their full length.
    if (!IsCSV())
        ComputeColumnWidths();
    if (getfiletype(output_path) != file_kind::missing
        && win::MessageBox(box_owner(), "Overwrite existing file?", "", win::MB_YESNO | win::MB_ICONQUESTION) != win::IDYES)
        return;
    // Binary mode keeps the "\r\n" of write_group_lines as written; text mode on Windows would
    // turn it into "\r\r\n".
    std::FILE* output = std::fopen(output_path.c_str(), "wb");
    if (!output) {
        TasPromptErr(box_owner(), "", "Unable to open output file '%s'.", output_path);
        return;
    }
    std::int32_t selected = 0;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListSelectedCount, {list, &selected})) {
        std::fclose(output);
        TasErr(box_owner(), extract_source, __LINE__, nullptr, error);
        return;
    }
    // From here on each way out has to switch the cursor back and close the output.
    TasTimeoutCursor(box_owner(), 1);
    std::int32_t type = 0;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListGetType, {list, &type})) {
        TasErr(box_owner(), extract_source, __LINE__, nullptr, error);
        std::fclose(output);
        TasTimeoutCursor(box_owner(), 0);
        return;
    }
    int count = 0;
    bool going_on = true;
    // The request gets the address of position and may move it to the element it found; the
    // increment then starts the next search one past that. A non-zero result ends the walk with
    // going_on still true, which counts as a complete run, while a failed element sets going_on to
    // false.
    for (std::int32_t position = 0; going_on; ++position) {
        if (type == LIST_DOCUMENTS) {
            IDocument document;
            if (api_send(KelGetServerKel(), SvrListNextSelected, {list, &document, &position}) != 0)
                break;
            going_on = ExtractDocument(document, output, count);
            continue;
        }
        IFile file;
        if (api_send(KelGetServerKel(), SvrListNextSelected, {list, &file, &position}) != 0)
            break;
        // A file that belongs to a document is extracted through that document, so all of the
        // document's pages on the sample form are considered and not just the selected one.
        if (!file.docid.view().empty()) {
            IDocument document;
            document.docid = file.docid.view();
            document.docseq = file.docseq;
            going_on = ExtractDocument(document, output, count);
        } else {
            going_on = ExtractFile(file, output, count);
        }
    }
    TasTimeoutCursor(box_owner(), 0);
    // Closed before the result is shown, so that buffered lines have reached the file.
    std::fclose(output);
    // The element that failed has already shown its message. The lines written before it stay in
    // the output file.
    if (!going_on)
        return;
    if (preview) {
        ShowExtractResult(output_path);
        return;
    }
    if (IsShowResult())
        ShowExtractResult(output_path);
    // A count of 1 gives "1 document extracted.", 0 and 2 give "0 documents" and "2 documents".
    std::string text = std::to_string(count) + " document" + (count == 1 ? "" : "s") + " extracted.";
    win::MessageBox(box_owner(), text, "Information", win::MB_OK | win::MB_ICONINFORMATION);
}

// Walks the document's page records and writes the lines of each page that is on the sample form
// and brings new data. Returns false, after a message, when a page cannot be fetched, opened or
// positioned, and this stops the whole run. A document without a matching page returns true and
// adds nothing.
bool CExtractFieldsDlg::ExtractDocument(const IDocument& document, std::FILE* output, int& count)
{
    image_t page;
    page.image_docid = document.docid.view();
    page.image_docseq = document.docseq;
    image_t last_page;
    // The same record is both search key and result: the document id and sequence set above select
    // the pages, and each SvrRecNext continues from what page holds. The loop body must therefore
    // leave page unchanged.
    for (ErrorWord walk = api_send(KelGetServerKel(), SvrRecFirst, {pages_table, &page, document_pages_key, WireSlot()});
         walk == 0; walk = api_send(KelGetServerKel(), SvrRecNext, {pages_table, &page, document_pages_key, WireSlot()})) {
        // The comparison is with the last page extracted, not the last one walked, and leaves out
        // element 0. Pages with data X, X, Y, X in a row are extracted as X, Y, X.
        const bool same_data = std::equal(page.image_longs.begin() + 1, page.image_longs.end(), last_page.image_longs.begin() + 1);
        if (!is_form_page(page.image_type) || page.image_formid != sample_form_id || same_data)
            continue;
        // The fetch works on a copy, so the record that drives the walk and later becomes
        // last_page stays as it was read.
        image_t fetched = page;
        std::string path;
        char temporary = 0;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrGetPageFile, {&fetched, &path, &temporary})) {
            TasErr(box_owner(), extract_source, __LINE__, nullptr, error);
            return false;
        }
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        if (!stream) {
            remove_copy(path, temporary != 0);
            TasPromptErr(box_owner(), "", "Unable to open input file '%s'.", path);
            return false;
        }
        if (ErrorWord error = KelFormSeek(form.get(), stream, 0)) {
            // The form may hold the stream even after a failed seek, so it is detached before the
            // close, as on the normal path.
            KelFormSeek(form.get(), nullptr, 0);
            std::fclose(stream);
            remove_copy(path, temporary != 0);
            TasErr(box_owner(), extract_source, __LINE__, nullptr, error);
            return false;
        }
        // Counts pages, not document ids: a document with two pages of different data adds 2.
        ++count;
        form->page_type = KelFormGetKelType(page.image_type, form.get());
        write_group_lines(output);
        last_page = page;
        // The form keeps no stream that is closed under it.
        KelFormSeek(form.get(), nullptr, 0);
        // The close comes before the removal, since Windows does not normally delete a file that
        // is still open through fopen.
        std::fclose(stream);
        remove_copy(path, temporary != 0);
    }
    return true;
}

// Does for a single file what ExtractDocument does for a page. The path is the list element's own
// file, so nothing is removed afterwards. A file of another page type returns true, which lets the
// run go on.
bool CExtractFieldsDlg::ExtractFile(const IFile& file, std::FILE* output, int& count)
{
    if (!is_form_page(file.page_type))
        return true;
    const std::string path(file.path.view());
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) {
        TasPromptErr(box_owner(), "", "Unable to open input file '%s'.", path);
        return false;
    }
    if (ErrorWord error = KelFormSeek(form.get(), stream, 0)) {
        KelFormSeek(form.get(), nullptr, 0);
        std::fclose(stream);
        TasErr(box_owner(), extract_source, __LINE__, nullptr, error);
        return false;
    }
    ++count;
    form->page_type = KelFormGetKelType(file.page_type, form.get());
    write_group_lines(output);
    KelFormSeek(form.get(), nullptr, 0);
    std::fclose(stream);
    return true;
}

// Looks a cell's reference up in the current form type: "Detail.Amount" finds the group Detail and
// then its field Amount, while "Amount" is looked up with a null group, as a top-level field.
// Success moves current_data_field, and current_data_group too if a group was named. Null comes
// back after a warning; if only the field was missing, the group has already moved.
DataField* CExtractFieldsDlg::resolve_field(const std::string& reference)
{
    const FieldReference parts = split_field_reference(reference);
    DataGroup* group = nullptr;
    if (!parts.group.empty()) {
        int index = -1;
        if (KelDataGroupFind(form.get(), current_form_type, parts.group, index) != 0
            || KelDataGroupGet(form.get(), current_form_type, index, group) != 0) {
            win::MessageBox(box_owner(), "Unable to find data group '" + parts.group + "'.", "Warning",
                win::MB_OK | win::MB_ICONEXCLAMATION);
            return nullptr;
        }
        current_data_group = group;
    }
    int index = -1;
    DataField* field = nullptr;
    if (KelDataFieldFind(form.get(), current_form_type, group, parts.field, index) != 0
        || KelDataFieldGet(form.get(), current_form_type, group, index, field) != 0) {
        win::MessageBox(box_owner(), "Unable to find data field '" + parts.field + "'.", "Warning",
            win::MB_OK | win::MB_ICONEXCLAMATION);
        return nullptr;
    }
    current_data_field = field;
    return field;
}

// Steps through the form types and group instances of the page the form is positioned on, so the
// caller must have done KelFormSeek first. Each instance gives at most one line, laid out by the
// grid row of its group, and repeated instances of a group each give their own.
void CExtractFieldsDlg::write_group_lines(std::FILE* output)
{
    FormType* type = nullptr;
    DataGroup* instance = nullptr;
    while (KelDataGroupNext(form.get(), &type, &instance) == 0) {
        current_form_type = type;
        current_data_group = instance;
        int row = -1;
        if (!instance) {
            // A null instance stands for the top-level fields. They are written on page 1 only, so
            // a form that runs over several pages does not repeat its Background line.
            if (!form->current_page || form->current_page->number != 1)
                continue;
            row = FieldGrid::background_row;
        } else {
            int index = -1;
            if (KelDataGroupFind(form.get(), type, instance->name, index) != 0) {
                win::MessageBox(box_owner(), "Couldn't find datagroup index", "", win::MB_OK);
                continue;
            }
            // Groups marked "no-extract" got no row in OnInitDialog, so they end here with -1 and
            // write nothing.
            row = field_grid.group_row(instance->name);
            if (row < 0)
                continue;
        }
        // The line ends at the last used column: with fields in A and C, last is 3 and column B is
        // written empty. A row without fields gives no line at all, not even a blank one.
        const int last = LastUsedColumn(row);
        if (last == 0)
            continue;
        bool started = false;
        for (int column = 1; column <= last; ++column) {
            const FieldGridCell& cell = field_grid.cell(row, column);
            // Widths are stored from 0 and columns counted from 1, so column A takes element 0.
            const std::int32_t width = column_widths[static_cast<std::size_t>(column - 1)];
            std::string value;
            if (cell.text.empty()) {
                // An empty cell before the last used one still takes its place, which keeps the
                // later values under their own columns.
                WriteFieldValue(output, width, value, false, started);
                continue;
            }
            // The lookups move the current records; the instance's own stay for the value.
            FormType* const walking_type = current_form_type;
            const DataField* field = resolve_field(cell.reference);
            current_form_type = walking_type;
            if (!field)
                continue;
            // The cell's full reference goes into the expression, as in "trim(Detail.Amount)"; the
            // cell text alone would lose the group.
            const std::string expression = "trim(" + cell.reference + ")";
            KelParseInit(expression, form.get());
            value = KelParseStr();
            WriteFieldValue(output, width, value, field->type_letter == 'N', started);
        }
        write_text(output, "\r\n");
    }
}

// Makes each column as wide as the widest field any row puts in it, since lines of different
// groups share the columns. A text field without a column width asks for 30, and one of 3 lines by
// 20 columns asks for 60; together in one column they give 60. An unused column gets 0.
void CExtractFieldsDlg::ComputeColumnWidths()
{
    // resolve_field searches the current form type, and the grid's rows come from the first one.
    if (!current_form_type)
        KelFormTypeGet(form.get(), 0, current_form_type);
    for (int column = 1; column < FieldGrid::column_count; ++column) {
        long long width = 0;
        for (int row = FieldGrid::background_row; row < field_grid.row_count(); ++row) {
            const FieldGridCell& cell = field_grid.cell(row, column);
            if (cell.text.empty())
                continue;
            const DataField* field = resolve_field(cell.reference);
            if (!field)
                continue;
            if (field->width_rule != WidthRule::Columns)
                width = std::max<long long>(width, text_width_of_words);
            else if (field->extent_rule != ExtentRule::Lines)
                width = std::max<long long>(width, leading_number(field->columns));
            else
                width = std::max(width, static_cast<long long>(leading_number(field->rows)) * leading_number(field->columns));
        }
        column_widths[static_cast<std::size_t>(column - 1)] = static_cast<std::int32_t>(std::min<long long>(width, INT_MAX));
    }
}

// Searches from column Z back to A. Column 0 holds the row label and never counts, so 0 is free to
// mean that no cell is used.
int CExtractFieldsDlg::LastUsedColumn(int row) const
{
    for (int column = FieldGrid::column_count - 1; column >= 1; --column)
        if (!field_grid.cell(row, column).text.empty())
            return column;
    return 0;
}

// Writes one value with the separator before it, if it is not the first of its line. The value is
// changed in place: line feeds go and quotes are doubled, so the CSV form of 5" pipe is "5""
// pipe".
void CExtractFieldsDlg::WriteFieldValue(
    std::FILE* output, int width, std::string& value, bool right_align, bool& started) const
{
    if (!value.empty()) {
        std::string cleaned;
        cleaned.reserve(value.size() * 2);
        for (const char c : value) {
            if (c == '\n')
                continue;
            cleaned += c;
            if (c == '"')
                cleaned += '"';
        }
        value = std::move(cleaned);
    }
    if (IsCSV()) {
        if (started)
            write_text(output, ",");
        // Each CSV value is quoted, even an empty one, so commas inside a value do not split it.
        write_text(output, "\"" + value + "\"");
    } else {
        if (started)
            write_text(output, "  ");
        if (width > 0) {
            const std::size_t wide = static_cast<std::size_t>(width);
            // Cuts or pads to exactly the width. At width 8, "1234.5" gets two blanks, in front
            // when right-aligned and behind otherwise; a longer value loses its end in both cases.
            const std::string_view cut = std::string_view(value).substr(0, wide);
            const std::string padding(wide - cut.size(), ' ');
            write_text(output, right_align ? padding : std::string_view(cut));
            write_text(output, right_align ? std::string_view(cut) : padding);
        }
    }
    started = true;
}

void CExtractFieldsDlg::ShowExtractResult(const std::string& path)
{
    IFile file;
    file.page_type = 'A';
    file.path = path;
    IdisplayFile(file, 0, "Extracted Form Fields");
}

// Runs over the work list, which OnInitDialog filled with the first selected element only, so a
// preview does not go through the user's whole selection.
void CExtractFieldsDlg::PreviewSample()
{
    std::string path;
    if (ErrorWord error = KelTemp(path, "preview")) {
        TasErr(box_owner(), extract_source, __LINE__, nullptr, error);
        return;
    }
    RunExtraction(work_list_id, path, true);
}
