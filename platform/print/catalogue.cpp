/*
 * Reads printer entries from the system's and the user's settings files, checks them, and works
 * out the sheet that a printer produces for given settings. A file goes through load_ini_file to
 * read_catalogue, which takes each [Devices] line, has the matching [Printer ...] section read and
 * logs the entries it drops. catalogue_printers joins both files and find_printer adds the CUPS
 * destinations after them. The resulting entry holds portrait inches and default settings;
 * merged_settings lays a caller's settings over these defaults, and sheet_for turns the result
 * into dots.
 */
#include "platform/print/catalogue.h"

#include "base/ini_document.h"
#include "base/ini_file.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "platform/print/cups_printers.h"
#include "platform/print/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace print {

namespace {

constexpr const char* catalogue_name = "printers.ini";

// The whole trimmed text must be one number, so "300dpi" gives nothing. from_chars ignores the
// locale and reads "inf" and "nan" as numbers, which is why the result is also tested for being
// finite.
std::optional<double> number(std::string_view text)
{
    text = trimmed(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "AxB" or "A,B" (or a single number, for both).
std::optional<std::pair<double, double>> number_pair(std::string_view text)
{
    // A comma separates two numbers and is not a decimal sign: "1,5" is the pair 1 and 5. "600"
    // alone gives 600 and 600.
    const auto split = text.find_first_of("xX,");
    if (split == std::string_view::npos) {
        const auto one = number(text);
        if (!one)
            return std::nullopt;
        return std::pair {*one, *one};
    }
    const auto a = number(text.substr(0, split));
    const auto b = number(text.substr(split + 1));
    if (!a || !b)
        return std::nullopt;
    return std::pair {*a, *b};
}

// Any other text counts as no, an empty value included, so a capability has to be switched on
// explicitly.
bool yes(std::string_view text)
{
    const std::string value = lowered(trimmed(text));
    return value == "yes" || value == "1" || value == "true" || value == "on";
}

// An unknown or empty name falls back to letter and is not reported.
short paper_code(std::string_view text)
{
    const std::string value = lowered(trimmed(text));
    if (value == "legal")
        return win::DMPAPER_LEGAL;
    if (value == "executive")
        return win::DMPAPER_EXECUTIVE;
    if (value == "a4")
        return win::DMPAPER_A4;
    if (value == "b5")
        return win::DMPAPER_B5;
    return win::DMPAPER_LETTER;
}

// "long" and "short" name the edge the sheet is turned over; anything else means one-sided.
short sides_code(std::string_view text)
{
    const std::string value = lowered(trimmed(text));
    if (value == "long")
        return win::DMDUP_VERTICAL;
    if (value == "short")
        return win::DMDUP_HORIZONTAL;
    return win::DMDUP_SIMPLEX;
}

// Clears the fixed-size field first and copies at most its size less one, so a long name is cut
// and still ends in a NUL.
void set_device_name(win::DEVMODE& settings, std::string_view name)
{
    std::memset(settings.dmDeviceName, 0, sizeof settings.dmDeviceName);
    std::memcpy(settings.dmDeviceName, name.data(),
        std::min(name.size(), sizeof settings.dmDeviceName - 1));
}

void leave_out(std::string_view name, std::string_view why)
{
    // The lengths are passed along because a string_view need not end in a NUL.
    zun_logerr("Printer catalogue: printer [%.*s] left out: %.*s", static_cast<int>(name.size()),
        name.data(), static_cast<int>(why.size()), why.data());
}

// The entry of one printer, or the reason it cannot be used.
std::optional<PrinterEntry> read_printer(const IniDocument& catalogue, std::string_view name,
    std::string_view devices_value, bool users, std::string& why)
{
    PrinterEntry printer;
    printer.name = std::string(name);
    printer.users = users;
    const auto comma = devices_value.find(',');
    // Without a comma, substr gets npos as its length and the whole text becomes the driver; the
    // port then stays empty.
    printer.driver = std::string(trimmed(devices_value.substr(0, comma)));
    if (comma != std::string_view::npos)
        printer.port = std::string(trimmed(devices_value.substr(comma + 1)));

    // The section name is built from the [Devices] key, so the two must agree.
    const std::string section = "Printer " + printer.name;
    if (!catalogue.has_section(section)) {
        why = "no section [" + section + "]";
        return std::nullopt;
    }
    // A missing key and an empty value both become "", and the optional settings below then keep
    // the defaults of PrinterEntry.
    auto value = [&](std::string_view key) {
        return std::string(catalogue.value(section, key).value_or(""));
    };

    // An entry without a kind is a file printer.
    const std::string kind = lowered(value("kind"));
    if (kind == "cups") {
        printer.kind = PrinterKind::cups;
        printer.destination = value("destination");
        printer.uri = value("uri");
        // Either one is enough. When both are given, connect_printer uses the uri.
        if (printer.destination.empty() && printer.uri.empty()) {
            why = "a CUPS printer needs a destination or a uri";
            return std::nullopt;
        }
    } else if (kind.empty() || kind == "file") {
        printer.folder = value("folder");
        if (printer.folder.empty()) {
            why = "a file printer needs a folder";
            return std::nullopt;
        }
    } else {
        why = "unknown kind " + kind;
        return std::nullopt;
    }

    if (const std::string text = value("resolution"); !text.empty()) {
        const auto dpi = number_pair(text);
        if (!dpi || dpi->first < 1 || dpi->second < 1 || dpi->first > 4800 || dpi->second > 4800) {
            why = "resolution [" + text + "] is not a number of dots per inch from 1 to 4800";
            return std::nullopt;
        }
        // The fraction is cut off; the range check above has made sure that at least 1 is left.
        printer.dpi_x = static_cast<int>(dpi->first);
        printer.dpi_y = static_cast<int>(dpi->second);
    }
    if (const std::string text = value("paper"); !text.empty()) {
        const auto size = number_pair(text);
        if (!size || size->first <= 0 || size->second <= 0 || size->first > 100
            || size->second > 100) {
            why = "paper [" + text + "] is no size in inches";
            return std::nullopt;
        }
        printer.paper_width = size->first;
        printer.paper_height = size->second;
    }
    // Unless the entry says otherwise, the margins add up to half an inch each way: a paper of
    // 8.5x11 gives 8x10.5, which the default offset of 0.25 centres. This has to follow the paper
    // setting, since it is derived from it.
    printer.printable_width = printer.paper_width - 0.5;
    printer.printable_height = printer.paper_height - 0.5;
    if (const std::string text = value("printable"); !text.empty()) {
        const auto size = number_pair(text);
        if (!size) {
            why = "printable [" + text + "] is no size in inches";
            return std::nullopt;
        }
        printer.printable_width = size->first;
        printer.printable_height = size->second;
    }
    if (const std::string text = value("offset"); !text.empty()) {
        const auto offset = number_pair(text);
        if (!offset) {
            why = "offset [" + text + "] is no pair of inches";
            return std::nullopt;
        }
        printer.offset_x = offset->first;
        printer.offset_y = offset->second;
    }
    if (printer.offset_x < 0 || printer.offset_y < 0) {
        why = "negative offsets";
        return std::nullopt;
    }
    // At least one dot of printable area, all of it on the paper.
    if (printer.printable_width * printer.dpi_x < 1 || printer.printable_height * printer.dpi_y < 1) {
        why = "an empty printable area";
        return std::nullopt;
    }
    // Decimal inches are not exact in binary, so the small tolerance lets an area that just
    // reaches the paper's edge pass despite rounding.
    if (printer.offset_x + printer.printable_width > printer.paper_width + 1e-9
        || printer.offset_y + printer.printable_height > printer.paper_height + 1e-9) {
        why = "a printable area larger than its paper";
        return std::nullopt;
    }

    printer.can_duplex = yes(value("duplex"));
    printer.can_color = yes(value("color"));

    win::DEVMODE& defaults = printer.defaults;
    set_device_name(defaults, printer.name);
    // dmFields says which members are meaningful. Duplex is named just for printers that can do
    // it.
    defaults.dmFields = win::DM_ORIENTATION | win::DM_PAPERSIZE | win::DM_COPIES
        | win::DM_PRINTQUALITY | win::DM_COLOR | (printer.can_duplex ? win::DM_DUPLEX : 0);
    defaults.dmOrientation = lowered(trimmed(value("orientation"))) == "landscape"
        ? win::DMORIENT_LANDSCAPE
        : win::DMORIENT_PORTRAIT;
    defaults.dmPaperSize = paper_code(value("papersize"));
    // Carries the horizontal resolution; the limit of 4800 checked above keeps it within a short.
    defaults.dmPrintQuality = static_cast<short>(printer.dpi_x);
    // A sides setting has no effect unless the entry also says duplex=yes.
    defaults.dmDuplex = printer.can_duplex ? sides_code(value("sides")) : win::DMDUP_SIMPLEX;
    const std::string color_mode = lowered(trimmed(value("colormode")));
    // A colour printer defaults to colour unless colormode says monochrome; one without colour is
    // monochrome whatever the setting says.
    defaults.dmColor = printer.can_color && color_mode != "monochrome" ? win::DMCOLOR_COLOR
                                                                        : win::DMCOLOR_MONOCHROME;
    return printer;
}

} // namespace

std::string system_catalogue_path()
{
    return KelGetSystemStroagePath() + catalogue_name;
}

// Without a profile folder the path is empty, which read_catalogue_file takes as no printers; a
// bare file name would be looked up in the current directory.
std::string user_catalogue_path()
{
    const std::string folder = KelGetUsersAppDataPath();
    return folder.empty() ? std::string() : folder + catalogue_name;
}

// A name with white space at either end is refused too, because trimming would change its length.
bool usable_printer_name(std::string_view name)
{
    return !name.empty() && name.find_first_of(",=[]") == std::string_view::npos
        && trimmed(name).size() == name.size();
}

// One bad entry does not stop the rest: its reason is logged and the loop goes on. users is copied
// into each entry to tell which file it came from.
std::vector<PrinterEntry> read_catalogue(const IniDocument& catalogue, bool users)
{
    std::vector<PrinterEntry> printers;
    for (const std::string& line : catalogue.section_entries("Devices")) {
        const auto equals = line.find('=');
        // In a line without '=', find gives npos and the whole line is the name. The data is then
        // empty, and so are driver and port.
        const std::string_view name = trimmed(std::string_view(line).substr(0, equals));
        const std::string_view data
            = equals == std::string::npos ? std::string_view() : std::string_view(line).substr(equals + 1);
        // A name with a comma would be split by the readers of "device,driver,port"; '=' and
        // brackets cannot stand in a settings key or section name.
        if (!usable_printer_name(name)) {
            leave_out(name, "its name holds a comma, an '=' or a bracket");
            continue;
        }
        std::string why;
        if (auto printer = read_printer(catalogue, name, data, users, why))
            printers.push_back(std::move(*printer));
        else
            leave_out(name, why);
    }
    // Brackets and '=' cannot reach [Devices] as a key; a section of such a name is reported.
    for (const std::string& section : catalogue.section_names()) {
        // rfind with position 0 tests for the prefix without searching the rest of the name.
        if (section.rfind("Printer ", 0) != 0)
            continue;
        // 8 is the length of "Printer ", so "Printer Laser" leaves "Laser". This pass just reports
        // names and adds no printers.
        const std::string name = section.substr(8);
        if (name.find_first_of(",=[]") != std::string::npos)
            leave_out(name, "its name holds a comma, an '=' or a bracket");
    }
    return printers;
}

// No path and a file that cannot be loaded both count as an empty catalogue.
std::vector<PrinterEntry> read_catalogue_file(const std::string& path, bool users)
{
    if (path.empty())
        return {};
    const auto document = load_ini_file(path);
    if (!document)
        return {};
    return read_catalogue(*document, users);
}

// The system's entries come first and win over the user's of the same name. A system entry that
// was left out as unusable is not in the list, so it does not block the user's.
std::vector<PrinterEntry> catalogue_printers()
{
    std::vector<PrinterEntry> printers = read_catalogue_file(system_catalogue_path(), false);
    for (PrinterEntry& printer : read_catalogue_file(user_catalogue_path(), true)) {
        // The test runs against the growing list, so of two same-named entries in the user's file
        // the first is kept.
        const bool known = std::any_of(printers.begin(), printers.end(),
            [&](const PrinterEntry& other) { return same_name(other.name, printer.name); });
        if (!known)
            printers.push_back(std::move(printer));
    }
    return printers;
}

// Both files are read again on each call. The CUPS server is asked after them and just when no
// name matched, so a catalogue printer can be found without waiting for a connection.
std::optional<PrinterEntry> find_printer(std::string_view name)
{
    for (PrinterEntry& printer : catalogue_printers())
        if (same_name(printer.name, name))
            return std::move(printer);
    for (PrinterEntry& printer : cups_printers())
        if (same_name(printer.name, name))
            return std::move(printer);
    return std::nullopt;
}

// A member of settings counts if its bit is set in dmFields. Colour and duplex are also ignored
// when the printer lacks them, and the print quality is not taken over at all. Null settings give
// the plain defaults.
win::DEVMODE merged_settings(const PrinterEntry& printer, const win::DEVMODE* settings)
{
    win::DEVMODE merged = printer.defaults;
    if (!settings)
        return merged;
    if (settings->dmFields & win::DM_ORIENTATION)
        merged.dmOrientation = settings->dmOrientation == win::DMORIENT_LANDSCAPE
            ? win::DMORIENT_LANDSCAPE
            : win::DMORIENT_PORTRAIT;
    if (settings->dmFields & win::DM_PAPERSIZE)
        merged.dmPaperSize = settings->dmPaperSize;
    // Zero or negative copies leave the printer's own number in place.
    if ((settings->dmFields & win::DM_COPIES) && settings->dmCopies > 0)
        merged.dmCopies = settings->dmCopies;
    if ((settings->dmFields & win::DM_COLOR) && printer.can_color)
        merged.dmColor = settings->dmColor == win::DMCOLOR_COLOR ? win::DMCOLOR_COLOR
                                                                 : win::DMCOLOR_MONOCHROME;
    // Values outside the three known duplex modes keep the default.
    if ((settings->dmFields & win::DM_DUPLEX) && printer.can_duplex
        && settings->dmDuplex >= win::DMDUP_SIMPLEX && settings->dmDuplex <= win::DMDUP_HORIZONTAL)
        merged.dmDuplex = settings->dmDuplex;
    return merged;
}

// Works in portrait inches until the paper and margins are settled, then turns the sheet, and
// converts to dots last. Turning earlier would mix up the axes of the margins, which the entry
// gives for portrait.
win::PrintSheet sheet_for(const PrinterEntry& printer, const win::DEVMODE* settings)
{
    const win::DEVMODE merged = merged_settings(printer, settings);
    double paper_width = printer.paper_width;
    double paper_height = printer.paper_height;
    double printable_width = printer.printable_width;
    double printable_height = printer.printable_height;
    const win::DEVMODE& own = printer.defaults;
    // Papers are compared by code. With the same code, the inches from the catalogue stand, even
    // if they differ from the nominal size of that paper.
    if (merged.dmPaperSize != own.dmPaperSize) {
        // Another paper: the same margins around it.
        const win::PaperInches paper = win::paper_inches(merged.dmPaperSize);
        // The margins come from the old paper size, so this precedes the assignment of the new
        // one. With 8x10.5 printable on 8.5x11, a paper of 8.5x14 gets 8x13.5. The floor of 0.1
        // inch keeps some area on a very small paper.
        printable_width = std::max(paper.width - (paper_width - printable_width), 0.1);
        printable_height = std::max(paper.height - (paper_height - printable_height), 0.1);
        paper_width = paper.width;
        paper_height = paper.height;
    }
    // Moves the printable area left or up when the offset would push it past the edge of a smaller
    // paper.
    double offset_x = std::min(printer.offset_x, paper_width - printable_width);
    double offset_y = std::min(printer.offset_y, paper_height - printable_height);
    if (merged.dmOrientation == win::DMORIENT_LANDSCAPE) {
        std::swap(paper_width, paper_height);
        std::swap(printable_width, printable_height);
        std::swap(offset_x, offset_y);
    }
    auto dots = [](double inches, int dpi) { return static_cast<int>(std::lround(inches * dpi)); };
    win::PrintSheet sheet;
    sheet.dpi_x = printer.dpi_x;
    sheet.dpi_y = printer.dpi_y;
    // The resolutions change places along with the sides, so the turned sheet has the same dots:
    // 8.5x11 at 600x300 is 5100x3300 in portrait and 3300x5100 in landscape.
    if (merged.dmOrientation == win::DMORIENT_LANDSCAPE)
        std::swap(sheet.dpi_x, sheet.dpi_y);
    sheet.paper_width = dots(paper_width, sheet.dpi_x);
    sheet.paper_height = dots(paper_height, sheet.dpi_y);
    const int left = dots(offset_x, sheet.dpi_x);
    const int top = dots(offset_y, sheet.dpi_y);
    // Right and bottom are the left and top edges plus the size: at 300 dpi, an offset of 0.25 and
    // an area of 8x10.5 give 75, 75, 2475, 3225. Each side is at least one dot.
    sheet.printable = {left, top, left + std::max(dots(printable_width, sheet.dpi_x), 1),
        top + std::max(dots(printable_height, sheet.dpi_y), 1)};
    sheet.color = printer.can_color && merged.dmColor == win::DMCOLOR_COLOR;
    return sheet;
}

} // namespace print
