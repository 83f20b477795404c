// Automatic paper size and orientation.
#include "spi/output/pages/auto_paper.h"

PaperChoice choose_paper(double, double, int, int, int) { return {}; }
PaperChoice measure_text_page(std::string_view, int, int, int) { return {}; }
PaperChoice measure_tiff_page(std::string_view, int, int, int) { return {}; }
PaperChoice measure_jpeg_page(std::string_view, int, int, int) { return {}; }
PaperChoice measure_form_page(std::string_view, std::string_view, std::string_view, std::string_view,
    std::string_view, int, int, int)
{
    return {};
}
int collect_paper_commands(KelForm*, const CFD*) { return 0; }
