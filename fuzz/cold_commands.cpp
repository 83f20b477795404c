// COLD drawing commands of any kind into the back end on a small page bitmap: each command
// is one of the render command stream's names with arguments read from the input (numbers
// of any size, negative, infinite or NaN, the words the commands know, and raw texts). The
// back end must draw or ignore each one without undefined behaviour and without unbounded
// allocation.
#include "api/forms/definition/command_parser.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/kel_form.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A byte modulo the table's length picks the name, so adding, removing or reordering entries
// changes which commands a saved input stands for.
constexpr const char* names[] = {"adjust", "anchor", "angle", "bezier", "box", "color", "cpi", "down",
    "duplex", "field", "formfeed", "horizontal", "includeoffset", "itext", "line", "lpi", "micr", "move",
    "orientation", "papersize", "papersource", "pattern", "point", "polygon", "print", "scale", "size",
    "style", "symbolset", "text", "typeface", "vertical", "weight", "bitmap", "jpeg"};

// These words go in as arguments to whichever command was picked, so a colour can land where a
// size belongs. As with the names, their order is part of how a saved input is read.
constexpr const char* words[] = {"1R", "-2r", "nan", "inf", "-inf", "1e308", "-1e308", "1e30", "0",
    "custom(5x7)", "custom(0x1e30)", "landscape", "a4", "u0", "u3", "u9", "s50", "s100", "s-7", "c5",
    "c99", "white", "whiteout", "outline", "sub", "odd", "non-zero", "transparent", "search", "debug",
    "V", "P", "center", "right", "bottom", "top", "bold", "italic", "Roman-8", "univers", "PTahoma",
    "FLucida Console", "GnuMICR", "count", "subject", "FF00FF00", "red", "255", "../x.ttf", "x.ttf"};

// Hands out the input front to back. Reading past the end gives zero bytes instead of failing, so
// a command begun near the end still gets all its arguments.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(size)
    {
    }
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string argument()
    {
        // Kinds 3 and 4 both fall through to the raw text at the end. On a drained input the kind
        // is 0 and its eight zero bytes make the argument "0".
        const std::uint8_t kind = byte() % 5;
        if (kind == 0) {
            double value = 0;
            unsigned char raw[sizeof value] = {};
            for (unsigned char& b : raw)
                b = byte();
            // The eight bytes become the double's own bit pattern, which is how NaN, infinities
            // and huge exponents arise; memcpy does this without an aliasing or alignment problem.
            std::memcpy(&value, raw, sizeof value);
            char text[512];
            // Seventeen significant digits are enough for a finite double to read back as the same
            // value.
            std::snprintf(text, sizeof text, "%.17g", value);
            return text;
        }
        // The byte is taken as signed, so 254 gives "-2" and the range is -128 to 127.
        if (kind == 1)
            return std::to_string(static_cast<int>(static_cast<std::int8_t>(byte())));
        if (kind == 2)
            return words[byte() % std::size(words)];
        // At most 39 bytes, fewer if the input ends first; the bytes may include NUL and line
        // feeds.
        const std::size_t length = byte() % 40;
        std::string text;
        for (std::size_t i = 0; i < length && !empty(); ++i)
            text.push_back(static_cast<char>(byte()));
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The drawing surface and form are built once and shared by every input, so whatever a run depends
// on has to be set again at its start.
struct Page {
    Page()
    {
        dc = win::CreateCompatibleDC(nullptr);
        bitmap = win::CreateBitmap(96, 96, 1, 32, nullptr);
        old = win::SelectObject(dc, bitmap);
        KelFormOpen(&form);
        folder = std::filesystem::temp_directory_path().string();
    }
    win::HDC dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    win::HBITMAP old = nullptr;
    KelForm* form = nullptr;
    std::string folder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Page page;
    // At 12 dots per inch the 96 pixel bitmap spans 8 inches, which keeps each drawing cheap.
    set_device_dpi(12, 12);
    // The bitmap outlives the run, so it is whitened to keep one input's drawing out of the next.
    win::PatBlt(page.dc, 0, 0, 96, 96, win::WHITENESS);
    Input input(data, size);
    // Consumed before any command: a first byte of 4 gives 4 % 3 = 1, so mode 'P'.
    const char mode = "VPE"[input.byte() % 3];
    if (!TasColdDrawInit(page.folder, "", "", nullptr, page.dc, 100, 96, 96, 'F', 0))
        return 0;
    page.form->mode = mode;
    cold_drawing_begin(page.folder);
    cold_render_cb(nullptr, nullptr);
    // The test for remaining input matters because a drained input still yields zeros, which would
    // otherwise be drawn as further "adjust" commands up to the cap of 64.
    for (int count = 0; count < 64 && !input.empty(); ++count) {
        // Fresh for each command, so words beyond the argument count are empty and not left over
        // from the command before.
        std::array<std::string, command_max_words> texts;
        texts[0] = names[input.byte() % std::size(names)];
        const int arguments = input.byte() % command_max_words;
        CFD command;
        // The count includes the command name: two arguments give 3. The modulo above keeps the
        // total within command_max_words, the size of the array.
        command.argument_count = arguments + 1;
        command.flags = form_command_flags(texts[0]);
        for (int i = 1; i <= arguments; ++i)
            texts[static_cast<std::size_t>(i)] = input.argument();
        for (std::size_t i = 0; i < texts.size(); ++i)
            command.arguments[i] = texts[i];
        // Page setup sees each command before it is rendered. Its result is not looked at; only a
        // nonzero result from rendering ends the stream.
        cold_pagesetup_cb(page.form, &command);
        if (cold_render_cb(page.form, &command) != 0)
            break;
    }
    // Reached after an early break too, so each cold_drawing_begin is matched by one end.
    cold_drawing_end();
    return 0;
}
