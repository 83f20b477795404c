// COLD text: the font attribute commands, the choice and caching of the font, and the drawing
// of texts, field values and data lines at the current position.
#include "client/viewer/cold/cold_state.h"

#include "api/forms/model/form_filename.h"
#include "api/forms/render/roman8.h"
#include "base/log.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// The tallest character a font is made for, in device pixels (a page is drawn at most at a
// few thousand pixels per inch); beyond it a form's size only makes the font engine work.
constexpr int font_height_limit = 16384;

// GDI face names hold 31 characters and a terminator, so longer names are cut here; shorter ones
// pass unchanged.
std::string first_31(std::string_view text)
{
    return std::string(text.substr(0, 31));
}

bool equal_no_case(std::string_view a, std::string_view b)
{
    // The length test comes first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char l, char r) {
               return std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(r));
           });
}

int font_pixels(double value)
{
    return std::clamp(device_pixels(value), -font_height_limit, font_height_limit);
}

// The font file may only come from the form group's own folder.
bool safe_font_file_name(std::string_view file)
{
    // Both slashes, the drive colon and ".." anywhere in the name are refused, so even "a..b.ttf"
    // is turned down.
    return file.find_first_of("/\\:") == std::string_view::npos && file.find("..") == std::string_view::npos;
}

// Kept between texts so that a page of data lines allocates it once.
std::vector<win::POLYTEXT>& character_run()
{
    // The entries hold views into the text being drawn, so cold_draw_text empties the list before
    // that text goes away; only the capacity is kept.
    static std::vector<win::POLYTEXT> run;
    return run;
}

} // namespace

bool cold_fixed_spacing()
{
    return equal_no_case(cold_state().spacing, "fixed");
}

// Courier and GnuMICR take their point size from the pitch, cut to tenths with half a tenth added:
// 10 characters per unit give 120 / 10 = 12, stored as 12.05. Other typefaces keep their point
// size.
void cold_set_chars_per_unit(double cpu)
{
    ColdDrawState& s = cold_state();
    s.chars_per_unit = cpu;
    if (s.typeface == "courier")
        s.point_size = (std::trunc(120 / cpu * 10) + 0.5) / 10;
    else if (s.typeface == "GnuMICR")
        s.point_size = (std::trunc(96 / cpu * 10) + 0.5) / 10;
}

void cold_cmd_cpi(std::string_view cpi)
{
    cold_set_chars_per_unit(arg_double(cpi) / cold_state().horizontal_unit);
}

void cold_cmd_size(std::string_view points)
{
    ColdDrawState& s = cold_state();
    const double p = arg_double(points);
    s.point_size = (std::trunc(p * s.vertical_unit * 10) + 0.5) / 10;
    s.chars_per_unit = 120 / (p * s.vertical_unit);
}

void cold_cmd_style(std::string_view style)
{
    // Only the first letter counts, so "italic" gives 'i'; an empty or unknown style falls back to
    // 'r'.
    cold_state().style = !style.empty() && (style[0] == 'r' || style[0] == 'i') ? style[0] : 'r';
}

void cold_cmd_weight(std::string_view weight)
{
    cold_state().weight = weight == "bold" ? "bold" : "medium";
}

void cold_apply_alignment()
{
    const ColdDrawState& s = cold_state();
    // GDI has no vertical centring, so 6 is passed on as top alignment, and cold_draw_text moves
    // the text up by half its height instead.
    const unsigned vertical = s.vertical_align == 6 ? 0 : s.vertical_align;
    win::SetTextAlign(s.dc, s.horizontal_align | vertical);
}

void cold_cmd_horizontal(std::string_view h)
{
    cold_state().horizontal_align = h == "center" ? 6 : h == "right" ? 2 : 0;
    cold_apply_alignment();
}

void cold_cmd_vertical(std::string_view v)
{
    cold_state().vertical_align = v == "top" ? 0 : v == "center" ? 6 : v == "bottom" ? 8 : 24;
    cold_apply_alignment();
}

// Only records the choice; the font itself is made by cold_select_font at the next text. With a
// file, the name is used as the face as it stands. Without one, it is reduced to a known typeface
// and the spacing argument is ignored.
void cold_cmd_typeface(std::string_view name, std::string_view spacing, std::string_view file)
{
    ColdDrawState& s = cold_state();
    const ColdFontSettings& settings = cold_font_settings();
    std::string face = first_31(name);
    if (!file.empty()) {
        s.typeface = face;
        s.face_name = face;
        if (!spacing.empty())
            s.spacing = first_31(spacing);
        const std::string file_name(file);
        if (!safe_font_file_name(file_name)) {
            zun_logerr("Font file [%s] is not in the form group's folder; not added.", file_name.c_str());
            return;
        }
        const std::string path = KelFormFilename(s.form_group, file_name);
        // Each path is added once and remembered only if that succeeded, so cold_remove_font_files
        // makes exactly one removal per addition.
        if (s.font_files.count(path) == 0 && win::AddFontResource(path) > 0)
            s.font_files.emplace(path, path);
        return;
    }
    if (face == "univers")
        face = "helvetica";
    else if (face == "line" || face == "gothic")
        face = "courier";
    // A leading P or F selects a face by name with proportional or fixed spacing: "FCustom" stays
    // the typeface, is fixed, and asks for the face "Custom".
    const bool prefixed = !face.empty() && (face[0] == 'P' || face[0] == 'F');
    if (face != "courier" && face != "helvetica" && face != "times" && !prefixed)
        face = "courier";
    s.typeface = face;
    s.spacing = face == "courier" || face[0] == 'F' ? "fixed" : "proportional";
    if (face == "courier" && !settings.fixed_face.empty())
        s.face_name = settings.fixed_face;
    else if (face == "times" && !settings.serif_face.empty())
        s.face_name = settings.serif_face;
    else if (face == "helvetica" && !settings.sans_face.empty())
        s.face_name = settings.sans_face;
    else if (prefixed)
        s.face_name = face.substr(1);
}

// Works out the full set of font attributes first and compares it with the current font's, so
// consecutive texts with the same look reuse one font. Heights are negative, which GDI takes as
// character height without internal leading.
void cold_select_font()
{
    ColdDrawState& s = cold_state();
    const ColdFontSettings& settings = cold_font_settings();
    const double ry = device_ydpi();
    const double rx = device_xdpi();
    const double scale = get_draw_scale();
    const double cpu = s.chars_per_unit;
    const double lpu = s.lines_per_unit;
    ColdFontKey key;
    if (lpu != 0 && cpu != 0 && s.typeface == "courier" && settings.use_lpi_for_height) {
        key.height = font_pixels(ry / (-lpu) * scale);
        key.width = font_pixels(rx / cpu * scale);
        // Limits the height to 2.7 times the width. At 96 dpi, scale 1, 6 lines and 20 characters
        // per unit, the height is -16 and the width 4; 10.8 is less than 16, so the height becomes
        // -12.
        if (key.width * 2.7 < -key.height)
            key.height = font_pixels(rx / cpu * scale * (-2.7));
    } else if (cpu != 0 && s.typeface == "GnuMICR") {
        key.height = font_pixels(-ry * (96 / cpu) * scale / 72);
    } else if (cpu != 0 && cold_fixed_spacing()) {
        // The pitch gives the points: 10 characters per unit make 12 points, which at 96 dpi and
        // scale 1 is 96 * 12 / 72 = 16 pixels.
        key.height = font_pixels(-ry * (120 / cpu) * scale / 72);
    } else {
        key.height = font_pixels(-ry * s.point_size * scale / 72);
        // The platform reads the width's size only, whatever its sign.
        key.width = settings.width_ratio != 0 ? std::abs(font_pixels(key.height * settings.width_ratio)) : 0;
    }
    key.weight = s.weight == "bold" ? settings.bold_weight : settings.medium_weight;
    key.italic = s.style == 'i';
    // GDI counts in tenths of a degree, so 90 becomes 900. The product is formed in 64 bits and
    // clamped before it is narrowed to int.
    key.escapement = static_cast<int>(std::clamp<long long>(static_cast<long long>(s.angle) * 10, -3600000, 3600000));
    key.char_set = s.typeface == "courier" ? 0 : settings.char_set;
    key.quality = settings.quality;
    const int pitch = cold_fixed_spacing() ? win::FIXED_PITCH : win::VARIABLE_PITCH;
    const int family = s.typeface == "helvetica" ? win::FF_SWISS : s.typeface == "times" ? win::FF_ROMAN : win::FF_MODERN;
    key.pitch_and_family = pitch | family;
    key.face = first_31(s.face_name);
    if (s.font && key == s.font_key)
        return;
    // The old font goes first, so if CreateFont fails the stock font stays selected and the next
    // text tries again.
    cold_delete_font();
    const win::HFONT font = win::CreateFont(key.height, key.width, key.escapement, key.escapement,
        key.weight, key.italic, 0, 0, static_cast<win::DWORD>(key.char_set), 0, 0,
        static_cast<win::DWORD>(key.quality), static_cast<win::DWORD>(key.pitch_and_family), key.face);
    if (!font)
        return;
    ++s.fonts_made;
    s.font = font;
    s.font_key = key;
    win::SelectObject(s.dc, font);
}

void cold_delete_font()
{
    ColdDrawState& s = cold_state();
    if (!s.font)
        return;
    // GDI does not delete a font that is still selected into a device context, so the stock font
    // takes its place first.
    if (s.dc)
        win::SelectObject(s.dc, win::GetStockFont(win::SYSTEM_FONT));
    win::DeleteObject(s.font);
    s.font = nullptr;
    s.font_key = ColdFontKey {};
}

void cold_remove_font_files()
{
    ColdDrawState& s = cold_state();
    for (const auto& [path, same] : s.font_files)
        win::RemoveFontResource(path);
    s.font_files.clear();
}

void cold_draw_text(std::string text, bool highlight, const std::vector<bool>& marks)
{
    ColdDrawState& s = cold_state();
    const win::HDC dc = s.dc;
    // Must come before the metrics and extents are read, as those describe the font selected in
    // the device context.
    cold_select_font();
    // Data lines are left as they are. The conversion replaces byte by byte, so the text keeps its
    // length.
    if (!highlight && s.symbol_set == "Roman-8") {
        for (char& c : text)
            c = static_cast<char>(KelRoman8toISO8859_1(static_cast<unsigned char>(c)));
    }
    const double ry = device_ydpi();
    const double rx = device_xdpi();
    const double scale = get_draw_scale();
    win::TEXTMETRIC metrics;
    if (!win::GetTextMetrics(dc, &metrics))
        metrics = win::TEXTMETRIC {};
    double y = ry * scale * s.y;
    if (s.vertical_align == 6)
        y -= metrics.tmHeight / 2;
    const int top = device_pixels(y);

    if (!cold_fixed_spacing() || s.angle != 0) {
        const double x = rx * scale * s.x;
        const int left = device_pixels(x);
        win::TextOut(dc, left, top, text);
        win::SIZE extent {};
        if (!win::GetTextExtentPoint32(dc, text, &extent))
            extent = win::SIZE {};
        // Turns the width in pixels back into inches, the unit of s.x. Left-aligned text moves the
        // position by its full width and centred text by half, while right-aligned text already
        // ends at it.
        const double advance = extent.cx / scale / rx;
        if (s.horizontal_align == 0)
            s.x += advance;
        else if (s.horizontal_align == 6)
            s.x += advance / 2;
        if (s.anchor_pending)
            cold_complete_anchor(left, top, left, top + metrics.tmHeight, false, false);
        return;
    }

    // The position is kept as a double and truncated per character, so rounding does not add up: a
    // pitch of 9.6 places characters at 0, 9, 19 and 28.
    const double pitch = rx * scale / s.chars_per_unit;
    double x = rx * scale * s.x;
    const double count = static_cast<double>(text.size());
    if (!text.empty()) {
        // Each character is aligned by GDI on its own point, so only count - 1 pitches are taken
        // off. For three characters at 9.6, right alignment starts 19.2 pixels back and centring
        // 9.6.
        if (s.horizontal_align == 2)
            x -= (count - 1) * pitch;
        else if (s.horizontal_align == 6)
            x -= (count - 1) * pitch / 2;
    }
    const int left = device_pixels(x);
    bool has_ink = false;
    // The characters go to the device in runs, one pass over the surface per run; a marked
    // character ends a run, since it is drawn in other colours.
    std::vector<win::POLYTEXT>& run = character_run();
    run.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        has_ink = has_ink || c != ' ';
        const int at = device_pixels(x);
        // Search hits are kept beside the bytes, so that characters of 8 bits are drawn as
        // they are and only marked ones inverted.
        if (highlight && i < marks.size() && marks[i]) {
            // Draws what has been collected so far before the colours change, then starts a new
            // run after the marked character.
            win::PolyTextOut(dc, run.data(), static_cast<int>(run.size()));
            run.clear();
            win::SetBkMode(dc, win::OPAQUE);
            win::SetBkColor(dc, s.color);
            win::SetTextColor(dc, ~s.color & 0xFFFFFFu);
            win::TextOut(dc, at, top, std::string_view(&text[i], 1));
            // The normal settings must be back before the next run is drawn, since PolyTextOut
            // uses whatever the device context holds.
            win::SetBkMode(dc, win::TRANSPARENT);
            win::SetBkColor(dc, win::RGB(255, 255, 255));
            win::SetTextColor(dc, s.color);
        } else {
            run.push_back(win::POLYTEXT {at, top, std::string_view(&text[i], 1)});
        }
        x += pitch;
    }
    win::PolyTextOut(dc, run.data(), static_cast<int>(run.size()));
    run.clear();
    // Leaves the position one pitch past the last character, in inches, so a following text
    // continues from there; an empty text does not move it.
    if (!text.empty())
        s.x = x / scale / rx;
    if (s.anchor_pending)
        cold_complete_anchor(left, top, device_pixels(x), top + metrics.tmHeight, true, has_ink);
}
