// Glyphs of the emulated printer's fonts, their widths and their dots in the raster page.
#include "spi/output/fonts/raster_fonts.h"

#include "api/forms/model/lookup_tables.h"
#include "base/imap.h"
#include "base/log.h"
#include "platform/fonts/face_table.h"
#include "spi/output/fonts/font_list.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_state.h"
#include "spi/output/raster/raster_graphics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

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
    // The font and glyph of the latest request while the cache is off (made once, not per
    // character: it holds a slot for every code).
    std::unique_ptr<CachedFont> uncached;
    int dot_size = 24;
    KelForm* form = nullptr;
    // Where the rows and columns of the glyph being drawn land (scratch).
    std::vector<int> row_places;
    std::vector<int> column_places;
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
CachedFont* font_for(const FontKey& key, const PclState& state)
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
    CachedFont* entry = nullptr;
    if (m.cache_on) {
        auto made = std::make_unique<CachedFont>();
        entry = made.get();
        m.cache.emplace(key, std::move(made));
    } else {
        if (!m.uncached)
            m.uncached = std::make_unique<CachedFont>();
        entry = m.uncached.get();
    }
    entry->font = std::move(font);
    return entry->font ? entry : nullptr;
}

// While the cache is off, the font of one request is released when the request is done, so
// that the next one makes it anew.
struct UncachedFontRelease {
    UncachedFontRelease() = default;
    UncachedFontRelease(const UncachedFontRelease&) = delete;
    UncachedFontRelease& operator=(const UncachedFontRelease&) = delete;
    ~UncachedFontRelease()
    {
        if (module().uncached)
            module().uncached->font.reset();
    }
};

// The glyph and metrics of a character; null when the font is refused.
const fonts::GlyphBitmap* glyph_of(
    int character, const PclState& state, KelForm* form, const fonts::TextMetrics** metrics)
{
    CachedFont* entry = font_for(font_key(state, form), state);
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

// Where a glyph's dots go: glyph row i and column j are r = first_r + i × dot and
// d = first_d + j × dot units from the cursor, turned by the text direction, and land on
//   page row    ((r × cos − d × sin) ÷ 1024 + cursor v) × y dpi ÷ 7200,
//   page column ((r × sin + d × cos) ÷ 1024 + cursor h) × x dpi ÷ 7200
// (integer divisions, so a dot a little above or left of the page lands on its first row
// or column).
struct GlyphPlacement {
    std::int64_t first_r;
    std::int64_t first_d;
    std::int64_t dot;
    std::int64_t cos;
    std::int64_t sin;
    std::int64_t cursor_v;
    std::int64_t cursor_h;
};

// Any direction: every set dot of the glyph is placed on its own.
void set_glyph_dots_turned(const fonts::GlyphBitmap& glyph, const GlyphPlacement& place, int value)
{
    const PageGeometry& page = pcl_geometry();
    std::int64_t r = place.first_r;
    for (int row = 0; row < glyph.black_box_y; ++row, r += place.dot) {
        std::int64_t d = place.first_d;
        for (int column = 0; column < glyph.black_box_x; ++column, d += place.dot) {
            if (!glyph.dot(column, row))
                continue;
            const std::int64_t v
                = ((r * place.cos - d * place.sin) / 1024 + place.cursor_v) * page.y_resolution / 7200;
            const std::int64_t x
                = ((r * place.sin + d * place.cos) / 1024 + place.cursor_h) * page.x_resolution / 7200;
            if (v >= 0 && x >= 0 && v < page.height && x < page.width)
                pcl_set_pixel(static_cast<int>(x), static_cast<int>(v), value);
        }
    }
}

// The box of the page dots a glyph set (rows and columns of the page).
struct GlyphDotsBox {
    int first_row = INT32_MAX;
    int last_row = -1;
    int first_column = INT32_MAX;
    int last_column = -1;

    void add(int row, int first, int last)
    {
        first_row = std::min(first_row, row);
        last_row = std::max(last_row, row);
        first_column = std::min(first_column, first);
        last_column = std::max(last_column, last);
    }
};

// For each value of a glyph byte, the 8 raster bytes of its dots: 0xff where the bit is set
// (the most significant bit is the first dot, at the lowest address).
constexpr std::array<std::uint64_t, 256> glyph_byte_masks = [] {
    std::array<std::uint64_t, 256> masks {};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned i = 0; i < 8; ++i)
            if (byte & (0x80U >> i)) {
                const unsigned at = std::endian::native == std::endian::little ? i : 7 - i;
                masks[byte] |= std::uint64_t {0xff} << (8 * at);
            }
    return masks;
}();

// Upright text at a resolution where glyph columns first..last land on consecutive page
// columns from `left` (and the others off the page): each glyph row goes into its page row
// a byte, eight dots, at a time; the bytes at the ends of the visible columns dot by dot.
void set_glyph_rows_in_step(const fonts::GlyphBitmap& glyph, const std::vector<int>& rows, int first, int last,
    int left, std::uint8_t value, GlyphDotsBox& drawn)
{
    const auto row_bytes = static_cast<std::size_t>(glyph.row_bytes());
    const auto stride = static_cast<std::size_t>(pcl_geometry().width);
    const int first_byte = first / 8;
    const int last_byte = last / 8;
    const std::uint64_t fill = value * std::uint64_t {0x0101010101010101};
    // The raster is made (or cleared) only when a dot lands on it.
    std::uint8_t* pixels = nullptr;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row] < 0)
            continue;
        const std::uint8_t* bits = glyph.bits.data() + row * row_bytes;
        int row_first = -1;
        int row_last = -1;
        for (int byte = first_byte; byte <= last_byte; ++byte) {
            unsigned set = bits[byte];
            if (byte == first_byte)
                set &= 0xffU >> (first % 8);
            if (byte == last_byte)
                set &= (0xffU << (7 - last % 8)) & 0xffU;
            if (set == 0)
                continue;
            if (!pixels)
                pixels = ensure_raster_page().pixels.data();
            const int column = byte * 8; // glyph column of the byte's first bit
            if (row_first < 0)
                row_first = column + std::countl_zero(static_cast<std::uint8_t>(set));
            row_last = column + 7 - std::countr_zero(set);
            std::uint8_t* line = pixels + static_cast<std::size_t>(rows[row]) * stride;
            if (column >= first && column + 7 <= last) {
                std::uint8_t* at = line + (left + column - first);
                const std::uint64_t mask = glyph_byte_masks[set];
                std::uint64_t dots;
                std::memcpy(&dots, at, sizeof dots);
                dots = (dots & ~mask) | (fill & mask);
                std::memcpy(at, &dots, sizeof dots);
                continue;
            }
            while (set != 0) {
                const int bit = std::countl_zero(static_cast<std::uint8_t>(set));
                set &= ~(0x80U >> bit);
                line[left + column + bit - first] = value;
            }
        }
        if (row_first >= 0)
            drawn.add(rows[row], left + row_first - first, left + row_last - first);
    }
}

// Text along the page's edges (sine 0: upright or upside down; cosine 0: turned a quarter):
// each glyph row then lies on one page row (column) and each glyph column on one page
// column (row), so where they land is worked out once per row and column, rows and columns
// off the page are dropped whole, and the set bits of each row go straight into the raster.
template <bool upright>
void set_glyph_dots_along_edges(const fonts::GlyphBitmap& glyph, const GlyphPlacement& place, int value)
{
    const PageGeometry& page = pcl_geometry();
    RasterFonts& m = module();
    // Upright: glyph rows to page rows, columns to page columns; turned: the other way round.
    const std::int64_t row_limit = upright ? page.height : page.width;
    const std::int64_t column_limit = upright ? page.width : page.height;
    std::vector<int>& rows = m.row_places;
    std::vector<int>& columns = m.column_places;
    rows.resize(static_cast<std::size_t>(std::max(glyph.black_box_y, 0)));
    columns.resize(static_cast<std::size_t>(std::max(glyph.black_box_x, 0)));
    std::int64_t r = place.first_r;
    for (int& at : rows) {
        const std::int64_t where = upright ? ((r * place.cos) / 1024 + place.cursor_v) * page.y_resolution / 7200
                                           : ((r * place.sin) / 1024 + place.cursor_h) * page.x_resolution / 7200;
        at = where >= 0 && where < row_limit ? static_cast<int>(where) : -1;
        r += place.dot;
    }
    // The visible glyph columns, and whether they land on consecutive page columns.
    int first = -1;
    int last = -1;
    bool in_step = upright;
    std::int64_t d = place.first_d;
    for (std::size_t column = 0; column < columns.size(); ++column, d += place.dot) {
        const std::int64_t where = upright ? ((d * place.cos) / 1024 + place.cursor_h) * page.x_resolution / 7200
                                           : ((-(d * place.sin)) / 1024 + place.cursor_v) * page.y_resolution / 7200;
        const bool visible = where >= 0 && where < column_limit;
        columns[column] = visible ? static_cast<int>(where) : -1;
        if (!visible)
            continue;
        const int at = static_cast<int>(column);
        if (first < 0)
            first = at;
        else if (last != at - 1 || columns[column] != columns[static_cast<std::size_t>(first)] + (at - first))
            in_step = false;
        last = at;
    }
    if (first < 0)
        return;
    const auto dot_value = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    GlyphDotsBox drawn;
    if (in_step) {
        set_glyph_rows_in_step(glyph, rows, first, last, columns[static_cast<std::size_t>(first)], dot_value, drawn);
    } else {
        const auto row_bytes = static_cast<std::size_t>(glyph.row_bytes());
        const auto used_bytes = static_cast<std::size_t>(glyph.black_box_x + 7) / 8;
        // Bits past the black box's width in its last byte are not dots.
        const unsigned last_mask = (0xffU << ((8 - glyph.black_box_x % 8) % 8)) & 0xffU;
        const int* const column_at = columns.data();
        const auto stride = static_cast<std::size_t>(page.width);
        std::uint8_t* pixels = nullptr;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            const int row_place = rows[row];
            if (row_place < 0)
                continue;
            const std::uint8_t* bits = glyph.bits.data() + row * row_bytes;
            for (std::size_t byte = 0; byte < used_bytes; ++byte) {
                unsigned set = bits[byte];
                if (byte + 1 == used_bytes)
                    set &= last_mask;
                while (set != 0) {
                    const int bit = std::countl_zero(static_cast<std::uint8_t>(set));
                    set &= ~(0x80U >> bit);
                    const int column_place = column_at[byte * 8 + static_cast<std::size_t>(bit)];
                    if (column_place < 0)
                        continue;
                    if (!pixels)
                        pixels = ensure_raster_page().pixels.data();
                    if constexpr (upright) {
                        pixels[static_cast<std::size_t>(row_place) * stride + static_cast<std::size_t>(column_place)]
                            = dot_value;
                        drawn.add(row_place, column_place, column_place);
                    } else {
                        pixels[static_cast<std::size_t>(column_place) * stride + static_cast<std::size_t>(row_place)]
                            = dot_value;
                        drawn.add(column_place, row_place, row_place);
                    }
                }
            }
        }
    }
    if (drawn.last_row >= 0)
        pcl_dots_set(drawn.first_row, drawn.first_column, drawn.last_row, drawn.last_column);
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
    const UncachedFontRelease release;
    const fonts::TextMetrics* found = nullptr;
    const fonts::GlyphBitmap* made = glyph_of(character, state, form, &found);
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
        const UncachedFontRelease release;
    const fonts::TextMetrics* metrics = nullptr;
        const fonts::GlyphBitmap* glyph = glyph_of(character, state, form, &metrics);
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
    const UncachedFontRelease release;
    const fonts::TextMetrics* metrics = nullptr;
    const fonts::GlyphBitmap* glyph = glyph_of(character, state, form, &metrics);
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
    const std::int64_t cursor_v = cursor.y;
    const std::int64_t cursor_h = cursor.x;
    const GlyphPlacement place {
        offset - glyph->origin_y * dot, glyph->origin_x * dot, dot, cos, sin, cursor_v, cursor_h};
    if (sin == 0)
        set_glyph_dots_along_edges<true>(*glyph, place, state.drawing_value);
    else if (cos == 0)
        set_glyph_dots_along_edges<false>(*glyph, place, state.drawing_value);
    else
        set_glyph_dots_turned(*glyph, place, state.drawing_value);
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
    glyph_cache_clear();
}

void glyph_cache_clear()
{
    module().cache.clear();
    module().uncached.reset();
}

void raster_fonts_reset()
{
    RasterFonts& m = module();
    glyph_cache_clear();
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
    glyph_cache_clear();
}
