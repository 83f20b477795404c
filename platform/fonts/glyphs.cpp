/*
 * Finds a font file for a face name and style, opens it with FreeType at a pixel size, and
 * delivers text metrics and one-bit glyph bitmaps. A request goes through create_font, which
 * resolves the name to a file, looks for a living font of the same key and otherwise opens one.
 * Added files, fontconfig matches and open sizes are kept in one process-wide Library. Its mutex
 * guards them and the FreeType calls, also from glyph and the font's destructor, so the helpers
 * that take a Library expect the lock to be held already.
 */
#include "platform/fonts/glyphs.h"

#include "platform/fonts/face_table.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <unistd.h>

namespace fonts {

namespace {

// Windows Latin 1 codes 0x80 to 0x9F as Unicode (0: no character).
constexpr std::uint16_t cp1252_high[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Keeps the low byte, so -1 is read as 0xFF. Codes from 0x80 to 0x9F go through the table, such as
// 0x95 to 0x2022; the others equal their Unicode value, such as 0xE9. A result of 0 means no
// character.
unsigned code_point(int character)
{
    const int byte = character & 0xff;
    if (byte >= 0x80 && byte < 0xa0)
        return cp1252_high[byte - 0x80];
    return static_cast<unsigned>(byte);
}

// A face file and the index of the face in it.
struct FaceFile {
    std::string path;
    int index = 0;
    bool bold = false; // the face itself is bold / italic
    bool italic = false;
    std::string family;
};

// count is the number of adds not yet undone; the faces are read once, at the first add.
struct AddedFile {
    int count = 0;
    std::vector<FaceFile> faces;
};

using SizeKey = std::tuple<std::string, int, int, bool, bool>; // path, index, em, embolden, slant

class FreeTypeFont;

struct Library {
    std::mutex mutex;
    FT_Library freetype = nullptr;
    FcConfig* fontconfig = nullptr; // our own configuration, kept for the process
    std::map<std::string, AddedFile> added;
    // Faces resolved through fontconfig, by name, bold and italic.
    std::map<std::tuple<std::string, bool, bool>, std::optional<FaceFile>> matched;
    // Weak pointers let a font go when its last user drops it. An expired entry stays until the
    // same key is asked for again and replaces it.
    std::map<SizeKey, std::weak_ptr<const FreeTypeFont>> sizes;
    std::optional<FaceFile> micr;
    bool micr_looked = false;

    // Fontconfig's configuration is released at exit, or the blocks it keeps would read as
    // leaks. FreeType stays: fonts held by other modules may be released after this.
    ~Library()
    {
        if (fontconfig)
            FcConfigDestroy(fontconfig);
    }
};

Library& library()
{
    static Library instance;
    return instance;
}

// Starts FreeType on first use. After a failure the pointer stays null, so the next call tries
// again.
FT_Library freetype(Library& lib)
{
    if (!lib.freetype && FT_Init_FreeType(&lib.freetype) != 0)
        lib.freetype = nullptr;
    return lib.freetype;
}

// The faces of a file as FreeType reads them.
std::vector<FaceFile> read_faces(FT_Library ft, const std::string& path)
{
    std::vector<FaceFile> faces;
    FT_Face face = nullptr;
    // Index -1 opens no particular face; it serves to learn how many the file has.
    if (FT_New_Face(ft, path.c_str(), -1, &face) != 0)
        return faces;
    const long count = face->num_faces;
    FT_Done_Face(face);
    // At most 64 faces are read, which bounds the work for a file that claims a huge number. A
    // face that does not open is skipped, and the others keep their true index in the file.
    for (long i = 0; i < count && i < 64; ++i) {
        if (FT_New_Face(ft, path.c_str(), i, &face) != 0)
            continue;
        if (face->family_name)
            faces.push_back({path, static_cast<int>(i), (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0, face->family_name});
        FT_Done_Face(face);
    }
    return faces;
}

// The face of one of a family's files that fits bold and italic best.
std::optional<FaceFile> best_style(const std::vector<const FaceFile*>& candidates, bool bold, bool italic)
{
    const FaceFile* best = nullptr;
    int best_score = -1;
    for (const FaceFile* face : candidates) {
        // Weight counts 2 and slant 1, so weight wins when both cannot be met. Asked for bold
        // italic, a bold upright face scores 2 and beats a regular italic with 1. On a tie the
        // earlier candidate stays, since the comparison is strict.
        const int score = (face->bold == bold ? 2 : 0) + (face->italic == italic ? 1 : 0);
        if (score > best_score) {
            best = face;
            best_score = score;
        }
    }
    return best ? std::optional<FaceFile>(*best) : std::nullopt;
}

// The candidates point into lib.added, which cannot change while the lock is held. best_style
// returns a copy, so the result outlives a later removal of the file.
std::optional<FaceFile> added_face(Library& lib, std::string_view name, bool bold, bool italic)
{
    std::vector<const FaceFile*> candidates;
    for (const auto& [path, file] : lib.added)
        for (const FaceFile& face : file.faces)
            if (same_face_name(face.family, name))
                candidates.push_back(&face);
    return best_style(candidates, bold, italic);
}

std::optional<FaceFile> micr_face_file(Library& lib)
{
    // The flag is set before the search, so a missing or unreadable file is looked for once and
    // not at every request.
    if (!lib.micr_looked) {
        lib.micr_looked = true;
        const std::string path = micr_font_file();
        if (FT_Library ft = freetype(lib); ft && !path.empty()) {
            const auto faces = read_faces(ft, path);
            if (!faces.empty())
                lib.micr = faces.front();
        }
    }
    return lib.micr;
}

std::optional<FaceFile> fontconfig_face(Library& lib, const std::string& family, bool bold, bool italic)
{
    const auto key = std::make_tuple(family, bold, italic);
    // Failed matches are stored as well, so a hit may return nullopt without asking fontconfig
    // again.
    if (const auto known = lib.matched.find(key); known != lib.matched.end())
        return known->second;
    std::optional<FaceFile> found;
    if (!lib.fontconfig)
        lib.fontconfig = FcInitLoadConfigAndFonts();
    if (lib.fontconfig) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        // Bitmap-only fonts are of no use here, since glyph loads outlines.
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // Fontconfig needs both substitutions done before matching: the first applies the
        // configured rules, the second fills in what the pattern leaves open.
        FcConfigSubstitute(lib.fontconfig, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // FcFontMatch gives the nearest font, which may be of another family or style. The file's
        // own weight, slant and name are therefore read back, so that open_sized can see which
        // style is still to be made up.
        if (FcPattern* match = FcFontMatch(lib.fontconfig, pattern, &result)) {
            FcChar8* file = nullptr;
            int index = 0;
            int weight = FC_WEIGHT_REGULAR;
            int slant = FC_SLANT_ROMAN;
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
                FcPatternGetInteger(match, FC_SLANT, 0, &slant);
                FcPatternGetString(match, FC_FAMILY, 0, &name);
                // The strings belong to the match, so they are copied into the FaceFile before the
                // match is destroyed.
                found = FaceFile {reinterpret_cast<const char*>(file), index, weight >= FC_WEIGHT_DEMIBOLD,
                    slant != FC_SLANT_ROMAN, name ? reinterpret_cast<const char*>(name) : family};
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    lib.matched.emplace(key, found);
    return found;
}

// The order decides who wins. An added file comes first, even for a name in the alias table: an
// added "Arial" is used instead of Liberation Sans. Then come the alias table and the system's
// E-13B face; if that file cannot be read, its name goes to fontconfig like an unknown one. An
// empty name asks for Liberation Sans.
std::optional<FaceFile> resolve(Library& lib, const std::string& name, bool bold, bool italic)
{
    if (auto face = added_face(lib, name, bold, italic))
        return face;
    if (const auto family = face_family(name))
        return fontconfig_face(lib, std::string(*family), bold, italic);
    if (same_face_name(name, micr_face))
        if (auto face = micr_face_file(lib))
            return face;
    return fontconfig_face(lib, name.empty() ? std::string("Liberation Sans") : name, bold, italic);
}

// FreeType counts in 64ths of a pixel, and adding 32 rounds to the nearest: 96 (1.5 pixels) gives
// 2, 95 gives 1.
int round_26_6(FT_Pos value) { return static_cast<int>((value + 32) >> 6); }

// A face opened at one size, with the styles its file lacks made up while drawing. It owns the
// FT_Face and closes it at the end.
class FreeTypeFont final : public Font {
public:
    FreeTypeFont(FT_Face face, bool embolden, bool slant, TextMetrics metrics)
        : face_(face)
        , embolden_(embolden)
        , slant_(slant)
        , metrics_(std::move(metrics))
    {
    }
    ~FreeTypeFont() override
    {
        // Closing a face changes the shared FreeType library, hence the lock. The mutex is not
        // recursive, so the last reference to a font must not be dropped by code that already
        // holds it.
        std::lock_guard lock(library().mutex);
        FT_Done_Face(face_);
    }
    FreeTypeFont(const FreeTypeFont&) = delete;
    FreeTypeFont& operator=(const FreeTypeFont&) = delete;

    const TextMetrics& metrics() const override { return metrics_; }

    // Returns an empty GlyphBitmap when the character is missing or cannot be drawn. The lock is
    // held to the end because the face has a single glyph slot: another load on it would overwrite
    // the bitmap still being copied.
    GlyphBitmap glyph(int character) const override
    {
        std::lock_guard lock(library().mutex);
        GlyphBitmap out;
        const unsigned code = code_point(character);
        const FT_UInt index = code ? FT_Get_Char_Index(face_, code) : 0;
        if (index == 0)
            return out;
        // Hints for one-bit output and ignores bitmaps embedded in the file, so the style changes
        // below have an outline to work on.
        if (FT_Load_Glyph(face_, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0)
            return out;
        FT_GlyphSlot slot = face_->glyph;
        // A glyph without contours (a space) has no dots.
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours <= 0)
            return out;
        // Both styles change the outline, so they come before the size check and the rendering.
        if (embolden_)
            FT_GlyphSlot_Embolden(slot);
        if (slant_)
            FT_GlyphSlot_Oblique(slot);
        // A glyph reaching far beyond its em (a damaged or hostile font file) is not drawn:
        // its bitmap could take gigabytes.
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            // The limit is in pixels, four ems plus 64: at 20 pixels per em it is 144. The box is
            // in 64ths, hence the division.
            const long limit = 4L * std::max<long>(face_->size->metrics.y_ppem, 1) + 64;
            if ((box.xMax - box.xMin) / 64 > limit || (box.yMax - box.yMin) / 64 > limit)
                return out;
        }
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
            return out;
        const FT_Bitmap& bitmap = slot->bitmap;
        const int width = static_cast<int>(bitmap.width);
        const int rows = static_cast<int>(bitmap.rows);
        if (width <= 0 || rows <= 0 || bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
            return out;
        out.black_box_x = width;
        out.black_box_y = rows;
        out.origin_x = slot->bitmap_left;
        out.origin_y = slot->bitmap_top;
        out.cell_inc_x = round_26_6(slot->advance.x);
        out.cell_inc_y = round_26_6(slot->advance.y);
        const std::size_t stride = static_cast<std::size_t>(out.row_bytes());
        // Bytes that hold dots: a width of 10 takes 2. The stride comes from row_bytes, and what a
        // row has beyond the used bytes stays zero from the assign.
        const std::size_t used = static_cast<std::size_t>((width + 7) / 8);
        out.bits.assign(stride * static_cast<std::size_t>(rows), 0);
        for (int r = 0; r < rows; ++r) {
            // Output rows run from top to bottom. With a negative pitch the buffer is read from
            // its last row backwards, so row 0 comes from position rows - 1.
            const unsigned char* source = bitmap.pitch >= 0
                ? bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch
                : bitmap.buffer + static_cast<std::ptrdiff_t>(rows - 1 - r) * -bitmap.pitch;
            std::copy_n(source, used, out.bits.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(r)));
        }
        return out;
    }

private:
    FT_Face face_;
    bool embolden_;
    bool slant_;
    TextMetrics metrics_;
};

// Scales font units to pixels and rounds up, so that no part of a line is cut off: 1000 units at
// em 12 with 2048 units per em are 5.86, giving 6. A face without an em size gives 0.
int scaled_up(long units, int em, int units_per_em)
{
    if (units_per_em <= 0)
        return 0;
    return static_cast<int>((static_cast<long long>(units) * em + units_per_em - 1) / units_per_em);
}

// Opens the face at an em in pixels and measures it as Windows reports text metrics.
std::shared_ptr<const FreeTypeFont> open_sized(Library& lib, const FaceFile& file, const FontRequest& request)
{
    FT_Library ft = freetype(lib);
    if (!ft)
        return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(ft, file.path.c_str(), file.index, &face) != 0)
        return nullptr;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const int upem = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    long win_ascent = face->ascender;
    // FreeType gives the descender as a negative number below the baseline, while the metrics
    // count it as positive.
    long win_descent = -face->descender;
    // FreeType marks an absent OS/2 table with version 0xFFFF. Without usable values there, the
    // face's general ascender and descender stay in force.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        win_ascent = os2->usWinAscent;
        win_descent = os2->usWinDescent;
    }
    int em = 12;
    // A negative height is the em itself; a positive one is the whole cell, ascent plus descent,
    // and is converted with rounding. With ascent 1500, descent 500 and 1000 units per em, a
    // height of 32 gives (32000 + 1000) / 2000 = 16, and the ascent of 24 and descent of 8 add up
    // to 32 again. Height 0 keeps an em of 12.
    if (request.height < 0)
        em = -request.height;
    else if (request.height > 0 && win_ascent + win_descent > 0)
        em = static_cast<int>((static_cast<long long>(request.height) * upem + (win_ascent + win_descent) / 2)
            / (win_ascent + win_descent));
    em = std::max(em, 1);
    // The face has no owner until the font is made at the end, so it is closed by hand on this way
    // out.
    if (em > max_em_pixels || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    const bool bold = request.weight >= 600;
    TextMetrics metrics;
    metrics.ascent = scaled_up(win_ascent, em, upem);
    metrics.descent = scaled_up(win_descent, em, upem);
    metrics.height = metrics.ascent + metrics.descent;
    metrics.average_char_width = os2 && os2->version != 0xFFFF ? scaled_up(os2->xAvgCharWidth, em, upem)
                                                               : round_26_6(face->size->metrics.max_advance) / 2;
    metrics.max_char_width = round_26_6(face->size->metrics.max_advance);
    metrics.weight = bold ? 700 : 400;
    metrics.italic = request.italic;
    metrics.fixed_pitch = FT_IS_FIXED_WIDTH(face);
    metrics.family = file.family;
    // Both start outside the range 0 to 255, so the first character found sets both. If none is
    // found, last_char is still -1 and both become 0.
    metrics.first_char = 256;
    metrics.last_char = -1;
    for (int c = 0; c < 256; ++c) {
        const unsigned code = code_point(c);
        if (code && FT_Get_Char_Index(face, code) != 0) {
            metrics.first_char = std::min(metrics.first_char, c);
            metrics.last_char = std::max(metrics.last_char, c);
        }
    }
    if (metrics.last_char < 0)
        metrics.first_char = metrics.last_char = 0;
    // A style is made up only when it is asked for and the file does not bring it, or a bold face
    // would be thickened twice.
    return std::make_shared<const FreeTypeFont>(face, bold && !file.bold, request.italic && !file.italic, metrics);
}

} // namespace

// Returns a shared font for the request, or null when no file is found or it cannot be opened at
// that size. The lock covers search and opening together, so two threads asking for the same new
// font do not open it twice.
std::shared_ptr<const Font> create_font(const FontRequest& request)
{
    Library& lib = library();
    std::unique_lock lock(lib.mutex);
    const bool bold = request.weight >= 600;
    const auto file = resolve(lib, request.face, bold, request.italic);
    if (!file)
        return nullptr;
    // The height goes into the key as requested, with its sign, because the em of a positive
    // height is known only once the face is open. So -16 and 32 may hold two fonts of equal em.
    const int em_key = request.height;
    const SizeKey key {file->path, file->index, em_key, bold && !file->bold, request.italic && !file->italic};
    if (const auto known = lib.sizes.find(key); known != lib.sizes.end())
        if (auto font = known->second.lock())
            return font;
    auto font = open_sized(lib, *file, request);
    if (font)
        lib.sizes[key] = font;
    return font;
}

// Returns the number of faces in the file, or 0 when it has none that can be read. Adding the same
// path again raises its count and does not read the file anew, so it needs as many removals as
// adds.
int add_font_file(std::string_view path)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    const std::string key(path);
    if (auto known = lib.added.find(key); known != lib.added.end()) {
        ++known->second.count;
        return static_cast<int>(known->second.faces.size());
    }
    FT_Library ft = freetype(lib);
    if (!ft)
        return 0;
    auto faces = read_faces(ft, key);
    if (faces.empty())
        return 0;
    const int count = static_cast<int>(faces.size());
    lib.added.emplace(key, AddedFile {1, std::move(faces)});
    return count;
}

bool remove_font_file(std::string_view path)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    const auto known = lib.added.find(std::string(path));
    if (known == lib.added.end())
        return false;
    // Only the last removal takes the names out of the search. Fonts already made from the file
    // have their own open face and go on working.
    if (--known->second.count == 0)
        lib.added.erase(known);
    return true;
}

// Gives one name per face, so a family with several styles in the file appears several times. A
// path that was not added gives an empty list.
std::vector<std::string> font_file_families(std::string_view path)
{
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    std::vector<std::string> names;
    if (const auto known = lib.added.find(std::string(path)); known != lib.added.end())
        for (const FaceFile& face : known->second.faces)
            names.push_back(face.family);
    return names;
}

// Tries the folder named by OMRA first, then the paths set at build time, and returns the first
// readable one or an empty string. It touches no shared state, so micr_face_file can call it with
// the lock held.
std::string micr_font_file()
{
    std::vector<std::string> candidates;
    if (const char* root = std::getenv("OMRA"); root && *root)
        candidates.push_back(std::string(root) + "/coldform/g_form/GnuMICR.ttf");
#ifdef KELORA_MICR_FONT_INSTALLED
    candidates.emplace_back(KELORA_MICR_FONT_INSTALLED);
#endif
#ifdef KELORA_MICR_FONT_BUILT
    candidates.emplace_back(KELORA_MICR_FONT_BUILT);
#endif
    for (const std::string& path : candidates)
        if (::access(path.c_str(), R_OK) == 0)
            return path;
    return {};
}

} // namespace fonts
