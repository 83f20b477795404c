// Glyphs of the emulated printer's fonts, their widths and their dots in the raster page.
#include "spi/output/fonts/raster_fonts.h"

#include "api/forms/model/lookup_tables.h"
#include "base/imap.h"
#include "base/log.h"
#include "platform/fonts/face_table.h"
#include "spi/output/fonts/font_list.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace {

struct FontKey {
    std::string face;
    int pixels = 0;
    int weight = 0;
    bool italic = false;
    auto operator<=>(const FontKey&) const = default;
};

struct CachedFont {
    std::shared_ptr<const fonts::Font> font; // null: refused
    std::array<std::optional<fonts::GlyphBitmap>, 256> glyphs;
};

struct RasterFonts {
    std::map<FontKey, std::unique_ptr<CachedFont>> cache;
    bool cache_on = true;
    std::set<FontKey> refusals_logged;
    // Font files of the run: the families a file holds; none when it could not be loaded.
    std::map<std::string, std::vector<std::string>, std::less<>> files;
    int dot_size = 24;
    KelForm* form = nullptr;
};

RasterFonts& module()
{
    static RasterFonts instance;
    return instance;
}

std::int64_t page_height_units()
{
    const PageGeometry& page = pcl_geometry();
    if (page.y_resolution <= 0)
        return 0;
    return static_cast<std::int64_t>(page.height) * 7200 / page.y_resolution;
}

int page_resolution()
{
    const PageGeometry& page = pcl_geometry();
    return std::max(page.x_resolution, page.y_resolution);
}

FontKey font_key(const PclState& state, KelForm* form)
{
    return {font_face_name(state, form), font_pixel_height(state, page_resolution()), state.stroke_weight > 0 ? 700 : 0,
        state.style != 0};
}

// The font of the key, made once while the cache is on; null when it is refused.
CachedFont* font_for(const FontKey& key, const PclState& state, CachedFont& scratch)
{
    RasterFonts& m = module();
    if (m.cache_on)
        if (const auto known = m.cache.find(key); known != m.cache.end())
            return known->second->font ? known->second.get() : nullptr;
    std::shared_ptr<const fonts::Font> font;
    const std::int64_t page = page_height_units();
    const int size = font_nominal_size(state);
    if (page > 0 && size > page) {
        if (m.refusals_logged.insert(key).second)
            zun_logerr("font %s of %d points not drawn: taller than the page", key.face.c_str(), size / 100);
    } else if (key.pixels > 0) {
        font = fonts::create_font({.height = -key.pixels, .weight = key.weight, .italic = key.italic, .face = key.face});
        if (!font && m.refusals_logged.insert(key).second)
            zun_logerr("font %s of %d dots not available", key.face.c_str(), key.pixels);
    }
    CachedFont* entry = &scratch;
    if (m.cache_on) {
        auto made = std::make_unique<CachedFont>();
        entry = made.get();
        m.cache.emplace(key, std::move(made));
    }
    entry->font = std::move(font);
    return entry->font ? entry : nullptr;
}

// The glyph and metrics of a character; null when the font is refused.
const fonts::GlyphBitmap* glyph_of(
    int character, const PclState& state, KelForm* form, const fonts::TextMetrics** metrics, CachedFont& scratch)
{
    CachedFont* entry = font_for(font_key(state, form), state, scratch);
    if (!entry)
        return nullptr;
    *metrics = &entry->font->metrics();
    std::optional<fonts::GlyphBitmap>& slot = entry->glyphs[static_cast<std::size_t>(character & 0xff)];
    if (!slot || !module().cache_on)
        slot = entry->font->glyph(character & 0xff);
    return &*slot;
}

bool in_range(int character, const fonts::TextMetrics& metrics)
{
    return character >= metrics.first_char && character <= metrics.last_char;
}

} // namespace

int font_nominal_size(const PclState& state)
{
    if (state.spacing == 1)
        return state.height;
    if (state.pitch <= 0)
        return 0;
    const double base = state.font_name == fonts::micr_face ? 96.0 : 120.0;
    return pcl_saturate(base / (7200.0 / state.pitch) * 7200 / 72);
}

int font_pixel_height(const PclState& state, int resolution)
{
    return pcl_saturate(static_cast<double>(font_nominal_size(state)) / 7200 * resolution);
}

std::string font_face_name(const PclState& state, KelForm* form)
{
    if (form)
        if (const char* mapped = KelCfsTableEntryGet(form, "WINDOWS FONT", state.font_name))
            return mapped;
    if (!state.font_file.empty()) {
        const auto file = module().files.find(state.font_file);
        if (file != module().files.end() && !file->second.empty()) {
            // The file's own face when the form names it otherwise.
            for (const std::string& family : file->second)
                if (fonts::same_face_name(family, state.font_name))
                    return state.font_name;
            return file->second.front();
        }
        // Not loaded: the system's own faces are still found by name.
        if (fonts::same_face_name(state.font_name, fonts::micr_face))
            return state.font_name;
    }
    switch (state.typeface % 512) {
    case 4:
    case -4:
        return "Helvetica";
    case 5:
    case -5:
        return "Times New Roman";
    case 52:
    case -52:
        return "Arial";
    default:
        return "Courier New";
    }
}

bool windows_glyph(fonts::GlyphBitmap& glyph, int character, fonts::TextMetrics& metrics, const PclState& state,
    KelForm* form)
{
    CachedFont scratch;
    const fonts::TextMetrics* found = nullptr;
    const fonts::GlyphBitmap* made = glyph_of(character, state, form, &found, scratch);
    if (!made) {
        glyph = fonts::GlyphBitmap {};
        metrics = fonts::TextMetrics {};
        return false;
    }
    glyph = *made;
    metrics = *found;
    return true;
}

int add_font_file(std::string_view path)
{
    if (!font_file_list())
        open_font_list("");
    IMap* list = font_file_list();
    const std::string key(path);
    if (IMapGet(list, key.c_str()))
        return 0;
    IMapSet(list, key.c_str(), const_cast<char*>(key.c_str()));
    RasterFonts& m = module();
    std::vector<std::string> families;
    if (fonts::add_font_file(key) > 0)
        families = fonts::font_file_families(key);
    else
        zun_logerr("font file %s cannot be loaded: its text is drawn in the face of its typeface number", key.c_str());
    m.files[key] = std::move(families);
    glyph_cache_clear();
    return 0;
}

int open_font(std::string_view, const PclState&) { return 0; }

int font_char_width(int character, const PclState& state, KelForm* form)
{
    character &= 0xff;
    if (state.spacing == 1 && character != ' ') {
        CachedFont scratch;
        const fonts::TextMetrics* metrics = nullptr;
        const fonts::GlyphBitmap* glyph = glyph_of(character, state, form, &metrics, scratch);
        if (!glyph || !in_range(character, *metrics))
            return 0;
        return pcl_saturate(static_cast<double>(glyph->cell_inc_x) * module().dot_size);
    }
    // 7200 / (1200 / (h × 720 / 7200)): 0.6 × the nominal size.
    return pcl_saturate(static_cast<double>(font_nominal_size(state)) * 0.6);
}

int font_text_width(KelForm* form, std::string_view text, const PclState& state)
{
    std::int64_t width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || (c == '\\' && i + 1 < text.size() && text[i + 1] == 'n'))
            break;
        width += font_char_width(static_cast<unsigned char>(c), state, form);
    }
    return pcl_saturate(static_cast<double>(width));
}

int draw_font_char(int character, const PclState& state, int, KelForm* form)
{
    character &= 0xff;
    CachedFont scratch;
    const fonts::TextMetrics* metrics = nullptr;
    const fonts::GlyphBitmap* glyph = glyph_of(character, state, form, &metrics, scratch);
    if (!glyph || !in_range(character, *metrics))
        return 0;
    const std::int64_t dot = module().dot_size;
    const std::int64_t h = font_nominal_size(state);
    std::int64_t offset = 0;
    switch (state.valign) {
    case 1:
        offset = h / 4;
        break;
    case 2:
        offset = 3 * h / 4;
        break;
    case 3:
        offset = -(h / 4);
        break;
    default:
        break;
    }
    const std::int64_t cos = state.direction_cos;
    const std::int64_t sin = state.direction_sin;
    PclCursor& cursor = pcl_cursor();
    const PageGeometry& page = pcl_geometry();
    const std::int64_t cursor_v = cursor.y;
    const std::int64_t cursor_h = cursor.x;
    std::int64_t r = offset - glyph->origin_y * dot;
    for (int row = 0; row < glyph->black_box_y; ++row, r += dot) {
        std::int64_t d = glyph->origin_x * dot;
        for (int column = 0; column < glyph->black_box_x; ++column, d += dot) {
            if (!glyph->dot(column, row))
                continue;
            const std::int64_t v = ((r * cos - d * sin) / 1024 + cursor_v) * page.y_resolution / 7200;
            const std::int64_t x = ((r * sin + d * cos) / 1024 + cursor_h) * page.x_resolution / 7200;
            if (v >= 0 && x >= 0 && v < page.height && x < page.width)
                pcl_set_pixel(static_cast<int>(x), static_cast<int>(v), state.drawing_value);
        }
    }
    const std::int64_t advance
        = state.spacing == 1 && character != ' ' ? glyph->cell_inc_x * dot : static_cast<std::int64_t>(state.hmi);
    cursor.y = pcl_saturate(static_cast<double>(cursor_v - advance * sin / 1024));
    cursor.x = pcl_saturate(static_cast<double>(cursor_h + advance * cos / 1024));
    return 0;
}

int glyph_dot_size() { return module().dot_size; }
void set_glyph_dot_size(int units) { module().dot_size = units; }

KelForm* text_form() { return module().form; }
void set_text_form(KelForm* form) { module().form = form; }

void set_glyph_cache(bool on)
{
    module().cache_on = on;
    module().cache.clear();
}

void glyph_cache_clear() { module().cache.clear(); }

void raster_fonts_reset()
{
    RasterFonts& m = module();
    m.cache.clear();
    m.cache_on = true;
    m.refusals_logged.clear();
    m.files.clear();
    m.dot_size = 24;
    m.form = nullptr;
}

// Called by close_font_list for each file of the run.
void raster_fonts_release(std::string_view path)
{
    RasterFonts& m = module();
    const auto file = m.files.find(path);
    if (file == m.files.end())
        return;
    if (!file->second.empty())
        fonts::remove_font_file(path);
    m.files.erase(file);
    m.cache.clear();
}
