/*
 * Draws and measures text for device contexts by way of Qt fonts. A logical font is resolved to a
 * family, made into a QFont and kept on the font object until font files are added or removed. For
 * drawing, each string is laid out as a TextBox around its device reference point, then painted on
 * a Layer that is copied onto the surface. Measuring uses the same kept font, so extents agree
 * with the drawing. A mutex guards the table of added files, and a generation counter tells kept
 * fonts when to be remade.
 */
#include "platform/win/text.h"

#include "platform/fonts/face_table.h"
#include "platform/win/gdi/drawing.h"
#include "platform/win/gdi/gdi_state.h"
#include "platform/win/gdi/objects.h"
#include "platform/win/gdi/raster.h"
#include "platform/win/gdi/surfaces.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTransform>
#include <atomic>
#include <cstdlib>
#include <unistd.h>
#include <cmath>
#include <map>
#include <vector>

namespace win {

using namespace gdi;

namespace {

constexpr const char* mono_family = "Liberation Mono";
constexpr const char* sans_family = "Liberation Sans";
constexpr const char* serif_family = "Liberation Serif";

// Font files added at run time, keyed by the path exactly as the caller wrote it, so two spellings
// of one path are two entries. The count says how many removals are needed before the file is
// unloaded.
struct FontFiles {
    std::mutex mutex;
    struct Added {
        int id = -1;
        int count = 0;
        QStringList families;
    };
    std::map<std::string, Added> files;
    // Atomic because qt_font reads it without taking the mutex.
    std::atomic<int> generation {0};
};

FontFiles& font_files()
{
    static FontFiles instance;
    return instance;
}

// Matches without regard to case but returns the spelling the font file uses. The result is a
// copy, so it stays valid after the lock is released.
std::optional<QString> added_family(const QString& face)
{
    FontFiles& files = font_files();
    std::lock_guard lock(files.mutex);
    for (const auto& [path, added] : files.files)
        for (const QString& family : added.families)
            if (family.compare(face, Qt::CaseInsensitive) == 0)
                return family;
    return std::nullopt;
}

// The system's own E-13B face: found by its face name when no font file of a form brought
// it, in the product's form folder, where it is installed, or where the build made it.
constexpr const char* micr_face = "GnuMICR";

// Tries the candidates in order and takes the first readable file that Qt accepts and that names a
// family. The two macros add their paths only in builds that define them.
std::optional<QString> load_micr_family()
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
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), R_OK) != 0)
            continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(path.c_str()));
        if (id < 0)
            continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.first();
    }
    return std::nullopt;
}

// The search runs once per process. A failure is remembered as well, so a file that appears later
// is not noticed.
std::optional<QString> micr_family()
{
    static const std::optional<QString> family = load_micr_family();
    return family;
}

// The order decides which source wins: the alias table, then added files, then installed families,
// then the MICR face. A face found in none of them is replaced according to its pitch and family
// bits.
QString family_for(const LOGFONT& font)
{
    if (const auto alias = fonts::face_family(font.lfFaceName))
        return QString::fromLatin1(alias->data(), static_cast<qsizetype>(alias->size()));
    const QString face = to_qstring(font.lfFaceName);
    if (!face.isEmpty()) {
        if (const auto family = added_family(face))
            return *family;
        if (QFontDatabase::hasFamily(face))
            return face;
        if (equal_no_case(font.lfFaceName, micr_face)) {
            if (const auto family = micr_family())
                return *family;
        }
    }
    // The low two bits hold the pitch and the high four the family. FIXED_PITCH | FF_MODERN gives
    // the mono face, FF_ROMAN with a variable pitch the serif one, and the rest sans.
    const int pitch = font.lfPitchAndFamily & 0x03;
    const int family = font.lfPitchAndFamily & 0xF0;
    if (pitch == FIXED_PITCH || family == FF_MODERN)
        return QString::fromLatin1(mono_family);
    if (family == FF_ROMAN)
        return QString::fromLatin1(serif_family);
    return QString::fromLatin1(sans_family);
}

QFont make_qt_font(const LOGFONT& logical)
{
    // Qt needs its application object before fonts can be used.
    ensure_gui();
    QFont font(family_for(logical));
    // Without antialiasing a glyph pixel is either set or not, as one-bit surfaces need. Without
    // shaping and kerning each character keeps its own advance, whatever stands next to it.
    font.setStyleStrategy(static_cast<QFont::StyleStrategy>(
        QFont::NoAntialias | QFont::PreferOutline | QFont::PreferNoShaping));
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(false);
    // A weight of zero or less means the normal 400; others are held within the range QFont takes.
    const int weight = logical.lfWeight > 0 ? std::clamp<int>(logical.lfWeight, 1, 1000) : 400;
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(logical.lfItalic != 0);
    font.setUnderline(logical.lfUnderline != 0);
    font.setStrikeOut(logical.lfStrikeOut != 0);
    // The em in pixels when the height is zero and leaves the choice open.
    int em = 12;
    if (logical.lfHeight < 0) {
        em = -logical.lfHeight;
    } else if (logical.lfHeight > 0) {
        // The cell height asked for: find the em whose ascent and descent fill it.
        QFont probe = font;
        // Measuring at 1000 pixels keeps rounding small. If ascent and descent come to 1100 there,
        // a cell of 40 gives 40 * 1000 / 1100, an em of 36.
        probe.setPixelSize(1000);
        const QFontMetricsF metrics(probe);
        const double cell = metrics.ascent() + metrics.descent();
        em = cell > 0 ? static_cast<int>(std::lround(logical.lfHeight * 1000.0 / cell))
                      : logical.lfHeight;
    }
    font.setPixelSize(std::max(em, 1));
    if (logical.lfWidth > 0) {
        // The natural width has to be measured after the pixel size is set. Stretch is a
        // percentage: 12 wanted against a natural 24 gives 50.
        const QFontMetricsF metrics(font);
        const double natural = metrics.averageCharWidth();
        if (natural > 0)
            font.setStretch(std::clamp(
                static_cast<int>(std::lround(100.0 * logical.lfWidth / natural)), 1, 4000));
    }
    return font;
}

// Remade when font files came or went, since the face may now map elsewhere.
const QFont& qt_font(Font& font)
{
    // Read before the font is made, so a change arriving meanwhile leaves the older number on it
    // and the next call makes it again.
    const int now = font_files().generation.load();
    if (!font.qt || font.qt_generation != now) {
        font.qt = make_qt_font(font.logical);
        font.qt_generation = now;
    }
    // Refers to the copy kept in the font object, which a later remake replaces.
    return *font.qt;
}

// One string laid out for drawing. The offsets left and baseline are measured in the text's own
// unturned directions; the angle is applied around origin afterwards.
struct TextBox {
    QString text;
    int width = 0;
    int ascent = 0;
    int descent = 0;
    QPoint origin; // device reference point
    int left = 0; // where the text starts, along the baseline from the reference point
    int baseline = 0; // the baseline below the reference point
    double angle = 0; // degrees, counter-clockwise
};

TextBox lay_out(const Dc& dc, const QFontMetrics& metrics, QPoint origin, std::string_view text)
{
    TextBox box;
    box.text = to_qstring(text);
    box.width = metrics.horizontalAdvance(box.text);
    box.ascent = metrics.ascent();
    box.descent = metrics.descent();
    box.origin = origin;
    const UINT align = dc.now.text_align;
    // TA_CENTER contains the TA_RIGHT bit, so all of its bits are compared first; otherwise
    // centred text would pass for right-aligned. A width of 60 starts at -30 when centred and at
    // -60 when right-aligned.
    if ((align & TA_CENTER) == TA_CENTER)
        box.left = -box.width / 2;
    else if (align & TA_RIGHT)
        box.left = -box.width;
    // TA_BASELINE contains the TA_BOTTOM bit in the same way, so it is tested first. Top alignment
    // puts the baseline one ascent below the reference point.
    if ((align & TA_BASELINE) == TA_BASELINE)
        box.baseline = 0;
    else if (align & TA_BOTTOM)
        box.baseline = -box.descent;
    else
        box.baseline = box.ascent;
    // The escapement counts tenths of a degree, so 900 becomes 90.
    box.angle = dc.now.font->logical.lfEscapement / 10.0;
    return box;
}

// Moves to the reference point and turns the text around it. Qt's positive angles run clockwise on
// a y axis pointing down, hence the minus sign.
QTransform placement(const TextBox& box)
{
    QTransform transform;
    transform.translate(box.origin.x(), box.origin.y());
    transform.rotate(-box.angle);
    return transform;
}

QRect cell_of(const TextBox& box)
{
    return QRect(box.left, box.baseline - box.ascent, box.width, box.ascent + box.descent);
}

// The device pixels a text may touch, with room for italic slant and overhanging glyphs.
QRect bounds_of(const TextBox& box)
{
    // Half the cell height plus 2 on either side: a cell of 40 gets 22 pixels. What falls outside
    // these bounds is not on the layer and would be cut off.
    const int slack = (box.ascent + box.descent) / 2 + 2;
    return placement(box).mapRect(cell_of(box).adjusted(-slack, -2, slack, 2));
}

// Paints the texts on one layer over their bounds and copies them onto the surface.
void draw_texts(Dc& dc, const TextBox* boxes, std::size_t count, const QFont& font, std::optional<QRect> clip)
{
    QRect bounds;
    for (std::size_t i = 0; i < count; ++i)
        if (!boxes[i].text.isEmpty())
            bounds = bounds.united(bounds_of(boxes[i]));
    if (clip)
        bounds = bounds.intersected(*clip);
    if (bounds.isEmpty())
        return;
    Layer layer(dc, bounds);
    if (layer.empty())
        return;
    QPainter& painter = layer.painter();
    if (clip)
        painter.setClipRect(*clip);
    painter.setFont(font);
    painter.setPen(QColor(to_rgb(dc.now.text_color)));
    // The painter's own transform has to be kept. Each text is placed in device coordinates first
    // and then passed through it.
    const QTransform base = painter.transform();
    for (std::size_t i = 0; i < count; ++i) {
        const TextBox& box = boxes[i];
        if (box.text.isEmpty())
            continue;
        painter.setTransform(placement(box) * base);
        // Each background goes down just before its own text, so a later cell covers earlier ink
        // as it would with separate calls.
        if (dc.now.bk_mode == OPAQUE)
            painter.fillRect(cell_of(box), QColor(to_rgb(dc.now.bk_color)));
        painter.drawText(QPoint(box.left, box.baseline), box.text);
    }
    // Text is copied whatever the drawing mix.
    layer.combine(R2_COPYPEN);
}

void draw_text(Dc& dc, const TextBox& box, const QFont& font, std::optional<QRect> clip)
{
    draw_texts(dc, &box, 1, font, clip);
}

// Shared by TextOut and ExtTextOut: fills the rectangle if asked, draws the text, then moves the
// current position if the alignment calls for it.
BOOL text_out(HDC dc, int x, int y, UINT options, const RECT* rect, std::string_view text)
{
    const auto context = find_dc(dc);
    if (!context || !context->now.font)
        return FALSE;
    Dc& target = *context;
    // With TA_UPDATECP the text starts at the current position, and x and y are ignored.
    const bool update = (target.now.text_align & TA_UPDATECP) != 0;
    const QPoint origin = target.to_device(update ? target.now.position : POINT {x, y});
    std::optional<QRect> limit;
    if (rect) {
        const QPoint a = target.to_device(rect->left, rect->top);
        const QPoint b = target.to_device(rect->right, rect->bottom);
        // The right and bottom edges of a RECT are exclusive while QRect takes its last pixel: 10
        // to 20 becomes 10 to 19.
        const QRect area(a, QPoint(b.x() - 1, b.y() - 1));
        // This fill does not depend on the background mode or on there being any text. It has to
        // come before the text, which it would otherwise cover.
        if (options & ETO_OPAQUE) {
            Layer layer(target, area);
            if (!layer.empty()) {
                layer.painter().fillRect(area, QColor(to_rgb(target.now.bk_color)));
                layer.combine(R2_COPYPEN);
            }
        }
        if (options & ETO_CLIPPED)
            limit = area;
    }
    const QFont& font = qt_font(*target.now.font);
    const TextBox box = lay_out(target, QFontMetrics(font), origin, text);
    draw_text(target, box, font, limit);
    if (update) {
        // The position moves along the turned baseline: forward by the width for left alignment,
        // back for right, not at all for centred. At 90 degrees a width of 60 takes 60 off y,
        // since y grows downwards.
        const double radians = box.angle * 3.14159265358979323846 / 180.0;
        int advance = 0;
        if ((target.now.text_align & TA_CENTER) == TA_CENTER)
            advance = 0;
        else if (target.now.text_align & TA_RIGHT)
            advance = -box.width;
        else
            advance = box.width;
        target.now.position.x += static_cast<LONG>(std::lround(advance * std::cos(radians)));
        target.now.position.y -= static_cast<LONG>(std::lround(advance * std::sin(radians)));
    }
    return TRUE;
}

} // namespace

BOOL PolyTextOut(HDC dc, const POLYTEXT* texts, int count)
{
    const auto context = find_dc(dc);
    // A null array is accepted only with a count of zero; a negative count is refused.
    if (!context || !context->now.font || (!texts && count > 0) || count < 0)
        return FALSE;
    Dc& target = *context;
    // Here each text starts where the one before it ended, so they go one at a time and their own
    // coordinates are not used.
    if (target.now.text_align & TA_UPDATECP) {
        for (int i = 0; i < count; ++i)
            text_out(dc, 0, 0, 0, nullptr, texts[i].text);
        return TRUE;
    }
    const QFont& font = qt_font(*target.now.font);
    const QFontMetrics metrics(font);
    std::vector<TextBox> boxes;
    boxes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        boxes.push_back(lay_out(target, metrics, target.to_device(POINT {texts[i].x, texts[i].y}), texts[i].text));
    // One layer serves all the texts, instead of one for each.
    draw_texts(target, boxes.data(), boxes.size(), font, std::nullopt);
    return TRUE;
}

// Returns a copy of the kept font, or nothing when the handle is not a font.
std::optional<QFont> qt_font_of(HFONT handle)
{
    const auto font = find_as<Font>(gdi_object(handle));
    if (!font)
        return std::nullopt;
    return qt_font(*font);
}

BOOL TextOut(HDC dc, int x, int y, std::string_view text)
{
    return text_out(dc, x, y, 0, nullptr, text);
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, std::string_view text)
{
    return text_out(dc, x, y, options, rect, text);
}

BOOL GetTextExtentPoint32(HDC dc, std::string_view text, SIZE* size)
{
    const auto context = find_dc(dc);
    if (!context || !context->now.font || !size)
        return FALSE;
    const QFontMetrics metrics(qt_font(*context->now.font));
    // Measured along the baseline, so the escapement does not change the extent.
    size->cx = metrics.horizontalAdvance(to_qstring(text));
    size->cy = metrics.ascent() + metrics.descent();
    return TRUE;
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* out)
{
    const auto context = find_dc(dc);
    if (!context || !context->now.font || !out)
        return FALSE;
    const LOGFONT& logical = context->now.font->logical;
    const QFont& font = qt_font(*context->now.font);
    const QFontMetrics metrics(font);
    TEXTMETRIC tm;
    tm.tmAscent = metrics.ascent();
    tm.tmDescent = metrics.descent();
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    // What the cell has beyond the em: a height of -40 gives tmHeight - 40.
    tm.tmInternalLeading = std::max(0, tm.tmHeight - font.pixelSize());
    tm.tmExternalLeading = std::max(0, metrics.leading());
    tm.tmAveCharWidth = metrics.averageCharWidth();
    tm.tmMaxCharWidth = metrics.maxWidth();
    tm.tmWeight = logical.lfWeight > 0 ? logical.lfWeight : FW_NORMAL;
    tm.tmDigitizedAspectX = context->caps.dpi_x;
    tm.tmDigitizedAspectY = context->caps.dpi_y;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = '?';
    tm.tmBreakChar = ' ';
    tm.tmItalic = logical.lfItalic;
    tm.tmUnderlined = logical.lfUnderline;
    tm.tmStruckOut = logical.lfStrikeOut;
    // Asks about the font Qt actually resolved, which may not be the one requested.
    const bool fixed = QFontInfo(font).fixedPitch();
    const QString family = font.family();
    // Swiss unless the font is fixed or its family name has "Serif" without "Sans", so a sans
    // serif name is not taken for a roman one.
    BYTE kind = FF_SWISS;
    if (fixed)
        kind = FF_MODERN;
    else if (family.contains(QLatin1String("Serif")) && !family.contains(QLatin1String("Sans")))
        kind = FF_ROMAN;
    // The TMPF_FIXED_PITCH bit works against its name: it is set for a variable pitch.
    tm.tmPitchAndFamily
        = static_cast<BYTE>(kind | TMPF_TRUETYPE | TMPF_VECTOR | (fixed ? 0 : TMPF_FIXED_PITCH));
    tm.tmCharSet = logical.lfCharSet;
    *out = tm;
    return TRUE;
}

// Gives the name from the logical font, even when another family is drawn in its place.
std::string GetTextFace(HDC dc)
{
    const auto context = find_dc(dc);
    if (!context || !context->now.font)
        return {};
    return context->now.font->logical.lfFaceName;
}

int AddFontResource(std::string_view path)
{
    ensure_gui();
    FontFiles& files = font_files();
    const std::string key(path);
    {
        std::lock_guard lock(files.mutex);
        const auto known = files.files.find(key);
        if (known != files.files.end()) {
            // A path already loaded is only counted once more. The families stay the same, so kept
            // fonts need not be remade.
            ++known->second.count;
            return static_cast<int>(known->second.families.size());
        }
    }
    const int id = QFontDatabase::addApplicationFont(
        QString::fromLocal8Bit(key.data(), static_cast<qsizetype>(key.size())));
    if (id < 0)
        return 0;
    FontFiles::Added added;
    added.id = id;
    added.count = 1;
    added.families = QFontDatabase::applicationFontFamilies(id);
    const int faces = static_cast<int>(added.families.size());
    {
        std::lock_guard lock(files.mutex);
        files.files.emplace(key, std::move(added));
    }
    // Raised after the entry is in the table, so a font remade for the new number can already find
    // the family.
    ++files.generation;
    return faces;
}

BOOL RemoveFontResource(std::string_view path)
{
    FontFiles& files = font_files();
    int id = -1;
    {
        std::lock_guard lock(files.mutex);
        const auto known = files.files.find(std::string(path));
        if (known == files.files.end())
            return FALSE;
        // Earlier additions still hold the file, so it stays loaded.
        if (--known->second.count > 0)
            return TRUE;
        // The id is copied out because erasing the entry destroys it, and Qt needs it after the
        // lock is gone.
        id = known->second.id;
        files.files.erase(known);
    }
    QFontDatabase::removeApplicationFont(id);
    ++files.generation;
    return TRUE;
}

FontCell screen_font_cell(std::string_view face, int points, int weight, bool italic)
{
    LOGFONT logical;
    // Points become pixels at 96 to the inch: 12 points give 16. The minus sign asks for an em of
    // that size rather than a cell.
    logical.lfHeight = -static_cast<LONG>(std::lround(points * 96.0 / 72.0));
    logical.lfWeight = weight;
    logical.lfItalic = italic ? 1 : 0;
    logical.lfFaceName = std::string(face);
    const QFontMetrics metrics(make_qt_font(logical));
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounds the average over the 52 letters to the nearest pixel in whole numbers: 442 / 26 is
    // 17, and (17 + 1) / 2 gives 9 for an average of 8.5.
    return {(alphabet / 26 + 1) / 2, metrics.ascent() + metrics.descent()};
}

} // namespace win
