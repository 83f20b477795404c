// Start-up of the extract-fields dialog: the sample form, the first COLD form with fields in
// the user's first selected element, read into the form object with real data attached, and
// the grid's rows from its first form type.
#include "client/app/tasextract/extract_fields_dlg.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/stream/page_type.h"
#include "client/app/tasextract/tasextract.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/dialog.h"
#include "platform/win/message.h"

#include <cstdio>
#include <string_view>

namespace {

const char* const sample_source = "TasExtractDlg";
constexpr int sample_pages_table = 10052;
constexpr int sample_document_pages_key = 17;
// A data group whose options contain this text gets no grid row.
constexpr std::string_view no_extract = "no-extract";

// Begins with a blank because show_sample_form_found appends it to a finished sentence.
const char* const further_sentences = " Only Data that uses this form will qualify for extraction."
                                      " Please define what you want to extract in the grid below by"
                                      " choosing a cell and then the field to go in the cell.";

bool is_cold_page(char type)
{
    return type == 'C' || type == 'F' || type == 'M';
}

void remove_temporary(const std::string& path, bool temporary)
{
    if (!temporary)
        return;
    delete_temporary_copy(path);
}

// Closes the stream on each early return of the searches. unique_ptr does not call its deleter for
// null, so a failed fopen needs no special case.
struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using OpenStream = std::unique_ptr<std::FILE, StreamCloser>;

// Whether the form's first form type (when it has one) holds a data group or a top-level
// field.
bool form_has_fields(KelForm* form)
{
    FormType* type = nullptr;
    // A form without a form type counts as having no fields, so the search goes on to the next
    // page.
    if (KelFormTypeGet(form, 0, type) != 0 || !type)
        return false;
    int groups = 0;
    int fields = 0;
    KelDataGroupCount(form, type, groups);
    // The null group asks for the fields that lie outside any data group.
    KelDataFieldCount(form, type, nullptr, fields);
    return groups > 0 || fields > 0;
}

// The wait cursor over a window for the life of the object.
class SampleSearchCursor {
public:
    explicit SampleSearchCursor(win::HWND window)
        : window_(window)
    {
        TasTimeoutCursor(window_, 1);
    }
    ~SampleSearchCursor() { TasTimeoutCursor(window_, 0); }
    // A copy would switch the wait cursor off a second time, while the first object is still in
    // use.
    SampleSearchCursor(const SampleSearchCursor&) = delete;
    SampleSearchCursor& operator=(const SampleSearchCursor&) = delete;

private:
    win::HWND window_;
};

// Position counts from 0, so the second of four elements shows 25%. A count of 0 shows 0% and
// avoids the division.
std::string search_progress(std::int32_t position, std::int32_t count)
{
    const float share = count > 0 ? static_cast<float>(position) / static_cast<float>(count) * 100.0f : 0.0f;
    char text[64];
    std::snprintf(text, sizeof text, "Searching form...\n\n%.0f%%", static_cast<double>(share));
    return text;
}

} // namespace

// Builds the one-element list that the sample search and PreviewSample walk. SvrListNextSelected
// returns selected elements, so the new element has to be selected as well as added. Each step
// runs only if the one before succeeded, and one message reports whichever failed.
bool CExtractFieldsDlg::work_list_of(const IDocument& document)
{
    IDocument element = document;
    ErrorWord error = api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &work_list_id, 0, 0, 0});
    // Set from the open alone, so it is right even when adding or selecting fails afterwards.
    work_list_open = error == 0;
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrListAdd, {work_list_id, &element});
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrListSelectAll, {work_list_id});
    if (error)
        TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
    return error == 0;
}

// As for a document, but the element also needs its file: SvrListPutFile gives the path to element
// 0, the one just added, before the list is selected.
bool CExtractFieldsDlg::work_list_of(const IFile& file)
{
    IFile element = file;
    std::string path(file.path.view());
    ErrorWord error = api_send(KelGetServerKel(), SvrListOpen, {LIST_FILES, &work_list_id, 0, -1, 0});
    work_list_open = error == 0;
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrListAdd, {work_list_id, &element});
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrListPutFile, {work_list_id, 0, &path});
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrListSelectAll, {work_list_id});
    if (error)
        TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
    return error == 0;
}

// Takes the first selected element, finds the sample form in it, opens that form on its data and
// builds the grid rows. With nothing usable selected or no sample form found, the dialog asks to
// close. If the sample's data or form cannot be opened, it reports this and stays open without a
// form and without rows. TRUE is returned in all cases.
win::BOOL CExtractFieldsDlg::OnInitDialog()
{
    // Cleared first, so that an early return leaves no form, stream or rows from before.
    form.reset();
    data_stream = nullptr;
    field_grid.clear();
    if (window)
        anchor_controls();

    std::int32_t position = 0;
    IDocument document;
    IFile file;
    bool document_case = false;
    if (list_type == LIST_DOCUMENTS || list_type == LIST_FILES) {
        const ErrorWord read = list_type == LIST_DOCUMENTS
            ? api_send(KelGetServerKel(), SvrListNextSelected, {list_id, &document, &position})
            : api_send(KelGetServerKel(), SvrListNextSelected, {list_id, &file, &position});
        if (read != 0) {
            win::MessageBox(box_owner(),
                "No documents or pages were selected.\nPlease select either a set of documents or pages.",
                "Information", win::MB_OK | win::MB_ICONINFORMATION);
            request_close();
            return win::TRUE;
        }
        // A selected file that carries a document id is handled as that document from here on;
        // only files without one take the file branch.
        document_case = list_type == LIST_DOCUMENTS || !file.docid.view().empty();
        if (list_type == LIST_FILES && document_case) {
            // Starts from an empty record, so only the id and sequence are taken over from the
            // file.
            document = IDocument {};
            document.docid = file.docid.view();
            document.docseq = file.docseq;
        }
    } else {
        win::MessageBox(box_owner(), "List type not supported!", "", win::MB_OK);
        request_close();
        return win::TRUE;
    }

    char type_letter = 0;
    std::string form_name;
    std::string form_group;
    if (document_case) {
        image_t page;
        // The work list has to be filled before the search walks it. Both calls show their own
        // message on failure, so none is added here.
        if (!work_list_of(document) || !FindSampleFormInDocuments(page)) {
            request_close();
            return win::TRUE;
        }
        char temporary = 0;
        if (ErrorWord error = api_send(KelGetServerKel(), SvrGetPageFile, {&page, &data_path, &temporary})) {
            TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
            return win::TRUE;
        }
        // Recorded before the first failure path that calls release_sample_data.
        data_is_temporary = temporary != 0;
        std::string version(page.image_volume.view());
        if (ErrorWord error = api_send(KelGetServerKel(), SvrLocalizeForm,
                {page.image_formid, 1, &version, &form_name, &form_group})) {
            release_sample_data();
            TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
            return win::TRUE;
        }
        // ExtractDocument compares each page with this id, so only data on the same form is
        // extracted.
        sample_form_id = page.image_formid;
        type_letter = page.image_type;
    } else {
        IFile found;
        if (!work_list_of(file) || !FindSampleFormInFiles(found)) {
            request_close();
            return win::TRUE;
        }
        data_path = std::string(found.path.view());
        // A file element carries its form's group and name itself, so SvrLocalizeForm is not
        // needed here.
        form_group = std::string(found.form_group.view());
        form_name = std::string(found.form_name.view());
        data_is_temporary = false;
        type_letter = found.page_type;
    }

    // This stream stays open after the method returns, because the form is positioned on it; the
    // streams of the search live only as long as one candidate.
    data_stream = std::fopen(data_path.c_str(), "rb");
    if (!data_stream) {
        release_sample_data();
        TasPromptErr(box_owner(), "", "Unable to open file '%s'.", data_path);
        return win::TRUE;
    }
    KelForm* opened = nullptr;
    ErrorWord error = KelFormOpen(&opened);
    // The member owns the form at once, so the failure path below can drop it with a reset. The
    // definition is then read before the seek into the data, and the first error skips the
    // remaining steps.
    form.reset(opened);
    if (error == 0)
        error = KelFormRead(form.get(), form_group, form_name);
    if (error == 0)
        error = KelFormSeek(form.get(), data_stream, 0);
    if (error) {
        // The form goes before the sample data, as the seek may already have tied it to
        // data_stream.
        form.reset();
        release_sample_data();
        TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
        return win::TRUE;
    }
    form->page_type = KelFormGetKelType(type_letter, form.get());

    // The grid's rows: the first form type's data groups, but those marked "no-extract".
    field_grid.reset();
    current_form_type = nullptr;
    // Only the first form type supplies rows, the same one that form_has_fields tested during the
    // search.
    if (KelFormTypeGet(form.get(), 0, current_form_type) == 0 && current_form_type) {
        int groups = 0;
        KelDataGroupCount(form.get(), current_form_type, groups);
        for (int i = 0; i < groups; ++i) {
            DataGroup* group = nullptr;
            if (KelDataGroupGet(form.get(), current_form_type, i, group) != 0 || !group)
                continue;
            // A plain substring test, so the mark may stand anywhere among the group's other
            // options.
            if (group->options.find(no_extract) == std::string::npos)
                field_grid.add_row(group->name);
        }
    }
    // Done last, when the form and the grid rows are in place. Without a window the model is built
    // all the same.
    if (window)
        start_window();
    return win::TRUE;
}

// Counts the user's own list, list_id, and not the work list. Zero is returned only after the
// message has been shown, so callers can simply give up.
std::int32_t CExtractFieldsDlg::selected_for_search()
{
    std::int32_t count = 0;
    // A failed request is treated as an empty selection.
    if (api_send(KelGetServerKel(), SvrListSelectedCount, {list_id, &count}) != 0)
        count = 0;
    if (count == 0) {
        win::MessageBox(box_owner(), "No documents selected.", "Warning", win::MB_OK | win::MB_ICONEXCLAMATION);
        return 0;
    }
    // Kept in the member as well as in the control, so the text is there without a window.
    documents_selected = std::to_string(count);
    if (window)
        win::SetDlgItemText(window, 1001, documents_selected);
    return count;
}

void CExtractFieldsDlg::report_no_sample_form()
{
    win::MessageBox(box_owner(),
        "No forms with defined fields were found.\nYou may want to use Extract Pages instead or reselect the documents.",
        "Information", win::MB_OK | win::MB_ICONINFORMATION);
}

// The caller supplies the start of the sentence, such as "Form 12" for a document page or the
// quoted form name for a file.
void CExtractFieldsDlg::show_sample_form_found(const std::string& form)
{
    message_area = form + " was the first form found in the selected documents, and is showing in the display window."
        + further_sentences;
    if (window)
        win::SetDlgItemText(window, 1002, message_area);
}

// Tries the COLD pages of the work list in order and takes the first whose form has fields,
// leaving its record in found_page. A page that cannot be fetched, opened or read ends the search
// with false; the next page is not tried. On success the document is also displayed.
bool CExtractFieldsDlg::FindSampleFormInDocuments(image_t& found_page)
{
    const std::int32_t count = selected_for_search();
    if (count == 0)
        return false;

    bool found = false;
    IDocument found_document;
    {
        // The inner block ends the wait cursor before the messages and the display that follow.
        SampleSearchCursor busy(box_owner());
        IDocument document;
        for (std::int32_t position = 0;
             !found && api_send(KelGetServerKel(), SvrListNextSelected, {work_list_id, &document, &position}) == 0;
             ++position) {
            // A cancel leaves found false, so the search ends like one that met no suitable form.
            if (IuCheckCancel(search_progress(position, count), 1) != 0)
                break;
            image_t page;
            page.image_docid = document.docid.view();
            page.image_docseq = document.docseq;
            for (ErrorWord walk = api_send(KelGetServerKel(), SvrRecFirst,
                     {sample_pages_table, &page, sample_document_pages_key, WireSlot()});
                 !found && walk == 0;
                 walk = api_send(KelGetServerKel(), SvrRecNext,
                     {sample_pages_table, &page, sample_document_pages_key, WireSlot()})) {
                if (!is_cold_page(page.image_type))
                    continue;
                // The fetch gets a copy, because SvrRecNext continues from page.
                image_t fetched = page;
                std::string path;
                char temporary = 0;
                if (ErrorWord error = api_send(KelGetServerKel(), SvrGetPageFile, {&fetched, &path, &temporary})) {
                    TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
                    return false;
                }
                const OpenStream stream(std::fopen(path.c_str(), "rb"));
                if (!stream) {
                    remove_temporary(path, temporary != 0);
                    TasPromptErr(box_owner(), "", "Unable to open file '%s'.", path);
                    return false;
                }
                std::string version(page.image_volume.view());
                std::string name;
                std::string group;
                // The request returns the name before the group, while KelFormRead takes the group
                // first; swapping them would still compile, as both are strings.
                if (ErrorWord error = api_send(
                        KelGetServerKel(), SvrLocalizeForm, {page.image_formid, 1, &version, &name, &group})) {
                    remove_temporary(path, temporary != 0);
                    TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
                    return false;
                }
                KelForm* opened = nullptr;
                ErrorWord error = KelFormOpen(&opened);
                // Declared after stream and so destroyed before it, while the stream the form was
                // positioned on is still open. Each page gets a form object of its own.
                const KelFormPtr candidate(opened);
                if (error == 0)
                    error = KelFormRead(candidate.get(), group, name);
                if (error == 0)
                    error = KelFormSeek(candidate.get(), stream.get(), 0);
                if (error) {
                    remove_temporary(path, temporary != 0);
                    TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
                    return false;
                }
                found = form_has_fields(candidate.get());
                remove_temporary(path, temporary != 0);
                if (found) {
                    // Copied at once: the loop's step runs SvrRecNext into page once more before
                    // found is tested, so page itself no longer holds the hit afterwards.
                    found_page = page;
                    found_document = document;
                }
            }
        }
    }
    if (!found) {
        report_no_sample_form();
        return false;
    }
    show_sample_form_found("Form " + std::to_string(found_page.image_formid));
    std::int16_t shown = -1;
    // The display is an extra. If this list cannot be opened, the sample form still counts as
    // found and the method returns true.
    if (api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &shown, 1, 0, 0}) == 0) {
        found_document.selected = 1;
        api_send(KelGetServerKel(), SvrListAdd, {shown, &found_document});
        IdisplayList(shown, 1, "Extract Fields Form");
        api_send(KelGetServerKel(), SvrListClose, {shown});
    }
    return true;
}

// The counterpart for files without a document. The form's group and name come from the list
// element and the path is opened directly, so there is no page to fetch and no temporary copy to
// remove. Errors end the search as they do for documents.
bool CExtractFieldsDlg::FindSampleFormInFiles(IFile& found_file)
{
    const std::int32_t count = selected_for_search();
    if (count == 0)
        return false;

    bool found = false;
    {
        SampleSearchCursor busy(box_owner());
        IFile file;
        for (std::int32_t position = 0;
             !found && api_send(KelGetServerKel(), SvrListNextSelected, {work_list_id, &file, &position}) == 0;
             ++position) {
            if (IuCheckCancel(search_progress(position, count), 1) != 0)
                break;
            if (!is_cold_page(file.page_type))
                continue;
            const std::string path(file.path.view());
            const OpenStream stream(std::fopen(path.c_str(), "rb"));
            if (!stream) {
                TasPromptErr(box_owner(), "", "Unable to open file '%s'.", path);
                return false;
            }
            KelForm* opened = nullptr;
            ErrorWord error = KelFormOpen(&opened);
            // Again declared after the stream, so that the form is gone before the stream closes.
            const KelFormPtr candidate(opened);
            if (error == 0)
                error = KelFormRead(candidate.get(), file.form_group.view(), file.form_name.view());
            if (error == 0)
                error = KelFormSeek(candidate.get(), stream.get(), 0);
            if (error) {
                TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
                return false;
            }
            found = form_has_fields(candidate.get());
            if (found)
                found_file = file;
        }
    }
    if (!found) {
        report_no_sample_form();
        return false;
    }
    show_sample_form_found("Form '" + std::string(found_file.form_name.view()) + "'");
    // Takes found_file by reference and may change its path, which OnInitDialog then uses as
    // data_path.
    ShowSampleFile(found_file);
    return true;
}

// Hands the file to the parent window in a list made just for this. A failure here does not undo
// the search result, since nothing is returned.
void CExtractFieldsDlg::ShowSampleFile(IFile& file)
{
    std::int16_t shown = -1;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListOpen, {LIST_FILES, &shown, 0, -1, 0})) {
        TasErr(box_owner(), sample_source, __LINE__, nullptr, error);
        return;
    }
    std::string path(file.path.view());
    IFile element = file;
    if (api_send(KelGetServerKel(), SvrListAdd, {shown, &element}) == 0
        && api_send(KelGetServerKel(), SvrListPutFile, {shown, 0, &path}) == 0)
        win::SendMessage(parent, WM_TASEXTRACT_SHOW_FILES, 0, static_cast<win::LPARAM>(shown));
    // The path variable was passed to SvrListPutFile by address, so whatever it holds now goes
    // back to the caller's record.
    file.path = path;
    api_send(KelGetServerKel(), SvrListClose, {shown});
}
