// The "Format" dialog over the 296-byte record, through the window layer's test driver.
#include "outside/kelconv/kelconv.h"
#include "outside/kelconv/kelconv_ids.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"

#include <gtest/gtest.h>

using namespace win;

namespace {

// A record whose every byte is set, so that a byte the dialog should not touch shows.
ImageFormatOptions patterned_record()
{
    // The multiplier 7 is odd, so the values wrap at 256 without repeating inside a run of 256
    // bytes, and a shifted or overwritten byte differs from its neighbours. The fields set
    // afterwards hold values the dialog can show.
    ImageFormatOptions options;
    for (std::size_t i = 0; i < options.bytes.size(); ++i)
        options.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    set_format_field(options, format_combine, 0);
    set_format_combined_file(options, "pages");
    set_format_field(options, format_clipboard, 1);
    set_format_field(options, format_output, 0);
    set_format_field(options, format_ocr, 0);
    // Fills the four 32-bit numbers with 8, 9, 10 and 0; the first three differ so that a mixed-up
    // field is noticed.
    for (std::size_t i = 0; i < 4; ++i)
        set_format_field(
            options, format_numbers + 4 * i, i == 3 ? 0 : 8 + static_cast<std::int32_t>(i));
    return options;
}

class ImageFormatDialog : public testing::Test {
protected:
    ImageFormatDialog()
    {
        // The fixture is built anew for each test, so each gets its own owner window, destroyed
        // while the driver still exists.
        owner = CreateWindowEx(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
            nullptr, nullptr, nullptr);
    }
    ~ImageFormatDialog() override { DestroyWindow(owner); }
    TestDriver ui;
    HWND owner = nullptr;
};

} // namespace

TEST_F(ImageFormatDialog, ChoosingTiffWritesItsFormatAndKeepsTheRest)
{
    ImageFormatOptions options = patterned_record();
    const ImageFormatOptions before = options;
    // The steps are handed over before the call, because TasImageFormat returns only once the
    // dialog has been closed.
    ui.then([&] {
        HWND dialog = ui.dialog("DIALOG_IMAGE_FORMAT");
        EXPECT_FALSE(ui.visible(dialog, IDC_IF_COMBINE)) << "one page: no combining";
        EXPECT_FALSE(ui.visible(dialog, IDC_IF_NAME));
        EXPECT_TRUE(ui.visible(dialog, IDC_IF_OCR));
        EXPECT_TRUE(ui.visible(dialog, IDC_IF_CLIPBOARD));
        EXPECT_TRUE(ui.checked(dialog, IDC_IF_CLIPBOARD));
        EXPECT_TRUE(ui.checked(dialog, IDC_IF_JPEG));
        // The second of the numbers 8, 9, 10, 0.
        EXPECT_EQ(ui.text(dialog, IDC_IF_CLARITY), "9");
        ui.click(dialog, IDC_IF_TIFF);
        ui.click(dialog, IDOK);
    });
    EXPECT_EQ(TasImageFormat(owner, &options, 1, 4), IDOK);
    EXPECT_EQ(format_field(options, format_output), 5);
    // Checks the low byte at its absolute place as well, which fixes the record's layout
    // independently of the format_output constant.
    EXPECT_EQ(options.bytes[0x10C], 5);
    for (std::size_t i = 0; i < options.bytes.size(); ++i) {
        if (i < format_output || i >= format_output + 4) {
            ASSERT_EQ(options.bytes[i], before.bytes[i]) << "byte " << i;
        }
    }
}

TEST_F(ImageFormatDialog, CancelLeavesTheRecordAsItWas)
{
    ImageFormatOptions options = patterned_record();
    const ImageFormatOptions before = options;
    ui.then([&] {
        HWND dialog = ui.dialog("DIALOG_IMAGE_FORMAT");
        // Two edits are made first, so that cancelling has something to discard.
        ui.click(dialog, IDC_IF_PDF);
        ui.type(dialog, IDC_IF_SIZE, "3");
        ui.click(dialog, IDCANCEL);
    });
    EXPECT_EQ(TasImageFormat(owner, &options, 5, 2), IDCANCEL);
    EXPECT_EQ(options.bytes, before.bytes);
}

TEST_F(ImageFormatDialog, CombiningNumbersAndTheConvertFlag)
{
    ImageFormatOptions options = patterned_record();
    set_format_field(options, format_numbers + 12, -1); // what export keeps when nothing is stored
    const std::string long_name(300, 'n');
    ui.then([&] {
        HWND dialog = ui.dialog("DIALOG_IMAGE_FORMAT");
        EXPECT_TRUE(ui.visible(dialog, IDC_IF_COMBINE));
        EXPECT_FALSE(ui.enabled(dialog, IDC_IF_NAME));
        EXPECT_FALSE(ui.visible(dialog, IDC_IF_OCR)) << "export offers no OCR";
        EXPECT_FALSE(ui.visible(dialog, IDC_IF_CLIPBOARD));
        EXPECT_EQ(ui.text(dialog, IDC_IF_NUMBER4), "&Convert TIFF and JPEG pages");
        // The stored -1 shows as an unchecked box, and must come back as -1 and not 0 when the box
        // is not touched.
        EXPECT_FALSE(ui.checked(dialog, IDC_IF_NUMBER4));
        ui.click(dialog, IDC_IF_COMBINE);
        // The name field starts disabled, so the click's messages are worked off before text is
        // typed into it.
        ui.pump();
        ui.type(dialog, IDC_IF_NAME, "batch-7");
        ui.type(dialog, IDC_IF_SIZE, "12");
        ui.type(dialog, IDC_IF_QUALITY, "x"); // not a number: kept
        ui.click(dialog, IDOK);
    });
    EXPECT_EQ(TasImageFormat(owner, &options, 3, 2), IDOK);
    EXPECT_EQ(format_field(options, format_combine), 1);
    EXPECT_EQ(format_combined_file(options), "batch-7");
    // Size was typed, clarity was left at 9, the quality keeps 10 because x is no number, and the
    // untouched flag keeps its -1.
    EXPECT_EQ(format_conversion_numbers(options), (std::array<std::int32_t, 4> {12, 9, 10, -1}));
    EXPECT_EQ(format_field(options, format_clipboard), 1) << "not offered, not changed";

    // The convert flag set and cleared; the combined name is cut and always terminated.
    ui.then([&] {
        HWND dialog = ui.dialog("DIALOG_IMAGE_FORMAT");
        // One click on the box turns the stored -1 into 1.
        ui.click(dialog, IDC_IF_NUMBER4);
        ui.click(dialog, IDOK);
    });
    EXPECT_EQ(TasImageFormat(owner, &options, 3, 2), IDOK);
    EXPECT_EQ(format_conversion_numbers(options)[3], 1);
    // 300 characters are cut to 259, which leaves the last of the 260 bytes for the terminating
    // zero.
    set_format_combined_file(options, long_name);
    EXPECT_EQ(format_combined_file(options), std::string(259, 'n'));
    EXPECT_EQ(options.bytes[format_combined_name + 259], 0);
}
