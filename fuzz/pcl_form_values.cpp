// Form and report values through the PCL5 back end and the printer model: each input line
// is one operation (its first character) with its value texts. Whatever the texts say, no
// conversion overflows, the page set up always has dots and at most 2^31 of them, and the
// printer model's divisors never become 0.
#include "base/log.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/pcl/pcl_backend.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Returns the n-th word, counted from 0, by cutting past n spaces. Each single space separates, so
// in "4  7" word 1 is empty and word 2 is "7". Asking beyond the last space gives an empty text,
// which the operations then receive as their value.
std::string_view word(std::string_view text, int n)
{
    for (int i = 0; i < n; ++i) {
        const std::size_t space = text.find(' ');
        if (space == std::string_view::npos)
            return {};
        text = text.substr(space + 1);
    }
    return text.substr(0, text.find(' '));
}

} // namespace

// Runs at most 64 lines, empty ones included, against one shared state: a later line meets the
// pitch, scale or page set by earlier ones. The resets come first so that a result depends on this
// input alone and a failure can be repeated.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    output_mode_reset();
    pcl_model_reset();
    pcl_backend_reset();
    raster_job_start();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    int steps = 0;
    while (!input.empty() && steps++ < 64) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        // Must come before the switch, which reads line[0].
        if (line.empty())
            continue;
        // The first value follows the letter directly: "m1 2" gives a = "1" and b = "2", while "m
        // 1 2" gives an empty a and b = "1".
        const std::string_view a = word(line.substr(1), 0);
        const std::string_view b = word(line.substr(1), 1);
        const double n = pcl_value_real(a);
        PclSlot slot = nullptr;
        switch (line[0]) {
        case 'm': form_move(a, b); break;
        case 'd': form_down(n); break;
        case 'p': set_pitch(n); break;
        case 'l': set_line_spacing(n); break;
        case 'v': set_point_size(n); break;
        case 'y': set_symbol_set(a); break;
        case 't': set_typeface(a, b, word(line.substr(1), 2)); break;
        case 'a': set_text_angle(n); break;
        case 'h': set_text_halign(a); set_text_valign(b); break;
        case 'c': set_color(pcl_value_int(a), pcl_value_int(b), pcl_value_int(word(line.substr(1), 2)), false); break;
        case 's': set_shade(a); break;
        case 'x': draw_text(line.substr(1), ""); break;
        case 'f': form_transform().fit_scale_v = n; form_transform().fit_scale_h = pcl_value_real(b); break;
        case 'F': form_transform().form_scale_v = n; form_transform().form_scale_h = pcl_value_real(b); break;
        case 'A': send_pcl_command(slot, pcl_cmd_page_size, line.substr(1)); break;
        case 'O': send_pcl_command(slot, pcl_cmd_orientation, a); break;
        case 'P': send_pcl_command(slot, pcl_cmd_print_direction, a); break;
        case 'u': send_pcl_command(slot, pcl_cmd_unit_of_measure, a); break;
        case 'C': send_pcl_command(slot, pcl_cmd_vmi, a); break;
        case 'E': send_pcl_command(slot, pcl_cmd_top_margin, a); break;
        case 'V': send_pcl_command(slot, pcl_cmd_height, a); break;
        case 'X': send_pcl_command(slot, pcl_cmd_cursor_x, a); break;
        case 'Y': send_pcl_command(slot, pcl_cmd_cursor_y, a); break;
        case 'j': output_mode().jpeg_quality = 75; output_mode().jpeg_resolution = pcl_value_int(a); break;
        // The mask keeps the mode within 0 to 3, whatever number the text holds; 6 becomes 2.
        case 'k': output_mode().paper_fax_mode = pcl_value_int(a) & 3; break;
        default: break;
        }
        // Checked after every operation, so an abort points at the line that broke the page. The
        // width is widened before multiplying because the product can exceed an int: 32768 x 65536
        // is exactly 2^31 and passes, one more row or column fails.
        const PageGeometry& g = pcl_geometry();
        if (g.width <= 0 || g.height <= 0 || static_cast<std::int64_t>(g.width) * g.height > (std::int64_t {1} << 31)
            || g.x_resolution <= 0 || g.y_resolution <= 0 || pcl_state().units_per_inch == 0)
            std::abort();
    }
    zun_logerr_redirect(nullptr);
    return 0;
}
