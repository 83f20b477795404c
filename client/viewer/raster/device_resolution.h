// The module-wide values by which every drawing path converts between inches, device pixels
// and a zoom factor: the screen's resolution (measured once), the resolution of the device
// being drawn on and the current drawing scale; the rule that turns a ScaleMode into a
// factor; and the byte bit-reversal table for monochrome bitmaps.
//
//   set_device_dpi(printer_x, printer_y);
//   const double scale = fit_scale(cell_width, cell_height, 8.5, 11.0, -1);
#pragma once

#include <array>
#include <cstdint>

// A page scaling choice: 0 or more a percentage, -1 fit, -2 fill, -3 stretch, -4 shrink to fit.
using ScaleMode = double;

double screen_xdpi();
double screen_ydpi();

void set_device_dpi(double x, double y);
// The stored value; one below 10 (never set, or nonsense) is replaced by 96 and kept.
double device_xdpi();
double device_ydpi();

// The factor that brings a source of sw x sh inches into a target of tw x th device pixels
// under the given mode (1.0 for stretch and for a source without extent).
double fit_scale(std::int32_t tw, std::int32_t th, double sw, double sh, ScaleMode mode);

double get_draw_scale();
void set_draw_scale(double scale);

// Entry i is i with its bit order reversed.
std::array<std::uint8_t, 256> init_bit_reverse();
std::uint8_t reverse_bits(std::uint8_t byte);

// Where the screen's size comes from. The user-interface layer installs a measure that
// reports, for one axis, the pixel count and the physical size in millimetres; without one
// (or when the screen cannot be measured) both are 0.
enum class ScreenAxis { horizontal, vertical };
struct ScreenExtent {
    int pixels = 0;
    int millimetres = 0;
};
using ScreenMeasure = ScreenExtent (*)(ScreenAxis axis);
ScreenMeasure set_screen_measure(ScreenMeasure measure);

// Forgets every value and the installed measure (process start state).
void device_resolution_reset();
