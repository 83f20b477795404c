// The resource-script reader of kelora_rc: the part of the platform's resource-script
// language that our libraries use (DIALOG / DIALOGEX with CONTROL and the short control
// statements, MENU with POPUP and MENUITEM, ACCELERATORS, STRINGTABLE, BITMAP naming an
// uncompressed .bmp file, ICON and CURSOR naming an .ico or .cur file) with the
// preprocessor lines such scripts carry (#include, #define, #undef, #ifdef, #ifndef, #if 0/1,
// #else, #endif). Names in expressions are the script's own #defines, then the window
// layer's constants (platform/win/constants.def).
//
//   rc::Script script = rc::read_script("sample.rc", {});
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rc {

struct Name {
    int number = -1; // >= 0 for a numbered resource
    std::string text;
    bool empty() const { return number < 0 && text.empty(); }
};

struct Control {
    std::string class_name;
    std::string text;
    int id = 0;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::uint32_t help_id = 0;
};

struct Dialog {
    Name name;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::string caption;
    Name menu;
    std::string class_name;
    std::string font_face;
    int font_points = 0;
    int font_weight = 0;
    int font_italic = 0;
    std::vector<Control> controls;
};

struct MenuItem {
    std::string text;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::vector<MenuItem> popup;
};

struct Menu {
    Name name;
    std::vector<MenuItem> items;
};

struct Accelerator {
    std::uint8_t flags = 0;
    std::uint16_t key = 0;
    std::uint16_t command = 0;
};

struct AcceleratorTable {
    Name name;
    std::vector<Accelerator> entries;
};

struct StringEntry {
    std::uint32_t id = 0;
    std::string text;
};

// A BITMAP resource: the picture of its .bmp file, rows top to bottom, each pixel 0x00RRGGBB.
struct Bitmap {
    Name name;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// An ICON or CURSOR resource: the first picture of its .ico or .cur file, with pixels that
// its mask leaves transparent marked 0xFF000000, and the hot spot of a cursor.
struct Pointer {
    Bitmap picture;
    int hot_x = 0;
    int hot_y = 0;
};

struct Script {
    std::vector<Dialog> dialogs;
    std::vector<Bitmap> bitmaps;
    std::vector<Pointer> icons;
    std::vector<Pointer> cursors;
    std::vector<Menu> menus;
    std::vector<AcceleratorTable> accelerators;
    std::vector<StringEntry> strings;
    std::vector<std::string> files; // the script and every file it included
};

// "file:line: message"
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a file, or nullopt when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Decodes an uncompressed Windows bitmap file (1, 4, 8, 24 or 32 bits a pixel, at most
// 1024 x 1024); nullopt with why set when the bytes are not such a file.
std::optional<Bitmap> decode_bitmap(std::string_view bytes, std::string& why);

// Decodes the first picture of an icon (.ico) or cursor (.cur) file whose pictures are
// uncompressed bitmaps with a mask; nullopt with why set otherwise.
std::optional<Pointer> decode_pointer(std::string_view bytes, std::string& why);

// Reads the script at path; #include "x" is looked for beside the including file, then in
// each include folder. #include <x> (the platform's own headers) is skipped.
Script read_script(const std::string& path, const std::vector<std::string>& include_folders,
    const FileReader& reader = {});

} // namespace rc
