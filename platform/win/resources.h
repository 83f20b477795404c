// Resources: the dialog templates, menus, accelerator tables, string tables, pictures, icons
// and cursors that a library carries. The resource compiler (tools/rc) turns a resource script into one
// constant ResourceModule per library; its address is the library's instance handle.
// Dialogs built at run time use the same DialogTemplate records, filled by the caller.
//
//   #include "sample.rc.h"                       // declares sample_resources
//   HMENU menu = win::LoadMenu(&sample_resources, "MAINMENU");
//   std::string text = win::LoadString(&sample_resources, 12);
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace win {

// A resource's name as the script wrote it: a number, or a name compared without case.
struct ResourceName {
    int number = -1; // >= 0 for a numbered resource
    std::string_view text;
};

// What Load* and DialogBox* take: a number (MAKEINTRESOURCE) or a name. "#12" means 12.
class ResourceId {
public:
    constexpr ResourceId(int number)
        : number_(number)
    {
    }
    constexpr ResourceId(const char* name)
        : name_(name ? name : "")
    {
    }
    constexpr ResourceId(std::string_view name)
        : name_(name)
    {
    }

    bool is_number() const { return number_ >= 0 || parsed_number().has_value(); }
    int number() const { return number_ >= 0 ? number_ : parsed_number().value_or(-1); }
    std::string_view name() const { return name_; }
    bool matches(const ResourceName& resource) const;
    std::string describe() const;

private:
    std::optional<int> parsed_number() const;
    int number_ = -1;
    std::string_view name_;
};

constexpr ResourceId MAKEINTRESOURCE(int number)
{
    return ResourceId(number);
}

// One control of a dialog template; positions and sizes in dialog units.
struct DialogItemTemplate {
    std::string_view class_name; // "BUTTON", "EDIT", "STATIC", "LISTBOX", "COMBOBOX", ...
    std::string_view text;
    int id = 0;
    DWORD style = 0; // WS_CHILD is implied
    DWORD ex_style = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    DWORD help_id = 0;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD ex_style = 0;
    short x = 0;
    short y = 0;
    short cx = 0; // client area, dialog units
    short cy = 0;
    std::string_view caption;
    ResourceName menu; // none when number < 0 and text empty
    std::string_view class_name; // empty: the dialog class
    std::string_view font_face; // with DS_SETFONT
    WORD font_points = 0;
    WORD font_weight = 0;
    BYTE font_italic = 0;
    std::span<const DialogItemTemplate> items;
};

struct MenuItemTemplate {
    std::string_view text;
    UINT id = 0;
    UINT flags = 0; // MF_* (MF_POPUP for a pop-up, MF_SEPARATOR for a separator)
    std::span<const MenuItemTemplate> popup;
};

struct StringTemplate {
    UINT id = 0;
    std::string_view text;
};

struct NamedDialog {
    ResourceName name;
    DialogTemplate dialog;
};

struct NamedMenu {
    ResourceName name;
    std::span<const MenuItemTemplate> items;
};

struct NamedAccelerators {
    ResourceName name;
    std::span<const ACCEL> entries;
};

// A picture: rows top to bottom, each pixel 0x00RRGGBB.
struct NamedBitmap {
    ResourceName name;
    int width = 0;
    int height = 0;
    std::span<const std::uint32_t> pixels;
};

// An icon or a cursor: its picture (pixels 0xFF000000 are transparent) and, for a cursor,
// the hot spot.
struct NamedPointer {
    ResourceName name;
    int width = 0;
    int height = 0;
    int hot_x = 0;
    int hot_y = 0;
    std::span<const std::uint32_t> pixels;
};

struct ResourceModule {
    std::string_view name;
    std::span<const NamedDialog> dialogs;
    std::span<const NamedMenu> menus;
    std::span<const NamedAccelerators> accelerators;
    std::span<const StringTemplate> strings;
    std::span<const NamedBitmap> bitmaps;
    std::span<const NamedPointer> icons;
    std::span<const NamedPointer> cursors;
};

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, const ResourceId& name);
const NamedMenu* FindMenuTemplate(HINSTANCE instance, const ResourceId& name);
const NamedAccelerators* FindAcceleratorTemplate(HINSTANCE instance, const ResourceId& name);
// The picture LoadBitmap (platform/win/gdi) makes a bitmap of.
const NamedBitmap* FindBitmapResource(HINSTANCE instance, const ResourceId& name);
// The pictures LoadIcon and LoadCursor (window.h) load from a module.
const NamedPointer* FindIconResource(HINSTANCE instance, const ResourceId& name);
const NamedPointer* FindCursorResource(HINSTANCE instance, const ResourceId& name);

// The string of a string table; empty when the module has none with that number.
std::string LoadString(HINSTANCE instance, UINT id);
// As LoadString into a buffer of max_count characters: at most max_count - 1 come back.
std::string LoadString(HINSTANCE instance, UINT id, int max_count);

} // namespace win
