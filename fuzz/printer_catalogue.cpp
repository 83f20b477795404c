// The printer catalogue reader over any settings text: every printer it keeps has a sheet
// of at least one dot, on its paper, at a resolution above zero, in every orientation and
// paper size, and a name the "device,driver,port" readers can split back.
#include "base/ini_document.h"
#include "base/log.h"
#include "platform/print/catalogue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    const IniDocument catalogue(std::string(reinterpret_cast<const char*>(data), size));
    for (const print::PrinterEntry& printer : print::read_catalogue(catalogue, false)) {
        if (!print::usable_printer_name(printer.name))
            std::abort();
        for (const short orientation : {win::DMORIENT_PORTRAIT, win::DMORIENT_LANDSCAPE})
            for (const short paper : {win::DMPAPER_LETTER, win::DMPAPER_LEGAL, win::DMPAPER_EXECUTIVE,
                     win::DMPAPER_A4, win::DMPAPER_B5, short(99)}) {
                win::DEVMODE settings = printer.defaults;
                settings.dmFields = win::DM_ORIENTATION | win::DM_PAPERSIZE;
                settings.dmOrientation = orientation;
                settings.dmPaperSize = paper;
                const win::PrintSheet sheet = print::sheet_for(printer, &settings);
                if (sheet.dpi_x < 1 || sheet.dpi_y < 1 || sheet.printable.width() < 1
                    || sheet.printable.height() < 1 || sheet.printable.left < 0 || sheet.printable.top < 0)
                    std::abort();
            }
    }
    zun_logerr_redirect(nullptr);
    return 0;
}
