// The image format record and its "Format" dialog.
#include "kelconv.rc.h"
#include "outside/kelconv/kelconv.h"
#include "outside/kelconv/kelconv_ids.h"
#include "platform/win/win.h"

#include <array>
#include <cstring>

using namespace win;

namespace {

// The name field runs from offset 4 up to 264, which is 0x108, where the clipboard field begins; a
// larger value here would make name writes spill into that field.
constexpr std::size_t combined_name_bytes = 260;

struct OutputChoice {
    int control;
    std::int32_t format;
};
// The value 1 has no button. A record holding it opens with all six clear, and read_controls keeps
// it until one of them is chosen.
constexpr std::array<OutputChoice, 6> output_choices {{
    {IDC_IF_JPEG, 0},
    {IDC_IF_TEXT, 2},
    {IDC_IF_PDF, 3},
    {IDC_IF_BITMAP, 4},
    {IDC_IF_TIFF, 5},
    {IDC_IF_MULTI_TIFF, 6},
}};

// Passed by address through the dialog's LPARAM, so it must outlive the dialog; TasImageFormat
// keeps it on its stack while DialogBoxParam runs. Its options pointer is the working copy, not
// the caller's record.
struct FormatRun {
    ImageFormatOptions* options;
    bool combining_offered;
    int mode;
};

void show_control(HWND dialog, int id, bool shown)
{
    ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE);
}

void fill_controls(HWND dialog, const FormatRun& run)
{
    const ImageFormatOptions& options = *run.options;
    for (const int id : {IDC_IF_COMBINE, IDC_IF_NAME_LABEL, IDC_IF_NAME})
        show_control(dialog, id, run.combining_offered);
    for (const int id : {IDC_IF_OCR, IDC_IF_CLIPBOARD})
        show_control(dialog, id, run.mode == 4);
    if (run.mode == 2)
        SetDlgItemText(dialog, IDC_IF_NUMBER4, "&Convert TIFF and JPEG pages");
    CheckDlgButton(dialog, IDC_IF_COMBINE,
        format_field(options, format_combine) ? BST_CHECKED : BST_UNCHECKED);
    // 259 is the field less its terminator, the same bound at which set_format_combined_file cuts.
    SendDlgItemMessage(dialog, IDC_IF_NAME, EM_LIMITTEXT, combined_name_bytes - 1, 0);
    SetDlgItemText(dialog, IDC_IF_NAME, format_combined_file(options));
    // Sets the opening state of the name box; the IDC_IF_COMBINE case in ImageFormatProc keeps it
    // in step with later clicks.
    EnableWindow(GetDlgItem(dialog, IDC_IF_NAME), format_field(options, format_combine) != 0);
    CheckDlgButton(dialog, IDC_IF_CLIPBOARD,
        format_field(options, format_clipboard) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(
        dialog, IDC_IF_OCR, format_field(options, format_ocr) ? BST_CHECKED : BST_UNCHECKED);
    for (const OutputChoice& choice : output_choices)
        CheckDlgButton(dialog, choice.control,
            format_field(options, format_output) == choice.format ? BST_CHECKED : BST_UNCHECKED);
    const auto numbers = format_conversion_numbers(options);
    SetDlgItemInt(dialog, IDC_IF_SIZE, static_cast<UINT>(numbers[0]), TRUE);
    SetDlgItemInt(dialog, IDC_IF_CLARITY, static_cast<UINT>(numbers[1]), TRUE);
    SetDlgItemInt(dialog, IDC_IF_QUALITY, static_cast<UINT>(numbers[2]), TRUE);
    // The box shows only whether the number is above 0: 1 and 7 both check it, 0 and -1 both leave
    // it clear.
    CheckDlgButton(dialog, IDC_IF_NUMBER4, numbers[3] > 0 ? BST_CHECKED : BST_UNCHECKED);
}

bool checked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

// Writes back only what the dialog shows; every other byte of the record stays.
void read_controls(HWND dialog, const FormatRun& run)
{
    ImageFormatOptions& options = *run.options;
    if (run.combining_offered) {
        set_format_field(options, format_combine, checked(dialog, IDC_IF_COMBINE) ? 1 : 0);
        // The name is stored even when combining is unchecked, so it is there again when the
        // dialog is next opened on the record.
        set_format_combined_file(options, GetDlgItemText(dialog, IDC_IF_NAME));
    }
    if (run.mode == 4) {
        set_format_field(options, format_clipboard, checked(dialog, IDC_IF_CLIPBOARD) ? 1 : 0);
        set_format_field(options, format_ocr, checked(dialog, IDC_IF_OCR) ? 1 : 0);
    }
    for (const OutputChoice& choice : output_choices)
        if (checked(dialog, choice.control))
            set_format_field(options, format_output, choice.format);
    const std::pair<int, std::size_t> numbers[] = {{IDC_IF_SIZE, format_numbers},
        {IDC_IF_CLARITY, format_numbers + 4}, {IDC_IF_QUALITY, format_numbers + 8}};
    for (const auto& [id, offset] : numbers) {
        BOOL translated = FALSE;
        const auto value = static_cast<std::int32_t>(GetDlgItemInt(dialog, id, &translated, TRUE));
        // An empty or non-numeric box leaves the stored number alone. A negative entry is stored
        // as typed, and conversion_numbers later takes it as neutral.
        if (translated)
            set_format_field(options, offset, value);
    }
    const std::int32_t fourth = format_field(options, format_numbers + 12);
    // Writes only when the box no longer agrees with the stored sign, so an untouched 7 or -1
    // survives; a toggled box turns 7 into 0 and -1 into 1.
    if (checked(dialog, IDC_IF_NUMBER4) != (fourth > 0))
        set_format_field(options, format_numbers + 12, checked(dialog, IDC_IF_NUMBER4) ? 1 : 0);
}

INT_PTR ImageFormatProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Keeps the FormatRun pointer with the window, since WM_COMMAND messages don't carry it.
        SetWindowLongPtr(dialog, DWLP_USER, lParam);
        fill_controls(dialog, *reinterpret_cast<const FormatRun*>(lParam));
        return TRUE;
    }
    if (message != WM_COMMAND)
        return FALSE;
    const auto* run = reinterpret_cast<const FormatRun*>(GetWindowLongPtr(dialog, DWLP_USER));
    switch (LOWORD(wParam)) {
    case IDC_IF_COMBINE:
        EnableWindow(GetDlgItem(dialog, IDC_IF_NAME), checked(dialog, IDC_IF_COMBINE));
        return TRUE;
    case IDOK:
        read_controls(dialog, *run);
        EndDialog(dialog, IDOK);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by 24
// as an int would reach the sign bit. The bytes FE FF FF FF give 0xFFFFFFFE, read back as -2. The
// offset isn't checked: offset + 3 must stay below 296.
std::int32_t format_field(const ImageFormatOptions& options, std::size_t offset)
{
    const auto& b = options.bytes;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[offset])
        | static_cast<std::uint32_t>(b[offset + 1]) << 8
        | static_cast<std::uint32_t>(b[offset + 2]) << 16
        | static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

// Takes the same unchecked offsets as format_field. The last conversion number starts at 0x118 +
// 12 = 292 and fills bytes 292 to 295, the end of the record.
void set_format_field(ImageFormatOptions& options, std::size_t offset, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        options.bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string format_combined_file(const ImageFormatOptions& options)
{
    const char* name = reinterpret_cast<const char*>(options.bytes.data() + format_combined_name);
    // The bounded length stops at the field's end when a record arrives with no NUL among its 260
    // bytes.
    return std::string(name, ::strnlen(name, combined_name_bytes));
}

void set_format_combined_file(ImageFormatOptions& options, std::string_view name)
{
    std::uint8_t* field = options.bytes.data() + format_combined_name;
    // Clearing first removes the tail of a longer old name and supplies the terminator, as at most
    // 259 bytes are copied over it.
    std::memset(field, 0, combined_name_bytes);
    std::memcpy(field, name.data(), std::min(name.size(), combined_name_bytes - 1));
}

std::array<std::int32_t, 4> format_conversion_numbers(const ImageFormatOptions& options)
{
    return {format_field(options, format_numbers), format_field(options, format_numbers + 4),
        format_field(options, format_numbers + 8), format_field(options, format_numbers + 12)};
}

int TasImageFormat(HWND window, ImageFormatOptions* options, int count, int mode)
{
    if (!options)
        return IDCANCEL;
    // The dialog edits this copy, so the caller's record changes only in the assignment after
    // IDOK.
    ImageFormatOptions edited = *options;
    FormatRun run {&edited, count >= 2, mode};
    const INT_PTR answer = DialogBoxParam(&kelconv_resources, "DIALOG_IMAGE_FORMAT", window,
        ImageFormatProc, reinterpret_cast<LPARAM>(&run));
    // Every other answer counts as Cancel, including the -1 that DialogBoxParam gives when the
    // dialog cannot be created.
    if (answer != IDOK)
        return IDCANCEL;
    *options = edited;
    return IDOK;
}
