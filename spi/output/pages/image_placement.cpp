// Placeholders of the image placement: nothing is drawn yet.
#include "spi/output/pages/image_placement.h"

int place_tiff(std::string_view, int, int, int, int, double& y_scale, double& x_scale, std::optional<std::string_view>)
{
    y_scale = 1.0;
    x_scale = 1.0;
    return 0;
}

int place_jpeg(std::string_view, double, int, int, int, int, double& y_scale, double& x_scale,
    std::optional<std::string_view>)
{
    y_scale = 1.0;
    x_scale = 1.0;
    return 0;
}
