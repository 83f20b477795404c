// Form pages and text pages.
#include "spi/output/pages/form_pages.h"

int print_cold_page(std::optional<std::string_view>, std::string_view, std::optional<std::string_view>,
    std::string_view, std::string_view, std::string_view, std::optional<std::string_view>, int, int, int, int, int,
    double*, double*, ErrorWord, PreFormCallback)
{
    return 1;
}

int print_text_page(std::string_view, int, int, int, int, int, double*, double*) { return 1; }
