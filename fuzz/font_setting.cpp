// The display frame's "Font" setting as a settings file hands it over: the face stays
// within its field, and what the writer writes reads back to the same font.
#include "client/viewer/frame/font_setting.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const SettingsFont font = read_font_setting(value);
    if (font.logfont.lfFaceName.size() > font_face_limit || font.format.szFaceName != font.logfont.lfFaceName)
        __builtin_trap();
    const std::string line = write_font_setting(font);
    const SettingsFont again = read_font_setting(line);
    if (again.choice != font.choice)
        __builtin_trap();
    if (font.choice == 0
        && (again.logfont.lfFaceName != font.logfont.lfFaceName || again.logfont.lfHeight != font.logfont.lfHeight
            || again.logfont.lfPitchAndFamily != font.logfont.lfPitchAndFamily
            || again.format.dwEffects != font.format.dwEffects || again.format.yHeight != font.format.yHeight
            || write_font_setting(again) != line))
        __builtin_trap();
    return 0;
}
