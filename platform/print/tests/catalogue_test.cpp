/*
 * Checks the printer calls against small catalogues written as text: default printer, registry
 * view, printer lists, handles, settings and the two dialogs. A test sets up a PrintWorld, gives
 * it a catalogue where one is needed, and then calls the platform functions as a program would.
 * Dialog tests queue the user's actions on a TestDriver before the call that opens the dialog,
 * because that call does not return until the dialog is closed. The last tests cover entries the
 * catalogue must refuse and a world without CUPS printers.
 */
#include "platform/print/catalogue.h"
#include "platform/print/spooler.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"
#include "print_fixture.h"

#include "../print_ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace win;

namespace {

// Two printers chosen to differ: Laser is one-sided and monochrome at 600 dpi, Colour can do both
// sides and colour and has them switched on. Colour gives no paper, and the dialog test relies on
// it starting with Letter. There is no [IniFileMapping] section, so the built-in mapping applies.
const char* const office_catalogue = R"([windows]
device=Laser,kelora,FILE:
[Devices]
Laser=kelora,FILE:
Colour=kelora,FILE:
[Printer Laser]
kind=file
folder=/tmp
resolution=600
paper=8.5x11
printable=8x10.5
offset=0.25,0.25
duplex=no
color=no
[Printer Colour]
kind=file
folder=/tmp
resolution=300
duplex=yes
color=yes
sides=long
colormode=color
)";

TEST(Catalogue, DefaultPrinterComesBackAsDeviceDriverPort)
{
    PrintWorld world;
    std::string device;
    // Without a catalogue the lookup goes on to the CUPS default destination, so this also expects
    // that there is none.
    EXPECT_EQ(GetProfileString("windows", "device", "", device, 512), 0u);
    EXPECT_EQ(device, "");
    world.system_catalogue(office_catalogue);
    // The length without a terminator: 5 for "Laser", 6 for "kelora", 5 for "FILE:" and two commas
    // make 18.
    EXPECT_EQ(GetProfileString("windows", "device", "", device, 512), 18u);
    EXPECT_EQ(device, "Laser,kelora,FILE:");
    EXPECT_EQ(GetProfileString("Devices", "Colour", "", device, 256), 12u);
    EXPECT_EQ(device, "kelora,FILE:");
    // A size of 6 leaves room for 5 characters and the terminator, so the value is cut after
    // "Laser".
    GetProfileString("windows", "device", "", device, 6);
    EXPECT_EQ(device, "Laser");
}

// Follows the path a program takes to a user's own printers: read the mapping, split off the root,
// then read the [Devices] values below the key that remains.
TEST(Catalogue, UsersPrinterIsFoundThroughTheUserMapping)
{
    PrintWorld world;
    world.system_catalogue(office_catalogue);
    world.user_catalogue("[Devices]\nMine=kelora,FILE:\n[Printer Mine]\nfolder=/tmp\n");

    std::string mapping;
    ASSERT_EQ(RegQueryValueText(RegistryRoot::local_machine,
                  "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\win.ini", "Devices",
                  mapping, 1024),
        ERROR_SUCCESS);
    // The root prefix has to be there before the next line cuts the text at the first colon.
    ASSERT_EQ(mapping.substr(0, 4), "USR:");
    const std::string key = mapping.substr(mapping.find(':') + 1);

    std::string data;
    // GetProfileString reads the system catalogue alone, so a printer listed only for the user is
    // not found this way.
    EXPECT_EQ(GetProfileString("Devices", "Mine", "", data, 256), 0u);
    EXPECT_EQ(RegQueryValueText(RegistryRoot::current_user, key, "Mine", data, 256), ERROR_SUCCESS);
    EXPECT_EQ(data, "kelora,FILE:");
    // The same key answers from another file under each root: Mine is in the user's catalogue,
    // Laser in the system's.
    EXPECT_EQ(RegQueryValueText(RegistryRoot::local_machine, key, "Mine", data, 256), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueText(RegistryRoot::local_machine, key, "Laser", data, 256), ERROR_SUCCESS);
    // The value needs 13 characters with its terminator; a size of 5 is refused instead of giving
    // a cut value.
    EXPECT_EQ(RegQueryValueText(RegistryRoot::current_user, key, "Mine", data, 5), ERROR_MORE_DATA);

    std::vector<PRINTER_INFO_4> printers;
    ASSERT_TRUE(EnumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, printers));
    ASSERT_EQ(printers.size(), 3u);
    // The list holds the system's printers first, in the order of the catalogue, and then the
    // user's.
    EXPECT_EQ(printers[2].pPrinterName, "Mine");
}

TEST(Catalogue, PrinterListsGiveNamesAndSettings)
{
    PrintWorld world;
    world.system_catalogue(office_catalogue);
    std::vector<PRINTER_INFO_4> names;
    ASSERT_TRUE(EnumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, names));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].pPrinterName, "Laser");
    EXPECT_EQ(names[1].pPrinterName, "Colour");
    EXPECT_EQ(names[0].Attributes, PRINTER_ATTRIBUTE_LOCAL);

    std::vector<PRINTER_INFO_2> printers;
    ASSERT_TRUE(EnumPrinters(PRINTER_ENUM_LOCAL, printers));
    ASSERT_EQ(printers.size(), 2u);
    // One row per printer, in catalogue order. The second shows that sides=long becomes
    // DMDUP_VERTICAL and colormode=color becomes DMCOLOR_COLOR in the default settings.
    struct Case {
        short color;
        short duplex;
    } expected[] = {{DMCOLOR_MONOCHROME, DMDUP_SIMPLEX}, {DMCOLOR_COLOR, DMDUP_VERTICAL}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(printers[i].pPrinterName);
        ASSERT_TRUE(printers[i].pDevMode);
        EXPECT_EQ(printers[i].pDevMode->dmColor, expected[i].color);
        EXPECT_EQ(printers[i].pDevMode->dmDuplex, expected[i].duplex);
        EXPECT_STREQ(printers[i].pDevMode->dmDeviceName, printers[i].pPrinterName.c_str());
    }
    EXPECT_EQ(printers[0].pDriverName, "kelora");
    EXPECT_EQ(printers[0].pPortName, "FILE:");
    // Flags that ask for neither kind are an error, not an empty success.
    EXPECT_FALSE(EnumPrinters(0, printers));
}

TEST(Catalogue, DuplexCapabilityAnswersOneOrZero)
{
    PrintWorld world;
    world.system_catalogue(office_catalogue);
    EXPECT_EQ(DeviceCapabilities("Laser", "FILE:", DC_DUPLEX, nullptr), 0);
    // Written in lower case on purpose: device names match whatever their case.
    EXPECT_EQ(DeviceCapabilities("colour", "FILE:", DC_DUPLEX, nullptr), 1);
    EXPECT_EQ(DeviceCapabilities("Nowhere", "", DC_DUPLEX, nullptr), -1);
}

TEST(Catalogue, HandlesAndSettingsSize)
{
    PrintWorld world;
    world.system_catalogue(office_catalogue);
    HANDLE printer = nullptr;
    // The failed call must set the thread's error, which the next line reads before another call
    // can change it.
    EXPECT_FALSE(OpenPrinter("Nowhere", &printer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    ASSERT_TRUE(OpenPrinter("laser", &printer, nullptr));
    // Opened as "laser", the handle answers with the catalogue's spelling.
    EXPECT_EQ(PrinterNameOf(printer), "Laser");
    EXPECT_EQ(DocumentProperties(nullptr, nullptr, "Laser", nullptr, nullptr, 0),
        static_cast<LONG>(sizeof(DEVMODE)));
    // The size question fails too when the printer is unknown.
    EXPECT_EQ(DocumentProperties(nullptr, nullptr, "Nowhere", nullptr, nullptr, 0), -1);
    DEVMODE settings;
    // With an empty device name the printer is found through the handle, so this must come before
    // ClosePrinter.
    EXPECT_EQ(DocumentProperties(nullptr, printer, "", &settings, nullptr, DM_OUT_BUFFER), IDOK);
    EXPECT_STREQ(settings.dmDeviceName, "Laser");
    // resolution=600 from the catalogue arrives as the print quality.
    EXPECT_EQ(settings.dmPrintQuality, 600);
    EXPECT_TRUE(ClosePrinter(printer));
    // The first call removed the handle, so a second close finds nothing and reports failure.
    EXPECT_FALSE(ClosePrinter(printer));
}

// Runs the properties dialog three times: cancelled, accepted, and for a printer with fewer
// abilities. The same record is passed as input and output in the first two runs, so a change that
// leaked through Cancel would show in it.
TEST(Catalogue, PropertiesDialogChangesSettingsOnlyOnOk)
{
    PrintWorld world;
    world.system_catalogue(office_catalogue);
    TestDriver ui;
    DEVMODE settings;
    ASSERT_EQ(DocumentProperties(nullptr, nullptr, "Colour", &settings, nullptr, DM_OUT_BUFFER), IDOK);
    ASSERT_EQ(settings.dmOrientation, DMORIENT_PORTRAIT);

    // Cancel leaves them as they were.
    ui.then([&] {
        HWND dialog = ui.dialog("DIALOG_PRINTER_PROPERTIES");
        EXPECT_EQ(ui.text(dialog, IDC_PROPS_PRINTER), "Colour");
        // Both choices are made before Cancel and must not reach the caller's record.
        ui.click(dialog, IDC_PROPS_LANDSCAPE);
        ui.pick(dialog, IDC_PROPS_PAPER, "A4");
        ui.click(dialog, IDCANCEL);
    });
    EXPECT_EQ(DocumentProperties(nullptr, nullptr, "Colour", &settings, &settings,
                  DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER),
        IDCANCEL);
    EXPECT_EQ(settings.dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(settings.dmPaperSize, DMPAPER_LETTER);

    // Landscape, then OK.
    ui.then([&] {
        HWND dialog = ui.dialog("DIALOG_PRINTER_PROPERTIES");
        // Portrait again: the dialog starts from the record passed in, not from what was picked in
        // the cancelled run.
        EXPECT_TRUE(ui.checked(dialog, IDC_PROPS_PORTRAIT));
        EXPECT_TRUE(ui.checked(dialog, IDC_PROPS_COLOR));
        ui.click(dialog, IDC_PROPS_LANDSCAPE);
        ui.pick(dialog, IDC_PROPS_SIDES, "Short edge");
        ui.click(dialog, IDOK);
    });
    EXPECT_EQ(DocumentProperties(nullptr, nullptr, "Colour", &settings, &settings,
                  DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER),
        IDOK);
    EXPECT_EQ(settings.dmOrientation, DMORIENT_LANDSCAPE);
    // "Short edge" is the third row of the list, two steps above one-sided.
    EXPECT_EQ(settings.dmDuplex, DMDUP_HORIZONTAL);
    // Setting the value is not enough; the bit in dmFields marks it as given.
    EXPECT_TRUE(settings.dmFields & DM_ORIENTATION);

    // The printer without both sides offers no two-sided choice.
    ui.then([&] {
        HWND dialog = ui.dialog("DIALOG_PRINTER_PROPERTIES");
        // Laser has duplex=no and color=no, which disables both controls.
        EXPECT_FALSE(ui.enabled(dialog, IDC_PROPS_SIDES));
        EXPECT_FALSE(ui.enabled(dialog, IDC_PROPS_COLOR));
        ui.click(dialog, IDOK);
    });
    DEVMODE laser;
    EXPECT_EQ(DocumentProperties(nullptr, nullptr, "Laser", &laser, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER), IDOK);
    // No queued step may be left over; otherwise the checks inside that step did not run.
    EXPECT_EQ(ui.steps_left(), 0u);
}

TEST(Catalogue, PrintSetupDialogOffersPrintersAndGivesDevnames)
{
    PrintWorld world;
    world.system_catalogue(office_catalogue);
    TestDriver ui;
    std::vector<std::string> offered;
    ui.answer_print_dialog([&](PRINTDLG& request) {
        offered = request.printers;
        // Stands for the user's choice, in another case than the catalogue's, so that the spelling
        // checked below must come from the lookup.
        request.device = "colour";
        return true;
    });
    PRINTDLG request;
    request.Flags = PD_PRINTSETUP;
    DEVMODE laser;
    DocumentProperties(nullptr, nullptr, "Laser", &laser, nullptr, DM_OUT_BUFFER);
    // The request starts with Laser's settings while Colour gets chosen. The name in the resulting
    // record shows that they were replaced by Colour's own.
    request.devmode = devmode_bytes(laser);
    ASSERT_TRUE(PrintDlg(&request));
    EXPECT_THAT(offered, testing::ElementsAre("Laser", "Colour"));
    EXPECT_EQ(request.device, "Colour");
    EXPECT_EQ(request.driver, "kelora");
    EXPECT_EQ(request.port, "FILE:");
    const auto settings = devmode_from_bytes(request.devmode);
    ASSERT_TRUE(settings);
    EXPECT_STREQ(settings->dmDeviceName, "Colour");

    ui.answer_print_dialog([](PRINTDLG& chosen) {
        chosen.device = "Gone";
        return true;
    });
    // A device that is not in the catalogue makes the whole call fail, even though the dialog
    // itself was accepted.
    EXPECT_FALSE(PrintDlg(&request));
    EXPECT_EQ(CommDlgExtendedError(), PDERR_PRINTERNOTFOUND);
}

// Entries that would divide by zero, draw an empty sheet or break the name readers are left
// out, each with its reason in the log.
TEST(Catalogue, UnusableEntriesAreLeftOutAndLogged)
{
    // The section text is the one thing wrong with the entry, and the reason is a part of the
    // expected log line. In Shifted the area fits by itself, but 0.75 + 8 = 8.75 is wider than the
    // 8.5 paper. In Big the 9 is already too wide without an offset.
    struct Case {
        const char* name;
        const char* section;
        const char* reason;
    } cases[] = {
        {"Zero", "resolution=0", "resolution"},
        {"Big", "paper=8.5x11\nprintable=9x10", "larger than its paper"},
        {"Shifted", "paper=8.5x11\nprintable=8x10.5\noffset=0.75,0.25", "larger than its paper"},
        {"Negative", "offset=-0.1,0.25", "negative offsets"},
        {"Empty", "printable=0x10", "empty printable area"},
        {"Nowhere", "kind=file", "needs a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintWorld world;
        // The folder line is added except where the section names a kind, as a missing folder is
        // the point of that case. Good follows the bad entry to show that the rest of the
        // catalogue is still read.
        std::string catalogue = std::string("[Devices]\n") + c.name + "=kelora,FILE:\nGood=kelora,FILE:\n[Printer "
            + c.name + "]\n" + (std::strstr(c.section, "kind") ? "" : "folder=/tmp\n") + c.section
            + "\n[Printer Good]\nfolder=/tmp\n";
        world.system_catalogue(catalogue);
        std::vector<PRINTER_INFO_4> printers;
        EnumPrinters(PRINTER_ENUM_LOCAL, printers);
        ASSERT_EQ(printers.size(), 1u);
        EXPECT_EQ(printers[0].pPrinterName, "Good");
        // An entry that is left out cannot be reached by its name either.
        EXPECT_EQ(CreateDC("", c.name, "", nullptr), nullptr);
        EXPECT_THAT(world.log(), testing::HasSubstr(c.reason));
    }
}

TEST(Catalogue, NamesThatBreakTheReadersAreLeftOut)
{
    PrintWorld world;
    // A comma would split the name in a "name,driver,port" string, so "A,B" would read as printer
    // A with driver B. A closing bracket clashes with the end of a section heading. X]Y has no
    // line in [Devices], yet it must still be reported in the log.
    world.system_catalogue("[Devices]\nA,B=kelora,FILE:\nGood=kelora,FILE:\n[Printer A,B]\nfolder=/tmp\n"
                           "[Printer Good]\nfolder=/tmp\n[Printer X]Y]\nfolder=/tmp\n");
    std::vector<PRINTER_INFO_4> printers;
    EnumPrinters(PRINTER_ENUM_LOCAL, printers);
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].pPrinterName, "Good");
    const std::string log = world.log();
    EXPECT_THAT(log, testing::HasSubstr("[A,B] left out"));
    EXPECT_THAT(log, testing::HasSubstr("[X]Y] left out"));
}

TEST(Catalogue, NoCupsServerMeansNoConnections)
{
    PrintWorld world;
    std::vector<PRINTER_INFO_4> printers;
    // Asking for connections is a valid request, so the call succeeds with an empty list.
    ASSERT_TRUE(EnumPrinters(PRINTER_ENUM_CONNECTIONS, printers));
    EXPECT_TRUE(printers.empty());
    std::string device;
    // Neither the catalogue nor CUPS names a default here, so the caller's "none" comes back with
    // its length, 4.
    EXPECT_EQ(GetProfileString("windows", "device", "none", device, 64), 4u);
}

} // namespace
