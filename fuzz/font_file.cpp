// Any bytes as a form's font file: made available to the process, its first face asked for
// at a few sizes, weights and slants, and glyphs of every byte code turned into 1-bit
// bitmaps. Loading fails cleanly or the glyphs come out with their rows inside their
// buffers; nothing reads or writes memory it does not own.
#include "platform/fonts/glyphs.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string font_path()
{
    static const std::string path
        = (std::filesystem::temp_directory_path() / ("kelora_fuzz_font_" + std::to_string(::getpid()) + ".ttf"))
              .string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = font_path();
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    } else
        return 0;
    if (fonts::add_font_file(path) > 0) {
        const auto families = fonts::font_file_families(path);
        const struct {
            int height, weight;
            bool italic;
        } requests[] = {{-12, 0, false}, {-50, 700, true}, {40, 0, true}};
        for (const auto& r : requests) {
            const auto font = fonts::create_font(
                {.height = r.height, .weight = r.weight, .italic = r.italic, .face = families.front()});
            if (!font)
                continue;
            for (int c = 0; c < 256; ++c) {
                const fonts::GlyphBitmap glyph = font->glyph(c);
                if (glyph.bits.size() < static_cast<std::size_t>(glyph.row_bytes()) * glyph.black_box_y)
                    __builtin_trap();
                if (!glyph.empty())
                    (void)glyph.dot(glyph.black_box_x - 1, glyph.black_box_y - 1);
            }
        }
        fonts::remove_font_file(path);
    }
    std::remove(path.c_str());
    return 0;
}
