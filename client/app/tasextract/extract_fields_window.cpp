// The extract-fields dialog's window: the resizable layout, the grid control over the field
// grid, the commands (Preview Sample, Browse, Save As, Delete, Extract, Help), the Field
// and Scheme boxes, and TasExtractFields, the library's one export.
#include "client/app/tasextract/extract_fields_dlg.h"

#include "api/core/requests/api_send.h"
#include "client/app/tasextract/extract_fields_ids.h"
#include "client/app/tasextract/tasextract.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/schemes.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/grid.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "tasextract.rc.h"

#include <string_view>

using namespace std::string_literals;

namespace {

const char* const window_source = "TasExtractDlg";
const char* const scheme_prefix = "xfld";
constexpr int scheme_version = 1;
constexpr int scheme_name_size = 256;
constexpr int browse_name_size = 260;

// One entry of the table that anchor_controls hands to the layout: a control and the anchors of
// its two corners.
struct Anchoring {
    int control;
    win::Anchor top_left;
    win::Anchor bottom_right;
};

// Where each control stays when the dialog is resized (the "Field:" label stays in place).
const Anchoring anchoring[] = {
    {IDC_XF_COUNT_LABEL, win::ANCHOR_TOP_RIGHT, win::ANCHOR_NONE},
    {IDC_XF_COUNT, win::ANCHOR_TOP_RIGHT, win::ANCHOR_NONE},
    {IDC_XF_TOP_LINE, win::ANCHOR_TOP_LEFT, win::ANCHOR_TOP_RIGHT},
    {IDC_XF_MESSAGE, win::ANCHOR_TOP_LEFT, win::ANCHOR_TOP_RIGHT},
    {IDC_XF_FIELD, win::ANCHOR_TOP_LEFT, win::ANCHOR_TOP_RIGHT},
    {IDC_XF_GRID, win::ANCHOR_TOP_LEFT, win::ANCHOR_BOTTOM_RIGHT},
    {IDC_XF_FORMAT_GROUP, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_BOTTOM_RIGHT},
    {IDC_XF_CSV, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_NONE},
    {IDC_XF_FIXED, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_NONE},
    {IDC_XF_PREVIEW, win::ANCHOR_BOTTOM_RIGHT, win::ANCHOR_NONE},
    {IDC_XF_FILE_LABEL, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_NONE},
    {IDC_XF_FILE_NAME, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_BOTTOM_RIGHT},
    {IDC_XF_BROWSE, win::ANCHOR_BOTTOM_RIGHT, win::ANCHOR_NONE},
    {IDC_XF_SHOW_RESULT, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_NONE},
    {IDC_XF_SCHEME_LINE, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_BOTTOM_RIGHT},
    {IDC_XF_SCHEME_LABEL, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_NONE},
    {IDC_XF_SCHEME, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_BOTTOM_RIGHT},
    {IDC_XF_SAVE_AS, win::ANCHOR_BOTTOM_RIGHT, win::ANCHOR_NONE},
    {IDC_XF_DELETE, win::ANCHOR_BOTTOM_RIGHT, win::ANCHOR_NONE},
    {IDC_XF_BUTTON_LINE, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_BOTTOM_RIGHT},
    {win::IDOK, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_NONE},
    {win::IDCANCEL, win::ANCHOR_BOTTOM_LEFT, win::ANCHOR_NONE},
    {IDC_XF_HELP, win::ANCHOR_BOTTOM_RIGHT, win::ANCHOR_NONE},
};

// The dialog object arrives as the lParam of WM_INITDIALOG and is kept in the window's DWLP_USER
// slot, where later messages find it. A message that comes before WM_INITDIALOG finds no object
// there and is answered with FALSE.
win::INT_PTR extract_fields_procedure(win::HWND dialog, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    if (message == win::WM_INITDIALOG) {
        win::SetWindowLongPtr(dialog, win::DWLP_USER, lParam);
        // Must be set before handle_message runs, since OnCreate and the rest of the start-up work
        // on this window.
        if (auto* self = win::from_lparam<CExtractFieldsDlg>(lParam))
            self->window = dialog;
    }
    auto* self = win::from_lparam<CExtractFieldsDlg>(win::GetWindowLongPtr(dialog, win::DWLP_USER));
    return self ? self->handle_message(message, wParam, lParam) : win::FALSE;
}

} // namespace

// Returns -1 when the list's type can't be read, and no window is opened then; otherwise the
// result of the dialog box. The call is modal, so the object on the stack outlives the window that
// points to it.
int TasExtractFields(win::HWND owner, std::int16_t list)
{
    CExtractFieldsDlg dialog(owner, list);
    if (dialog.list_type_error) {
        TasErr(nullptr, window_source, __LINE__, nullptr, dialog.list_type_error);
        return -1;
    }
    return static_cast<int>(win::DialogBoxParam(
        &tasextract_resources, IDD_EXTRACT_FIELDS, owner, extract_fields_procedure, win::to_lparam(&dialog)));
}

win::INT_PTR CExtractFieldsDlg::handle_message(win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    win::LRESULT answer = 0;
    // The layout sees each message first. What it handles goes no further, and its answer is
    // stored in DWLP_MSGRESULT because a dialog procedure's own return value mainly tells whether
    // the message was handled.
    if (layout.handle(message, wParam, lParam, answer)) {
        win::SetWindowLongPtr(window, win::DWLP_MSGRESULT, answer);
        return win::TRUE;
    }
    switch (message) {
    case win::WM_INITDIALOG:
        OnCreate();
        return OnInitDialog();
    case win::WM_DESTROY:
        // OnDestroy sets window to null, so nothing after it in this case may use the window.
        OnDestroy();
        return win::FALSE;
    case win::WM_NOTIFY: {
        const auto* cell = win::from_lparam<win::NMGRIDCELL>(lParam);
        // Other controls and other grid notifications are left unhandled; a new selection refills
        // the Field box for the cell it names.
        if (cell && cell->hdr.idFrom == IDC_XF_GRID && cell->hdr.code == win::GRIDN_SELCHANGED) {
            FillFieldList(cell->iRow, cell->iColumn);
            return win::TRUE;
        }
        return win::FALSE;
    }
    case win::WM_COMMAND:
        break;
    default:
        return win::FALSE;
    }
    // WM_COMMAND packs the control's number into the low word of wParam and the notification code
    // into the high word.
    const int control = win::LOWORD(wParam);
    const win::UINT code = win::HIWORD(wParam);
    switch (control) {
    case IDC_XF_PREVIEW:
        OnPreview();
        return win::TRUE;
    case IDC_XF_BROWSE:
        OnBrowse();
        return win::TRUE;
    case IDC_XF_SAVE_AS:
        OnSaveScheme();
        return win::TRUE;
    case IDC_XF_DELETE:
        OnDeleteScheme();
        return win::TRUE;
    case win::IDOK:
        OnExtract();
        return win::TRUE;
    case win::IDCANCEL:
        win::EndDialog(window, win::IDCANCEL);
        return win::TRUE;
    case IDC_XF_HELP:
        TasShowHelp(window, "EXTRFLDS", nullptr);
        return win::TRUE;
    case IDC_XF_FIELD:
        // A combo box also reports things such as focus and drop-down changes; those count as
        // handled but change nothing.
        if (code == win::CBN_SELCHANGE)
            OnFieldChosen();
        return win::TRUE;
    case IDC_XF_SCHEME:
        if (code == win::CBN_SELCHANGE)
            OnSchemeChosen();
        return win::TRUE;
    case IDC_XF_FILE_NAME:
        if (code == win::EN_CHANGE)
            OnFileNameChanged();
        return win::TRUE;
    default:
        return win::FALSE;
    }
}

void CExtractFieldsDlg::OnCreate()
{
    layout.create(window);
}

void CExtractFieldsDlg::anchor_controls()
{
    // The layout is started before the controls are anchored to it.
    layout.start();
    for (const Anchoring& each : anchoring)
        layout.anchor(each.control, each.top_left, each.bottom_right);
}

// Copies the whole model into the control, headings included. Row 0 and column 0 are fixed, so the
// data cells begin at 1, 1. Sizing comes last, when the texts are in place.
void CExtractFieldsDlg::show_grid()
{
    const win::HWND grid = win::GetDlgItem(window, IDC_XF_GRID);
    win::Grid_SetSize(grid, field_grid.row_count(), FieldGrid::column_count);
    win::Grid_SetFixed(grid, 1, 1);
    for (int row = 0; row < field_grid.row_count(); ++row)
        for (int column = 0; column < FieldGrid::column_count; ++column) {
            win::Grid_SetText(grid, row, column, field_grid.cell(row, column).text);
            win::Grid_SetData(grid, row, column, field_grid.cell(row, column).reference);
        }
    for (int column = 1; column < FieldGrid::column_count; ++column) {
        win::Grid_SetFormat(grid, 0, column, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE);
        win::Grid_AutoSizeColumn(grid, column);
    }
    win::Grid_AutoSize(grid);
}

// The grid has to be filled before the focus cell is set, and the focus set before
// FillFieldList(-1, -1), which asks the grid for it.
void CExtractFieldsDlg::start_window()
{
    show_grid();
    win::Grid_SetFocusCell(win::GetDlgItem(window, IDC_XF_GRID), 1, 1);
    FillFieldList(-1, -1);
    ClearFieldGrid(true);
    win::CheckRadioButton(window, IDC_XF_CSV, IDC_XF_FIXED, IDC_XF_CSV);
    const win::HWND schemes = win::GetDlgItem(window, IDC_XF_SCHEME);
    // The empty entry stands for no scheme; OnDeleteScheme counts on it when it looks for schemes
    // that are left.
    win::ComboBox_AddString(schemes, "");
    // Asks for the names by number from 0 until TasGetScheme gives none.
    for (int i = 0; const std::optional<std::string> name = TasGetScheme(scheme_prefix, i); ++i)
        win::ComboBox_AddString(schemes, *name);
}

// Gives up the server list, the form and the sample data as soon as the window goes; the
// destructor repeats these steps and finds nothing left. The window is set to null last, because
// ClearFieldGrid still writes to the grid control through it.
void CExtractFieldsDlg::OnDestroy()
{
    release_work_list();
    form.reset();
    release_sample_data();
    ClearFieldGrid(true);
    layout.destroy();
    window = nullptr;
}

void CExtractFieldsDlg::release_work_list()
{
    // The flag decides and not the id, as 0 can be a real list. Clearing it keeps a second call
    // from closing a list that has since been given the same id.
    if (work_list_open)
        api_send(KelGetServerKel(), SvrListClose, {work_list_id});
    work_list_open = false;
    work_list_id = 0;
}

void CExtractFieldsDlg::OnPreview()
{
    // Without a sample there is nothing to preview (list id 0 may be another list).
    if (work_list_open)
        PreviewSample();
}

void CExtractFieldsDlg::OnBrowse()
{
    win::OPENFILENAME request;
    request.hwndOwner = window;
    // The s suffix keeps the zero characters that separate the filter's parts; built from a plain
    // C string, the text would end at the first one.
    request.lpstrFilter = "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0CSV Files (*.csv)\0*.csv\0"s;
    // Filter numbers begin at 1: 3 is the CSV entry and 2 the text entry.
    request.nFilterIndex = IsCSV() ? 3 : 2;
    // Cut to 259 characters, which leaves room for the closing zero in a buffer of 260.
    request.lpstrFile = GetFileName().substr(0, browse_name_size - 1);
    request.nMaxFile = browse_name_size;
    request.lpstrTitle = "Browse...";
    request.lpstrDefExt = IsCSV() ? "csv" : "txt";
    request.Flags = win::OFN_HIDEREADONLY;
    if (win::GetSaveFileName(&request))
        win::SetDlgItemText(window, IDC_XF_FILE_NAME, request.lpstrFile);
}

void CExtractFieldsDlg::OnSaveScheme()
{
    const std::string current = win::GetDlgItemText(window, IDC_XF_SCHEME, scheme_name_size);
    std::optional<std::string> name = TasAsk(window, ask_text_limit, current.c_str(), nullptr, "Save this scheme as:");
    // An empty name is complained about and asked for again; no name at all ends the loop, and
    // nothing is saved.
    while (name && name->empty()) {
        TasPromptErr(window, nullptr, "You must enter a name\nto save this scheme.");
        name = TasAsk(window, ask_text_limit, current.c_str(), nullptr, "Save this scheme as:");
    }
    if (!name)
        return;
    std::unique_ptr<SchemeFile> scheme = TasOpenScheme(scheme_prefix, name->c_str(), "wb", scheme_version);
    if (!scheme) {
        TasPromptErr(window, nullptr, "Could not save scheme.");
        return;
    }
    SaveSchemeBody(*scheme);
    // The scheme is closed before the box is updated with its name.
    TasCloseScheme(scheme);
    TasUpdateSchemeBox(window, IDC_XF_SCHEME, name->c_str());
    win::EnableWindow(win::GetDlgItem(window, IDC_XF_DELETE), win::TRUE);
}

void CExtractFieldsDlg::OnDeleteScheme()
{
    const win::HWND box = win::GetDlgItem(window, IDC_XF_SCHEME);
    const std::string name = win::GetDlgItemText(window, IDC_XF_SCHEME, scheme_name_size);
    // An empty name is not asked about. The scheme goes only when the answer is 1.
    if (!name.empty()
        && TasConfirmYes(window, nullptr, "Are you sure you want to remove the\n\"%s\" scheme?", name) == 1) {
        // Here 0 means failure, unlike the api calls, where 0 means success. The entry leaves the
        // box only after the scheme itself was deleted.
        if (TasDeleteScheme(scheme_prefix, name.c_str()) == 0) {
            TasPromptErr(window, nullptr, "Error deleting scheme");
        } else {
            TasPromptInfo(window, nullptr, "Scheme deleted.");
            win::SendMessage(box, win::CB_DELETESTRING, static_cast<win::WPARAM>(win::SendMessage(box, win::CB_GETCURSEL)));
        }
    }
    // The empty entry counts too, so a count of 1 means that no scheme is left to delete.
    win::EnableWindow(win::GetDlgItem(window, IDC_XF_DELETE), win::SendMessage(box, win::CB_GETCOUNT) > 1);
}

void CExtractFieldsDlg::OnExtract()
{
    // With preview off, the show-result check decides whether the finished file is shown.
    RunExtraction(list_id, GetFileName(), false);
}

void CExtractFieldsDlg::OnFieldChosen()
{
    const win::HWND box = win::GetDlgItem(window, IDC_XF_FIELD);
    const auto index = static_cast<int>(win::SendMessage(box, win::CB_GETCURSEL));
    const win::HWND grid = win::GetDlgItem(window, IDC_XF_GRID);
    const int row = win::Grid_GetFocusRow(grid);
    const int column = win::Grid_GetFocusColumn(grid);
    // Leaves when the box has no selection or the focus is on a heading: fields go only into rows
    // from the background row down and columns from 1 up.
    if (index < 0 || row < FieldGrid::background_row || row >= field_grid.row_count() || column < 1
        || column >= FieldGrid::column_count)
        return;
    // Entry 0 is the empty text, and place_field takes that as clearing the cell.
    place_field(row, column, win::ComboBox_GetLBText(box, index));
    win::Grid_AutoSizeColumn(grid, column);
    win::InvalidateRect(grid, nullptr, win::TRUE);
}

void CExtractFieldsDlg::OnSchemeChosen()
{
    const std::string name = win::GetDlgItemText(window, IDC_XF_SCHEME, scheme_name_size);
    // Choosing the empty entry leaves the grid as it is and only disables Delete.
    if (!name.empty()) {
        std::unique_ptr<SchemeFile> scheme = TasOpenScheme(scheme_prefix, name.c_str(), "rb", scheme_version);
        if (!scheme) {
            TasPromptErr(window, nullptr, "Could not open scheme.");
            // Leaving here, before the grid is cleared, keeps the user's present fields when the
            // scheme can't be opened.
            return;
        }
        // LoadSchemeBody sets just the cells the scheme names, so fields from before would
        // otherwise be mixed in with them.
        ClearFieldGrid(true);
        LoadSchemeBody(*scheme);
        TasCloseScheme(scheme);
        // The focus cell may hold another reference now, so the Field box has to select again.
        FillFieldList(-1, -1);
    }
    win::EnableWindow(win::GetDlgItem(window, IDC_XF_DELETE), !name.empty());
}

void CExtractFieldsDlg::OnFileNameChanged()
{
    // IDOK is the Extract button, so an extraction can't be started from it while the file name is
    // empty.
    win::EnableWindow(win::GetDlgItem(window, win::IDOK), !GetFileName().empty());
}

bool CExtractFieldsDlg::IsCSV() const
{
    // While the window exists the button is what counts, and a user's click doesn't reach the csv
    // member. Without a window the answer is the value last given to SetCSV, or true if there was
    // none.
    return window ? win::IsDlgButtonChecked(window, IDC_XF_CSV) == win::BST_CHECKED : csv;
}

void CExtractFieldsDlg::SetCSV(bool on)
{
    csv = on;
    if (window)
        win::CheckRadioButton(window, IDC_XF_CSV, IDC_XF_FIXED, on ? IDC_XF_CSV : IDC_XF_FIXED);
}

bool CExtractFieldsDlg::IsShowResult() const
{
    return window ? win::IsDlgButtonChecked(window, IDC_XF_SHOW_RESULT) == win::BST_CHECKED : show_result;
}

void CExtractFieldsDlg::SetShowResult(bool on)
{
    // The member is kept beside the check box so that the setting can be given and read without a
    // window.
    show_result = on;
    if (window)
        win::CheckDlgButton(window, IDC_XF_SHOW_RESULT, on ? win::BST_CHECKED : win::BST_UNCHECKED);
}

std::string CExtractFieldsDlg::GetFileName() const
{
    // No member keeps the name, so without a window it is empty.
    return window ? win::GetDlgItemText(window, IDC_XF_FILE_NAME) : std::string();
}

void CExtractFieldsDlg::SetListId(std::int16_t list)
{
    list_id = list;
    // Reset before the request, so the former list's type isn't taken for the new one's if the
    // request fails. The work list, the sample form and the grid stay as they were.
    list_type = 0;
    list_type_error = api_send(KelGetServerKel(), SvrListGetType, {list_id, &list_type});
}
