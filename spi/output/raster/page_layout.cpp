/*
 * Holds the run's one page layout record and resets it.
 */
#include "spi/output/raster/page_layout.h"

PageLayout& page_layout()
{
    static PageLayout layout;
    return layout;
}

void page_layout_reset()
{
    page_layout() = PageLayout {};
}
