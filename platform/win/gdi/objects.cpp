/*
 * Makes drawing objects, keeps them in the process-wide table behind add, find and remove, and
 * selects them into device contexts. Each creator checks its input, fills a shared object and
 * returns the handle under which add stored it. Selecting stores both the object and its handle in
 * the context's current attributes, so drawing code needs no lookup and GetCurrentObject can still
 * name the handle. Bitmaps also record the context they are selected in, which SelectObject and
 * DeleteObject both consult. Pixel data crosses the interface in the platform's row layout,
 * converted row by row from the QImage inside.
 */
#include "platform/win/gdi/objects.h"

#include "platform/win/gdi/gdi_state.h"

#include <algorithm>
#include <cstring>

namespace win {

using namespace gdi;

namespace {

// Carries the numeric value over into another handle type. The kind of the object is not checked
// here, so the caller must already know it.
template <class Handle> Handle typed(HGDIOBJ object)
{
    return handle_from<Handle>(handle_value(object));
}

// Bytes of one row of a bitmap in the platform's layout (padded to 16 bits).
LONG row_bytes(const Bitmap& bitmap)
{
    const int bits = bitmap.monochrome() ? 1 : 32;
    // Rounds the bits up to whole 16-bit words, then counts two bytes a word: a monochrome row of
    // 17 pixels takes (17 + 15) / 16 = 2 words, so 4 bytes; a 32-bit row of 3 pixels takes 6
    // words, so 12 bytes.
    return ((bitmap.image.width() * bits + 15) / 16) * 2;
}

} // namespace

HPEN CreatePen(int style, int width, COLORREF color)
{
    // Only the line style is kept; other bits in the argument, outside the mask, are dropped
    // before the range check.
    const int kind = style & PS_STYLE_MASK;
    if (kind > PS_INSIDEFRAME)
        return nullptr;
    auto pen = std::make_shared<Pen>();
    pen->style = kind;
    // A negative width becomes 0, and pen_width later draws 0 as one pixel.
    pen->width = std::max(width, 0);
    // The top byte of a COLORREF is not part of the colour, so it is cleared before the value is
    // stored.
    pen->color = color & 0xFFFFFF;
    return typed<HPEN>(add(pen));
}

HPEN CreatePenIndirect(const LOGPEN* pen)
{
    if (!pen)
        return nullptr;
    // Only the x member of the width counts; y is ignored, and GetObject reports it as 0.
    return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

COLORREF GetSysColor(int index)
{
    switch (index) {
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
        return RGB(0, 0, 0);
    case COLOR_APPWORKSPACE:
    case COLOR_BTNSHADOW:
        return RGB(128, 128, 128);
    case COLOR_BTNHIGHLIGHT:
        return RGB(255, 255, 255);
    // Any index not listed above gets the light grey of a button face instead of an error.
    default:
        return RGB(192, 192, 192);
    }
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto brush = std::make_shared<Brush>();
    brush->color = color & 0xFFFFFF;
    return typed<HBRUSH>(add(brush));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color)
{
    // Rejecting unknown patterns here means that hatch_bit gets only the six named ones from
    // brushes made by this function.
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS)
        return nullptr;
    auto brush = std::make_shared<Brush>();
    brush->style = BS_HATCHED;
    brush->hatch = hatch;
    brush->color = color & 0xFFFFFF;
    return typed<HBRUSH>(add(brush));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap)
{
    const auto source = find_as<Bitmap>(gdi_object(bitmap));
    if (!source || source->image.isNull())
        return nullptr;
    auto brush = std::make_shared<Brush>();
    brush->style = BS_PATTERN;
    // A deep copy, so that later writes to the bitmap, or its deletion, leave the brush unchanged.
    brush->pattern = source->image.copy();
    return typed<HBRUSH>(add(brush));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush)
{
    if (!brush)
        return nullptr;
    switch (brush->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(brush->lbColor);
    case BS_NULL:
        // This is a shared stock handle, not a new object. A caller may still pass it to
        // DeleteObject, which reports success and leaves it in place.
        return GetStockBrush(NULL_BRUSH);
    case BS_HATCHED:
        return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN:
        // For this style lbHatch carries a bitmap handle, whereas for BS_HATCHED it carries the
        // pattern number.
        return CreatePatternBrush(handle_from<HBITMAP>(brush->lbHatch));
    default:
        return nullptr;
    }
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
    DWORD underline, DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision,
    DWORD quality, DWORD pitch_and_family, std::string_view face)
{
    LOGFONT font;
    font.lfHeight = height;
    font.lfWidth = width;
    font.lfEscapement = escapement;
    font.lfOrientation = orientation;
    font.lfWeight = weight;
    // Any nonzero flag counts as set. A plain cast to BYTE would turn a value such as 256 into 0,
    // hence the test here and for the next two flags.
    font.lfItalic = italic ? 1 : 0;
    font.lfUnderline = underline ? 1 : 0;
    font.lfStrikeOut = strike_out ? 1 : 0;
    font.lfCharSet = static_cast<BYTE>(char_set);
    font.lfOutPrecision = static_cast<BYTE>(out_precision);
    font.lfClipPrecision = static_cast<BYTE>(clip_precision);
    font.lfQuality = static_cast<BYTE>(quality);
    font.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
    // Cuts the face name to the platform's limit, which leaves room for the terminating zero of
    // the platform's fixed array.
    font.lfFaceName = std::string(face.substr(0, LF_FACESIZE - 1));
    return CreateFontIndirect(&font);
}

HFONT CreateFontIndirect(const LOGFONT* font)
{
    if (!font)
        return nullptr;
    auto made = std::make_shared<Font>();
    made->logical = *font;
    // Repeated here because callers that fill a LOGFONT themselves do not pass through CreateFont.
    if (made->logical.lfFaceName.size() > LF_FACESIZE - 1)
        made->logical.lfFaceName.resize(LF_FACESIZE - 1);
    return typed<HFONT>(add(made));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits)
{
    if (width <= 0 || height <= 0 || planes != 1 || (bits_per_pixel != 1 && bits_per_pixel != 32))
        return nullptr;
    // Bounds the pixel count before anything is allocated. At the limit, 0x10000000 pixels of 4
    // bytes make 0x40000000 bytes, which still fits the LONG arithmetic used for the rows below.
    // The product is formed in 64 bits so that the test itself cannot overflow.
    if (static_cast<long long>(width) * height > 0x10000000LL)
        return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    if (bits_per_pixel == 1) {
        bitmap->image = make_monochrome(width, height);
    } else {
        bitmap->image = QImage(width, height, QImage::Format_RGB32);
        bitmap->image.fill(qRgb(0, 0, 0));
    }
    if (bitmap->image.isNull())
        return nullptr;
    // The bitmap must be in the table before its pixels are set, because SetBitmapBits finds it by
    // handle.
    const HBITMAP handle = typed<HBITMAP>(add(bitmap));
    // The caller's buffer must hold row_bytes times height bytes; its length cannot be checked
    // here.
    if (bits)
        SetBitmapBits(handle, static_cast<DWORD>(row_bytes(*bitmap) * height), bits);
    return handle;
}

HBITMAP LoadBitmap(HINSTANCE instance, const ResourceId& name)
{
    const NamedBitmap* picture = FindBitmapResource(instance, name);
    // CreateBitmap reads width times height pixels from a bare pointer, so a picture whose data
    // does not match its stated size is refused first.
    if (!picture || picture->pixels.size()
            != static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height))
        return nullptr;
    return CreateBitmap(picture->width, picture->height, 1, 32, picture->pixels.data());
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    const auto context = find_dc(dc);
    if (!context)
        return nullptr;
    // An empty size still gives a usable handle, to a monochrome bitmap of one pixel. Null is kept
    // for an unknown context or a failed creation.
    if (width <= 0 || height <= 0)
        return CreateBitmap(1, 1, 1, 1, nullptr);
    const Bitmap* target = context->target();
    // A memory context takes its depth from the bitmap selected in it; other kinds take it from
    // their device capabilities, so a black and white printer gives monochrome bitmaps.
    const bool monochrome = context->kind == Dc::Kind::memory ? target && target->monochrome()
                                                              : context->caps.bits_per_pixel == 1;
    return CreateBitmap(width, height, 1, monochrome ? 1 : 32, nullptr);
}

// Copies whole rows from the top until count bytes are written, cutting the last row short if need
// be, and returns the number of bytes copied. The rows go one at a time because QImage pads them
// to 32 bits and the platform to 16: a monochrome row of 10 pixels has 4 bytes inside but 2
// outside.
LONG GetBitmapBits(HBITMAP handle, LONG count, void* bits)
{
    const auto bitmap = find_as<Bitmap>(gdi_object(handle));
    if (!bitmap || count <= 0 || !bits)
        return 0;
    const LONG row = row_bytes(*bitmap);
    auto* out = static_cast<unsigned char*>(bits);
    LONG written = 0;
    for (int y = 0; y < bitmap->image.height() && written < count; ++y) {
        const uchar* line = bitmap->image.constScanLine(y);
        const LONG take = std::min(row, count - written);
        if (bitmap->monochrome()) {
            std::memset(out + written, 0, static_cast<std::size_t>(take));
            std::memcpy(out + written, line,
                static_cast<std::size_t>(std::min<LONG>(take, bitmap->image.bytesPerLine())));
        } else {
            std::memcpy(out + written, line, static_cast<std::size_t>(take));
            // The fourth byte of each pixel holds QImage's opaque alpha; callers see it as 0, the
            // platform's unused byte.
            for (LONG i = 3; i < take; i += 4)
                out[written + i] = 0;
        }
        written += take;
    }
    return written;
}

// The reverse of GetBitmapBits, with the same row layout. If count ends early, the remaining
// pixels keep their old values.
LONG SetBitmapBits(HBITMAP handle, DWORD count, const void* bits)
{
    const auto bitmap = find_as<Bitmap>(gdi_object(handle));
    if (!bitmap || !bits)
        return 0;
    const LONG row = row_bytes(*bitmap);
    const auto* in = static_cast<const unsigned char*>(bits);
    LONG read = 0;
    for (int y = 0; y < bitmap->image.height() && read < static_cast<LONG>(count); ++y) {
        uchar* line = bitmap->image.scanLine(y);
        const LONG take = std::min(row, static_cast<LONG>(count) - read);
        if (bitmap->monochrome()) {
            std::memcpy(line, in + read,
                static_cast<std::size_t>(std::min<LONG>(take, bitmap->image.bytesPerLine())));
        } else {
            std::memcpy(line, in + read, static_cast<std::size_t>(take));
            // Format_RGB32 expects an opaque fourth byte, so whatever the caller supplied there is
            // overwritten with 0xFF.
            for (LONG i = 3; i < take; i += 4)
                line[i] = 0xFF;
        }
        read += take;
    }
    return read;
}

// Finds the kind of the object from the table and swaps it with the current one of that kind. The
// context takes a shared reference as well as the handle, so the object outlives the removal of
// its handle. On failure nothing in the context changes.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle)
{
    const auto context = find_dc(dc);
    const auto object = find(handle);
    if (!context || !object)
        return nullptr;
    Attributes& now = context->now;
    if (const auto* pen = std::get_if<std::shared_ptr<Pen>>(&*object)) {
        now.pen = *pen;
        return std::exchange(now.pen_handle, handle);
    }
    if (const auto* brush = std::get_if<std::shared_ptr<Brush>>(&*object)) {
        now.brush = *brush;
        return std::exchange(now.brush_handle, handle);
    }
    if (const auto* font = std::get_if<std::shared_ptr<Font>>(&*object)) {
        now.font = *font;
        return std::exchange(now.font_handle, handle);
    }
    if (const auto* bitmap = std::get_if<std::shared_ptr<Bitmap>>(&*object)) {
        // Only memory contexts draw on a bitmap of the caller's choice; a printer's surface, for
        // example, is made by StartPage.
        if (context->kind != Dc::Kind::memory)
            return nullptr;
        // A bitmap held by another context is refused. Selecting it again into the same context is
        // allowed, and stock bitmaps may be in many contexts at once because their selected_in is
        // not set here.
        if ((*bitmap)->selected_in && (*bitmap)->selected_in != dc && !is_stock(handle))
            return nullptr;
        // The old bitmap is released before the new one is marked. If both are the same bitmap,
        // the reverse order would leave it selected but marked as free.
        if (now.bitmap && !is_stock(now.bitmap_handle))
            now.bitmap->selected_in = nullptr;
        now.bitmap = *bitmap;
        if (!is_stock(handle))
            now.bitmap->selected_in = dc;
        return std::exchange(now.bitmap_handle, handle);
    }
    return nullptr;
}

HPEN SelectObject(HDC dc, HPEN pen)
{
    // The conversion to HGDIOBJ picks the generic overload. That one swaps within a kind, so for a
    // pen handle the previous handle is a pen's as well; the three overloads below work alike.
    return typed<HPEN>(SelectObject(dc, gdi_object(pen)));
}

HBRUSH SelectObject(HDC dc, HBRUSH brush)
{
    return typed<HBRUSH>(SelectObject(dc, gdi_object(brush)));
}

HFONT SelectObject(HDC dc, HFONT font)
{
    return typed<HFONT>(SelectObject(dc, gdi_object(font)));
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap)
{
    return typed<HBITMAP>(SelectObject(dc, gdi_object(bitmap)));
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type)
{
    const auto context = find_dc(dc);
    if (!context)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
        return context->now.pen_handle;
    case OBJ_BRUSH:
        return context->now.brush_handle;
    case OBJ_FONT:
        return context->now.font_handle;
    case OBJ_BITMAP:
        return context->now.bitmap_handle;
    default:
        return nullptr;
    }
}

BOOL DeleteObject(HGDIOBJ handle)
{
    const auto object = find(handle);
    if (!object)
        return FALSE;
    // Stock objects report success but stay in the table, so code that deletes whatever it was
    // given keeps working.
    if (is_stock(handle))
        return TRUE;
    // Device contexts share the table with drawing objects but are not deleted through this call.
    if (std::holds_alternative<std::shared_ptr<Dc>>(*object))
        return FALSE;
    // Unlike pens, brushes and fonts, a selected bitmap cannot be deleted: it is a drawing
    // surface, and another object must be selected in its place first.
    if (const auto* bitmap = std::get_if<std::shared_ptr<Bitmap>>(&*object))
        if ((*bitmap)->selected_in)
            return FALSE;
    return remove(handle) ? TRUE : FALSE;
}

UINT GetObjectType(HGDIOBJ handle)
{
    const auto object = find(handle);
    if (!object)
        return 0;
    if (std::holds_alternative<std::shared_ptr<Pen>>(*object))
        return OBJ_PEN;
    if (std::holds_alternative<std::shared_ptr<Brush>>(*object))
        return OBJ_BRUSH;
    if (std::holds_alternative<std::shared_ptr<Font>>(*object))
        return OBJ_FONT;
    if (std::holds_alternative<std::shared_ptr<Bitmap>>(*object))
        return OBJ_BITMAP;
    // Relies on a context being the only kind left. A new kind in the table's variant needs its
    // own test above, or std::get throws here.
    const auto& dc = std::get<std::shared_ptr<Dc>>(*object);
    return dc->kind == Dc::Kind::memory ? OBJ_MEMDC : OBJ_DC;
}

BOOL GetObject(HBITMAP handle, BITMAP* out)
{
    const auto bitmap = find_as<Bitmap>(gdi_object(handle));
    if (!bitmap || !out)
        return FALSE;
    *out = BITMAP {};
    out->bmWidth = bitmap->image.width();
    out->bmHeight = bitmap->image.height();
    // This is the row size that GetBitmapBits and SetBitmapBits use, so bmWidthBytes times
    // bmHeight is the buffer size for the whole picture.
    out->bmWidthBytes = row_bytes(*bitmap);
    out->bmBitsPixel = static_cast<WORD>(bitmap->monochrome() ? 1 : 32);
    return TRUE;
}

BOOL GetObject(HPEN handle, LOGPEN* out)
{
    const auto pen = find_as<Pen>(gdi_object(handle));
    if (!pen || !out)
        return FALSE;
    out->lopnStyle = static_cast<UINT>(pen->style);
    out->lopnWidth = {pen->width, 0};
    out->lopnColor = pen->color;
    return TRUE;
}

BOOL GetObject(HBRUSH handle, LOGBRUSH* out)
{
    const auto brush = find_as<Brush>(gdi_object(handle));
    if (!brush || !out)
        return FALSE;
    out->lbStyle = brush->style;
    out->lbColor = brush->color;
    // A pattern brush reports 0, since it holds its own copy of the picture and no bitmap handle.
    out->lbHatch = brush->style == BS_HATCHED ? static_cast<ULONG_PTR>(brush->hatch) : 0;
    return TRUE;
}

BOOL GetObject(HFONT handle, LOGFONT* out)
{
    const auto font = find_as<Font>(gdi_object(handle));
    if (!font || !out)
        return FALSE;
    *out = font->logical;
    return TRUE;
}

} // namespace win
