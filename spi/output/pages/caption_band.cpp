// The caption band.
#include "spi/output/pages/caption_band.h"

#include "spi/output/raster/page_layout.h"

namespace {

struct CaptionState {
    std::vector<std::string> lines;
    std::string environment;
};
CaptionState state;

} // namespace

void set_caption_lines(std::vector<std::string> lines)
{
    state.lines = std::move(lines);
    page_layout().caption_line_count = state.lines.empty() ? 0 : static_cast<int>(state.lines.size()) + 1;
}

const std::vector<std::string>& caption_lines() { return state.lines; }
std::string& page_environment() { return state.environment; }
std::optional<std::string> env_value_lookup(std::string_view) { return std::nullopt; }
std::optional<std::string> caption_var_hook(std::string_view, char& type_letter)
{
    type_letter = 'C';
    return std::string();
}
void draw_caption_band() { }
void caption_band_reset() { state = CaptionState {}; }
