/*
 * Checks how the current printer is found, how its settings are kept, and how forms, dialogs and
 * forwarding calls read or change them. A case writes a printer catalogue, a call picks a printer
 * from it, and the resulting settings stay in state shared by the free functions until they are
 * reset. The getters translate those kept settings into their own codes, while the form setters
 * write to them only when the tiling is one by one. Because settings and tiling outlive a single
 * call, the fixture clears both around every case, and table loops also reset the settings between
 * rows. Dialog cases must queue the user's answers before the call that opens the dialog.
 */
#include "client/lib/taswcf/registries.h"
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "platform/print/print_ids.h"
#include "platform/print/tests/print_fixture.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/driver/test_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// A printer world with one file printer "Laser" as the default; extra lines go into its
// [Printer Laser] section.
class PrinterSettings : public testing::Test {
protected:
    PrinterSettings()
    {
        // Members are built before this body runs, so the world already exists when the shared
        // state is cleared.
        printer_settings_reset();
        print_tiling_reset();
    }
    ~PrinterSettings() override
    {
        // The destructor body runs before members are destroyed, so the shared state is dropped
        // while the world still stands and the next case starts without this one's printer.
        printer_settings_reset();
        print_tiling_reset();
    }
    void laser(const std::string& extra, bool is_default = true)
    {
        // The extra lines come last because they must fall into the [Printer Laser] section, and
        // they need their own line ends. With is_default false only the [windows] entry is left
        // out: the printer is still listed, but nothing names it as the default.
        world.system_catalogue(std::string(is_default ? "[windows]\ndevice=Laser,kelora,FILE:\n" : "")
            + "[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder=" + world.folder("laser")
            + "\nresolution=600\n" + extra);
    }
    static void untiled()
    {
        // One row by one column is the only tiling used here under which the form setters change
        // the kept settings.
        print_tiling().rows = 1;
        print_tiling().columns = 1;
    }

    PrintWorld world;
};

TEST_F(PrinterSettings, TypeCodeComesFromTheListedSettings)
{
    struct Case {
        const char* catalogue;
        const char* type;
    };
    // The code is built from parts: C appears only when the colour mode is color, L is in every
    // row, and the last letter is D for either kind of two-sided printing and S otherwise. So a
    // colour printer set to monochrome with sides=long gives LD, not CLD.
    const Case cases[] = {
        {"color=yes\nduplex=yes\ncolormode=color\nsides=long\n", "CLD"},
        {"color=yes\nduplex=yes\ncolormode=color\nsides=short\n", "CLD"},
        {"color=no\nduplex=no\n", "LS"},
        {"color=yes\nduplex=no\ncolormode=color\n", "CLS"},
        {"color=yes\nduplex=yes\ncolormode=monochrome\nsides=long\n", "LD"},
    };
    for (const Case& c : cases) {
        // Without the reset, the settings kept from the previous row would answer instead of the
        // catalogue written next.
        printer_settings_reset();
        laser(c.catalogue);
        std::string type;
        EXPECT_EQ(TasWinGetPrinterType(type), 1) << c.catalogue;
        EXPECT_EQ(type, c.type) << c.catalogue;
    }
}

TEST_F(PrinterSettings, OrientationAndPaperCodes)
{
    struct Case {
        const char* catalogue;
        int orientation;
        int paper;
    };
    // The answers are the functions' own codes, not DEVMODE values: portrait is 4, landscape is 3,
    // and each paper has a single bit, such as 0x10000 for letter. Rows without an orientation
    // line expect portrait.
    const Case cases[] = {
        {"orientation=portrait\npapersize=letter\n", 4, 0x10000},
        {"orientation=landscape\npapersize=legal\n", 3, 0x20000},
        {"papersize=executive\n", 4, 0x400000},
        {"papersize=a4\n", 4, 0x10},
        {"papersize=b5\n", 4, 0x2000},
    };
    for (const Case& c : cases) {
        printer_settings_reset();
        laser(c.catalogue);
        EXPECT_EQ(TasWinGetPrinterOrientation(), c.orientation) << c.catalogue;
        EXPECT_EQ(TasWinGetPrinterPaperSize(), c.paper) << c.catalogue;
    }
    // Codes the table does not know answer 0.
    kept_printer_settings()->dmOrientation = 0;
    kept_printer_settings()->dmPaperSize = 8; // A3
    EXPECT_EQ(TasWinGetPrinterOrientation(), 0);
    EXPECT_EQ(TasWinGetPrinterPaperSize(), 0);
}

TEST_F(PrinterSettings, FormSettersChangeTheKeptSettingsOfAnUntiledPrint)
{
    struct Case {
        const char* catalogue;
        int (*setter)(std::string_view);
        const char* value;
        // A pointer to member lets one loop check whichever DEVMODE field the row's setter is
        // meant to change.
        short win::DEVMODE::*field;
        short expected;
    };
    const char* duplex = "duplex=yes\n";
    const char* landscape_duplex = "duplex=yes\norientation=landscape\n";
    // Unknown words fall back instead of failing: "sideways" turns landscape into portrait, and
    // "tabloid" turns legal into letter. For duplex, "yes" depends on the orientation: it gives
    // DMDUP_VERTICAL on a portrait page and DMDUP_HORIZONTAL on a landscape one.
    const Case cases[] = {
        {"", set_printer_orientation, "landscape", &win::DEVMODE::dmOrientation, win::DMORIENT_LANDSCAPE},
        {"orientation=landscape\n", set_printer_orientation, "sideways", &win::DEVMODE::dmOrientation,
            win::DMORIENT_PORTRAIT},
        {"", set_printer_papersize, "b5", &win::DEVMODE::dmPaperSize, win::DMPAPER_B5},
        {"", set_printer_papersize, "a4", &win::DEVMODE::dmPaperSize, win::DMPAPER_A4},
        {"", set_printer_papersize, "legal", &win::DEVMODE::dmPaperSize, win::DMPAPER_LEGAL},
        {"papersize=legal\n", set_printer_papersize, "tabloid", &win::DEVMODE::dmPaperSize, win::DMPAPER_LETTER},
        {landscape_duplex, set_printer_duplex, "yes", &win::DEVMODE::dmDuplex, win::DMDUP_HORIZONTAL},
        {duplex, set_printer_duplex, "yes", &win::DEVMODE::dmDuplex, win::DMDUP_VERTICAL},
        {duplex, set_printer_duplex, "reverse_short", &win::DEVMODE::dmDuplex, win::DMDUP_HORIZONTAL},
        {duplex, set_printer_duplex, "long", &win::DEVMODE::dmDuplex, win::DMDUP_VERTICAL},
        {"duplex=yes\nsides=long\n", set_printer_duplex, "no", &win::DEVMODE::dmDuplex, win::DMDUP_SIMPLEX},
        // A printer that cannot print both sides keeps its settings.
        {"duplex=no\n", set_printer_duplex, "short", &win::DEVMODE::dmDuplex, win::DMDUP_SIMPLEX},
    };
    untiled();
    for (const Case& c : cases) {
        printer_settings_reset();
        laser(c.catalogue);
        EXPECT_EQ(c.setter(c.value), 1) << c.catalogue << c.value;
        // The fatal form of the check ends the case here, since the next line dereferences the
        // pointer.
        ASSERT_NE(kept_printer_settings(), nullptr);
        EXPECT_EQ(kept_printer_settings()->*c.field, c.expected) << c.catalogue << c.value;
    }
}

TEST_F(PrinterSettings, FormSettersLeaveTiledAndUnprintedSettingsAlone)
{
    laser("duplex=yes\n");
    std::string name;
    // Asking for the name makes the default printer current and fills the kept settings, which the
    // next line copies.
    ASSERT_EQ(TasWinGetPrinterName(name), 1);
    const win::DEVMODE before = *kept_printer_settings();
    // Both counts must be 1 for a change to happen: 1 by 2 is still tiled, and 0 by 0 stands for
    // nothing printed yet. The setters report 1 in these cases although they leave the settings as
    // they were.
    const std::pair<int, int> tilings[] = {{0, 0}, {2, 2}, {1, 2}};
    for (const auto& [rows, columns] : tilings) {
        print_tiling().rows = rows;
        print_tiling().columns = columns;
        EXPECT_EQ(set_printer_orientation("landscape"), 1);
        EXPECT_EQ(set_printer_papersize("legal"), 1);
        EXPECT_EQ(set_printer_duplex("short"), 1);
        EXPECT_EQ(kept_printer_settings()->dmOrientation, before.dmOrientation);
        EXPECT_EQ(kept_printer_settings()->dmPaperSize, before.dmPaperSize);
        EXPECT_EQ(kept_printer_settings()->dmDuplex, before.dmDuplex);
    }
}

TEST_F(PrinterSettings, WithoutDefaultPrinterThereIsNone)
{
    laser("", false);
    // Starts with text so that the check below proves the failing call clears the output.
    std::string name = "stale";
    EXPECT_EQ(TasWinGetPrinterName(name), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(create_printer_dc(), nullptr);
    EXPECT_EQ(TasWinGetPrinterOrientation(), 0);
    untiled();
    EXPECT_EQ(set_printer_orientation("landscape"), 0);
    // The 7s show that both outputs are written even when there is no printer.
    int can = 7, asks = 7;
    get_duplex_info(&can, &asks);
    EXPECT_EQ(can, 0);
    EXPECT_EQ(asks, 0);
}

TEST_F(PrinterSettings, SetPrinterNameFindsDriverAndPort)
{
    // No [windows] default is given, so the printer can only become current through the name
    // passed in.
    world.system_catalogue("[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\nfolder="
        + world.folder("laser") + "\nduplex=yes\nsides=short\n");
    // A printer of the user's catalogue is reached through the mapping of [Devices].
    world.user_catalogue("[Devices]\nDesk=kelora,LPT2:\n[Printer Desk]\nkind=file\nfolder=" + world.folder("desk") + "\n");
    EXPECT_EQ(TasWinSetPrinterName("Laser"), 1);
    EXPECT_EQ(cur_printer_name(), "Laser,kelora,FILE:");
    int can = 0, asks = 0;
    get_duplex_info(&can, &asks);
    EXPECT_EQ(can, 1);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(TasWinSetPrinterName("Desk"), 1);
    EXPECT_EQ(cur_printer_name(), "Desk,kelora,LPT2:");
    std::string name;
    EXPECT_EQ(TasWinGetPrinterName(name), 1);
    EXPECT_EQ(name, "Desk");
    // A name that cannot be found returns 0 and leaves the earlier choice in place.
    EXPECT_EQ(TasWinSetPrinterName("Nowhere"), 0);
    EXPECT_EQ(cur_printer_name(), "Desk,kelora,LPT2:");
}

TEST_F(PrinterSettings, PrinterOnlyInTheListIsKeptAsABareName)
{
    // With Devices=none the [Devices] lookup no longer reaches the user's catalogue, so Desk is
    // found only by listing the printers. That match ignores case and keeps the name as the caller
    // spelled it, "desk", with no driver or port.
    world.system_catalogue("[IniFileMapping]\nDevices=none\n[Devices]\nLaser=kelora,FILE:\n[Printer Laser]\nkind=file\n"
                           "folder="
        + world.folder("laser") + "\n");
    world.user_catalogue("[Devices]\nDesk=kelora,LPT2:\n[Printer Desk]\nkind=file\nfolder=" + world.folder("desk") + "\n");
    EXPECT_EQ(TasWinSetPrinterName("desk"), 1);
    EXPECT_EQ(cur_printer_name(), "desk");
    const PrinterNameParts parts = parse_printer_name(cur_printer_name());
    EXPECT_EQ(parts.device, "desk");
    EXPECT_EQ(parts.driver, "");
    EXPECT_EQ(parts.port, "");
    // The device name alone is enough to open a context, which the caller must delete.
    win::HDC dc = create_printer_dc();
    EXPECT_NE(dc, nullptr);
    win::DeleteDC(dc);
}

TEST_F(PrinterSettings, DebugTracesAnUnknownPrinter)
{
    ScopedProcessEnv debug("DEBUG", "");
    laser("");
    EXPECT_EQ(TasWinSetPrinterName("Ghost"), 0);
    const std::string log = world.log();
    // The traces follow the failed search: the profile lookup finds no data, the listed printers
    // are gone through counting from 0, and the call then gives up. Each line is looked for
    // separately, so their order is not checked.
    EXPECT_THAT(log, testing::HasSubstr("Taswimag: Failed in GetProfileString for printer[Ghost] data[]"));
    EXPECT_THAT(log, testing::HasSubstr("Taswimag: EnumPrinters Printer 0 [Laser]"));
    EXPECT_THAT(log, testing::HasSubstr("Taswimag: does_windows_printer_exist cannot find printer[Ghost]"));
    EXPECT_THAT(log, testing::HasSubstr("Taswimag: Empty printer data, TasWinSetPrinterName returns 0"));
}

TEST_F(PrinterSettings, NoTracesWithoutDebug)
{
    laser("");
    EXPECT_EQ(TasWinSetPrinterName("Ghost"), 0);
    EXPECT_THAT(world.log(), testing::Not(testing::HasSubstr("Taswimag:")));
}

TEST_F(PrinterSettings, ForwardsReachTheSettingsAfterInit)
{
    laser("orientation=landscape\n");
    registries_reset();
    // The Iwinprt calls are forwards that reach the printer functions once this has run; the
    // registries are emptied first so that earlier registrations cannot answer for them.
    TasWinPrintInit();
    std::string name;
    EXPECT_EQ(IwinprtGetPrinterName(name), 1);
    EXPECT_EQ(name, "Laser");
    EXPECT_EQ(IwinprtGetPrinterOrientation(), 3);
    EXPECT_EQ(IwinprtSetPrinterName("Laser"), 1);
    TasWinPrintFree();
    // Freeing also drops the kept settings, so the pointer is null again.
    EXPECT_EQ(kept_printer_settings(), nullptr);
    registries_reset();
}

TEST_F(PrinterSettings, SetUpDialogChoiceBecomesTheCurrentPrinter)
{
    world.system_catalogue("[windows]\ndevice=Laser,kelora,FILE:\n[Devices]\nLaser=kelora,FILE:\nDesk=kelora,LPT2:\n"
                           "[Printer Laser]\nkind=file\nfolder="
        + world.folder("laser") + "\n[Printer Desk]\nkind=file\nfolder=" + world.folder("desk")
        + "\norientation=landscape\n");
    win::TestDriver ui;
    std::string offered;
    // The handler runs inside TasWinPrinterSetup. It records the device the dialog was offered,
    // then puts another in its place and returns true to confirm.
    ui.answer_print_dialog([&](win::PRINTDLG& request) {
        offered = request.device;
        request.device = "Desk";
        return true;
    });
    EXPECT_EQ(TasWinPrinterSetup(nullptr), 1);
    EXPECT_EQ(offered, "Laser") << "the dialog starts from the current printer";
    EXPECT_EQ(cur_printer_name(), "Desk,kelora,LPT2:");
    EXPECT_EQ(TasWinGetPrinterOrientation(), 3) << "the chosen printer starts from its own settings";
    // Returning false cancels the dialog: the call gives 0 and Desk remains current.
    ui.answer_print_dialog([](win::PRINTDLG&) { return false; });
    EXPECT_EQ(TasWinPrinterSetup(nullptr), 0);
    EXPECT_EQ(cur_printer_name(), "Desk,kelora,LPT2:");
}

TEST_F(PrinterSettings, PropertiesDialogEditsTheKeptSettingsOnlyWhenConfirmed)
{
    laser("papersize=letter\n");
    win::TestDriver ui;
    // Cancel: 0, the settings stay.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_PRINTER_PROPERTIES");
        EXPECT_EQ(ui.text(dialog, IDC_PROPS_PRINTER), "Laser");
        ui.click(dialog, IDC_PROPS_LANDSCAPE);
        ui.click(dialog, win::IDCANCEL);
    });
    EXPECT_EQ(TasWinPrinterProperties(nullptr), 0);
    EXPECT_EQ(TasWinGetPrinterOrientation(), 4);
    // OK: 1, and the kept settings are what the dialog ended with.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_PRINTER_PROPERTIES");
        // Portrait is still checked on reopening, so the landscape click before the cancel left no
        // mark.
        EXPECT_TRUE(ui.checked(dialog, IDC_PROPS_PORTRAIT));
        ui.click(dialog, IDC_PROPS_LANDSCAPE);
        ui.pick(dialog, IDC_PROPS_PAPER, "Legal");
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(TasWinPrinterProperties(nullptr), 1);
    EXPECT_EQ(TasWinGetPrinterOrientation(), 3);
    EXPECT_EQ(TasWinGetPrinterPaperSize(), 0x20000);
    // The dialog opens on the kept settings, not the printer's defaults.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_PRINTER_PROPERTIES");
        EXPECT_TRUE(ui.checked(dialog, IDC_PROPS_LANDSCAPE));
        ui.click(dialog, win::IDOK);
    });
    EXPECT_EQ(TasWinPrinterProperties(nullptr), 1);
    EXPECT_EQ(TasWinGetPrinterOrientation(), 3);
    // No steps left means that each queued script found its dialog and ran.
    EXPECT_EQ(ui.steps_left(), 0u);

    // Without a printer there is nothing to edit: 0, and no dialog.
    printer_settings_reset();
    laser("", false);
    EXPECT_EQ(TasWinPrinterProperties(nullptr), 0);
}

TEST(PrinterName, PartsSplitAtCommas)
{
    struct Case {
        const char* name;
        const char* device;
        const char* driver;
        const char* port;
    };
    // Missing parts come out as empty strings, so a bare name is all device, and ",," yields three
    // empty parts rather than an error.
    const Case cases[] = {
        {"Laser,kelora,FILE:", "Laser", "kelora", "FILE:"},
        {"Laser", "Laser", "", ""},
        {"Laser,kelora", "Laser", "kelora", ""},
        {"", "", "", ""},
        {",,", "", "", ""},
    };
    for (const Case& c : cases) {
        const PrinterNameParts parts = parse_printer_name(c.name);
        EXPECT_EQ(parts.device, c.device) << c.name;
        EXPECT_EQ(parts.driver, c.driver) << c.name;
        EXPECT_EQ(parts.port, c.port) << c.name;
    }
}

} // namespace
