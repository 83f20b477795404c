// A form's "XEROX FONT" table and font requests through barr_findfont: the input's lines are
// rows "key<TAB>value" until a line "--", then requests "orientation size weight style
// spacing typeface". Rows are read as they come; requests are scored against them, and the
// page end lists the printer fonts that were found. Nothing may be read or written out of
// bounds, whatever the keys, values and sizes.
#include "api/forms/model/kel_form.h"
#include "api/forms/model/lookup_tables.h"
#include "spi/output/xerox/xerox_page.h"
#include "spi/output/xerox/xerox_stream.h"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

constexpr int xerox_font_request_budget = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    xerox_stream_reset();
    KelForm* form = nullptr;
    KelFormOpen(&form);
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (std::getline(input, line) && line != "--") {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string value = line.substr(tab + 1);
        KelCfsTableEntrySet(form, "XEROX FONT", line.substr(0, tab), value.c_str());
    }
    for (int count = 0; count < xerox_font_request_budget && std::getline(input, line); ++count) {
        std::istringstream fields(line);
        XeroxFontRequest request;
        int bold = 0;
        int italic = 0;
        fields >> request.orientation >> request.points >> bold >> italic >> request.spacing >> request.typeface;
        request.bold = bold != 0;
        request.italic = italic != 0;
        XeroxFontChoice choice;
        if (barr_findfont(form, request, choice) == 0)
            (void)barr_font_index("FORMSX");
    }
    XeroxStream* stream = barr_open("/dev/null", 256);
    if (stream) {
        barr_page_end(stream, 0, 3300, 2550, nullptr);
        barr_close(stream);
    }
    KelFormClose(form);
    xerox_stream_reset();
    return 0;
}
