/*
 * Maps handle numbers to shared pens, brushes, fonts, bitmaps and device contexts in one table for
 * the whole process, guarded by one mutex. Stock objects are entered when the table is first used
 * and stay; made objects get rising numbers from add and leave through remove. Look-ups hand out
 * shared ownership, so an object removed while a device context has it selected lives on until
 * that context lets go. A new context takes its first pen, brush and font from the stock entries
 * and has no handle until it is registered.
 */
#include "platform/win/gdi/gdi_state.h"
#include "platform/win/host.h"

#include <QGuiApplication>
#include <new>

namespace win::gdi {

namespace {

// Stock objects take fixed handles below the made ones.
constexpr std::uintptr_t stock_base = 0x10000;
// The first made handle is 0x20008, because add steps the counter before using it.
constexpr std::uintptr_t made_base = 0x20000;
// Lies past DEFAULT_GUI_FONT, so GetStockObject refuses it, yet its handle is in the stock range
// and remove leaves it alone.
constexpr int default_bitmap_id = 21; // the 1 x 1 bitmap of a new memory device context

// The mutex guards both the map and the counter. The counter only grows, so the handle of a
// removed object finds nothing rather than a newer object.
struct Table {
    Table();
    std::mutex mutex;
    std::map<std::uintptr_t, Object> objects;
    std::uintptr_t next = made_base;
};

Table& table()
{
    static Table instance;
    return instance;
}

LOGFONT stock_font(int height, LONG weight, BYTE pitch_and_family, const char* face)
{
    LOGFONT font;
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfPitchAndFamily = pitch_and_family;
    font.lfFaceName = face;
    return font;
}

} // namespace

// Fills the map directly: going through add or find would enter table() again while its static is
// still being built.
Table::Table()
{
    Table& t = *this;
    // Ids are spaced 8 apart: BLACK_PEN, 7, becomes 0x10038. make_dc and GetStockObject repeat
    // this sum and must change with it.
    const auto put = [&](int id, Object object) { t.objects.emplace(stock_base + id * 8, object); };
    const auto brush = [](UINT style, COLORREF color) {
        auto made = std::make_shared<Brush>();
        made->style = style;
        made->color = color;
        return made;
    };
    const auto pen = [](int style, COLORREF color) {
        auto made = std::make_shared<Pen>();
        made->style = style;
        made->color = color;
        return made;
    };
    const auto font = [](LOGFONT logical) {
        auto made = std::make_shared<Font>();
        made->logical = std::move(logical);
        return made;
    };
    put(WHITE_BRUSH, brush(BS_SOLID, 0xFFFFFF));
    put(LTGRAY_BRUSH, brush(BS_SOLID, 0xC0C0C0));
    put(GRAY_BRUSH, brush(BS_SOLID, 0x808080));
    put(DKGRAY_BRUSH, brush(BS_SOLID, 0x404040));
    put(BLACK_BRUSH, brush(BS_SOLID, 0));
    put(NULL_BRUSH, brush(BS_NULL, 0));
    put(WHITE_PEN, pen(PS_SOLID, 0xFFFFFF));
    put(BLACK_PEN, pen(PS_SOLID, 0));
    put(NULL_PEN, pen(PS_NULL, 0));
    put(OEM_FIXED_FONT, font(stock_font(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Terminal")));
    put(ANSI_FIXED_FONT, font(stock_font(13, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Courier")));
    put(ANSI_VAR_FONT, font(stock_font(13, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif")));
    put(SYSTEM_FONT, font(stock_font(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System")));
    put(DEVICE_DEFAULT_FONT, font(stock_font(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, "System")));
    put(SYSTEM_FIXED_FONT, font(stock_font(15, FW_NORMAL, FIXED_PITCH | FF_MODERN, "Fixedsys")));
    put(DEFAULT_GUI_FONT,
        font(stock_font(-11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg")));
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->image = make_monochrome(1, 1);
    put(default_bitmap_id, bitmap);
}

HGDIOBJ add(Object object)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.next += 8;
    t.objects.emplace(t.next, std::move(object));
    return handle_from<HGDIOBJ>(t.next);
}

// The shared pointer is copied under the lock; the lock does not cover later use of the object
// itself.
std::optional<Object> find(HGDIOBJ handle)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.objects.find(handle_value(handle));
    if (it == t.objects.end())
        return std::nullopt;
    return it->second;
}

// Tests the range only, so an id with no object, such as 9 at 0x10048, counts as stock too.
bool is_stock(HGDIOBJ handle)
{
    const auto value = handle_value(handle);
    return value >= stock_base && value < made_base;
}

bool remove(HGDIOBJ handle)
{
    if (is_stock(handle))
        return false;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.objects.erase(handle_value(handle)) > 0;
}

std::shared_ptr<Dc> find_dc(HDC dc)
{
    return find_as<Dc>(handle_from<HGDIOBJ>(handle_value(dc)));
}

QImage make_monochrome(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // A new QImage holds uninitialised pixels; index 0 makes them black.
    image.fill(0);
    return image;
}

bool is_light(QRgb rgb)
{
    // The weights add up to 100, which keeps the sum in integers: grey 128 gives 12800 and is
    // light, grey 127 gives 12700 and is dark.
    return qRed(rgb) * 30 + qGreen(rgb) * 59 + qBlue(rgb) * 11 >= 128 * 100;
}

DeviceCaps screen_caps()
{
    DeviceCaps caps;
    const SIZE screen = CurrentHost().screen_size();
    caps.width = caps.physical_width = screen.cx;
    caps.height = caps.physical_height = screen.cy;
    return caps;
}

std::shared_ptr<Dc> make_dc(Dc::Kind kind, const DeviceCaps& caps)
{
    auto dc = std::make_shared<Dc>();
    dc->kind = kind;
    dc->caps = caps;
    const auto stock = [](int id) { return handle_from<HGDIOBJ>(stock_base + id * 8); };
    dc->now.pen_handle = stock(BLACK_PEN);
    dc->now.pen = find_as<Pen>(dc->now.pen_handle);
    dc->now.brush_handle = stock(WHITE_BRUSH);
    dc->now.brush = find_as<Brush>(dc->now.brush_handle);
    dc->now.font_handle = stock(SYSTEM_FONT);
    dc->now.font = find_as<Font>(dc->now.font_handle);
    // Other kinds draw to their surface, which is still null here.
    if (kind == Dc::Kind::memory) {
        dc->now.bitmap_handle = stock(default_bitmap_id);
        dc->now.bitmap = find_as<Bitmap>(dc->now.bitmap_handle);
    }
    return dc;
}

HDC register_dc(const std::shared_ptr<Dc>& dc)
{
    const HDC handle = handle_from<HDC>(handle_value(add(dc)));
    dc->handle = handle;
    return handle;
}

namespace {

// The application object lives until the process ends: Qt's own clean-up at exit runs after
// the statics it needs are gone, so it is never destroyed.
struct Gui {
    // Qt keeps references to argc and argv, so they must live as long as the application object.
    int argc = 3;
    char name[8] = "kelora";
    char option[16] = "-platform";
    char platform[16] = "offscreen";
    char* argv[4] = {name, option, platform, nullptr};
    alignas(QGuiApplication) unsigned char storage[sizeof(QGuiApplication)];
    bool made = false;
};

} // namespace

void ensure_gui()
{
    if (QCoreApplication::instance())
        return;
    static Gui gui;
    if (!gui.made) {
        new (gui.storage) QGuiApplication(gui.argc, gui.argv);
        gui.made = true;
    }
}

} // namespace win::gdi

namespace win {

HGDIOBJ GetStockObject(int object)
{
    if (object < WHITE_BRUSH || object > DEFAULT_GUI_FONT || object == 9 || object == 15)
        return nullptr;
    return handle_from<HGDIOBJ>(0x10000 + static_cast<std::uintptr_t>(object) * 8);
}

} // namespace win
