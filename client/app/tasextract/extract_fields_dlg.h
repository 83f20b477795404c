// The state and the work of the extract-fields dialog: at start-up the sample form (the COLD
// form of the first page of the user's first selected element whose form has fields) is
// loaded with real data attached and the grid gets a row per data group; the extraction
// then writes, for every selected element of a list, one text line per data group instance
// whose grid row holds fields, as CSV or fixed-length records.
//
//   CExtractFieldsDlg dialog(owner, list_id);     // reads the list's type
//   dialog.OnInitDialog();
//   dialog.field_grid.set_field(row, 1, "Detail.Lines.Item");
//   dialog.RunExtraction(list_id, "/home/ann/items.csv", false);
//
// Messages and questions are boxes of the dialog's window (of the owner until the window
// exists); error reports name the source "TasExtractDlg".
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/static_records.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/model/kel_form.h"
#include "client/app/tasextract/field_grid.h"
#include "client/lib/taswcf/schemes.h"
#include "platform/win/resizable.h"
#include "platform/win/types.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CExtractFieldsDlg {
public:
    // Reads the list's type (SvrListGetType); list_type_error holds a failure.
    CExtractFieldsDlg(win::HWND parent, std::int16_t list);
    // Closes the work list and the form object, closes the data stream and removes the
    // sample data file when it is a temporary copy.
    ~CExtractFieldsDlg();
    CExtractFieldsDlg(const CExtractFieldsDlg&) = delete;
    CExtractFieldsDlg& operator=(const CExtractFieldsDlg&) = delete;

    // Start-up: the first selected element, the work list, the sample form and its data, the
    // grid's rows. A failure either asks the dialog to close (close_requested) or leaves the
    // grid without rows. TRUE.
    win::BOOL OnInitDialog();
    bool FindSampleFormInDocuments(image_t& page);
    bool FindSampleFormInFiles(IFile& file);
    // Shows a local sample file: the owner gets WM_TASEXTRACT_SHOW_FILES with a one-element
    // file list, closed after the owner has handled the message.
    void ShowSampleFile(IFile& file);

    // Writes the output file for the selected elements of the list; with preview set shows
    // it afterwards, otherwise shows it when show_result is checked and reports the count.
    void RunExtraction(std::int16_t list, const std::string& output_path, bool preview);
    bool ExtractDocument(const IDocument& document, std::FILE* output, int& count);
    bool ExtractFile(const IFile& file, std::FILE* output, int& count);
    void ComputeColumnWidths();
    int LastUsedColumn(int row) const;
    void WriteFieldValue(std::FILE* output, int width, std::string& value, bool right_align, bool& started) const;
    void ShowExtractResult(const std::string& path);
    // The group lines of the data now attached to the form object: a line for each data
    // group instance (and the first page's start, "Background") whose row holds fields.
    void write_group_lines(std::FILE* output);
    // Preview Sample: the work list extracted into a temporary file ("preview" in KELTMP)
    // that is then shown. Without a temporary name the error is reported and nothing written.
    void PreviewSample();

    // The dialog's window (extract_fields_window.cpp): its message handling, the Field box
    // of a cell, the cells of a saved scheme and the scheme's body.
    win::INT_PTR handle_message(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // Fills the Field box for the cell (-1, -1: the focus cell): the fields the row's group
    // and its dotted ancestors offer, then the top-level fields, none marked "no-extract";
    // the cell's own reference selected, else the empty entry.
    void FillFieldList(int row, int column);
    // Whether the reference names a field of the group, of one of its dotted ancestors, or a
    // top-level field of the form type.
    bool IsFieldVisible(KelForm* form_object, FormType* form_type, const std::string& group, const std::string& reference);
    // The "xfld" body: the file name, the format and show-result checks and the cells of each
    // row; lines that name what the form does not offer are warned about and passed over.
    void LoadSchemeBody(SchemeFile& scheme);
    void SaveSchemeBody(SchemeFile& scheme);
    // Empties every data cell (with release, its reference goes too).
    void ClearFieldGrid(bool release);

    // The format controls (the dialog's buttons once the window exists).
    bool IsCSV() const;
    void SetCSV(bool on);
    bool IsFixedLength() const { return !IsCSV(); }
    void SetFixedLength(bool on) { SetCSV(!on); }
    bool IsShowResult() const;
    void SetShowResult(bool on);
    bool IsDocumentList() const { return list_type == LIST_DOCUMENTS; }
    bool IsFileList() const { return list_type == LIST_FILES; }
    // The output file's name as the dialog shows it.
    std::string GetFileName() const;
    // Another list: its type is read again.
    void SetListId(std::int16_t list);

    // The dialog's window once it exists (boxes then belong to it, and a start-up failure
    // closes it); the owner until then.
    win::HWND window = nullptr;
    win::HWND parent = nullptr;
    std::int16_t list_id = 0;
    std::int32_t list_type = 0;
    ErrorWord list_type_error = 0;
    std::int16_t work_list_id = 0;
    // Server list ids begin at 0: whether the work list is open is kept beside its id.
    bool work_list_open = false;
    KelFormPtr form;
    std::FILE* data_stream = nullptr;
    std::string data_path;
    bool data_is_temporary = false;
    std::int32_t sample_form_id = 0;
    FormType* current_form_type = nullptr;
    DataGroup* current_data_group = nullptr;
    DataField* current_data_field = nullptr;
    FieldGrid field_grid;
    std::array<std::int32_t, 26> column_widths {};
    // The texts of the "Documents Selected:" count (1001) and the message area (1002).
    std::string documents_selected;
    std::string message_area;
    // Set when a start-up failure closed the dialog.
    bool close_requested = false;
    win::ResizableLayout layout;

private:
    win::HWND box_owner() const { return window ? window : parent; }
    void request_close();
    void release_sample_data();
    // The field of a cell's reference in the current form type; null after the warning.
    DataField* resolve_field(const std::string& reference);
    bool work_list_of(const IDocument& document);
    // The search's share of the start-up: the user's selected count (0 after the warning),
    // the not-found message and the message area's sentences for the form found.
    std::int32_t selected_for_search();
    void report_no_sample_form();
    void show_sample_form_found(const std::string& form);
    bool work_list_of(const IFile& file);
    // The window's share of the start-up: the grid control, the focus cell, the Field box,
    // the format and the scheme box.
    void anchor_controls();
    void show_grid();
    void start_window();
    // A data cell gets the reference (empty: no field) in the model and in the grid control.
    void place_field(int row, int column, const std::string& reference);
    void release_work_list();
    // The handlers of the window's commands and notifications.
    void OnCreate();
    void OnDestroy();
    void OnPreview();
    void OnBrowse();
    void OnSaveScheme();
    void OnDeleteScheme();
    void OnExtract();
    void OnFieldChosen();
    void OnSchemeChosen();
    void OnFileNameChanged();
    void warn(const std::string& text) const;

    bool csv = true;
    bool show_result = false;
};
