// The COLD text copy over any page data (a report's lines are outside input) and any zone,
// sizes and print ranges: data lines with set-up records, long lines and lone carriage
// returns are cut to the zone's lines and columns, and the whole-file copy drops the set-up
// record and turns line ends into CR LF, without reading or writing outside a line.
#include "client/viewer/cold/cold_copy.h"
#include "client/viewer/cold/cold_draw.h"
#include "client/viewer/cold/cold_state.h"

#include "api/forms/definition/command_parser.h"
#include "api/forms/model/kel_form.h"
#include "platform/win/gdi/gdi.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Workspace {
    Workspace()
    {
        folder = std::filesystem::temp_directory_path().string();
        const std::string stem = folder + "/kelora_fuzz_cold_copy_" + std::to_string(::getpid());
        data = stem + ".dat";
        out = stem + ".txt";
        KelFormOpen(&form);
        dc = win::CreateCompatibleDC(nullptr);
    }
    std::string folder;
    std::string data;
    std::string out;
    KelForm* form = nullptr;
    win::HDC dc = nullptr;
};

CFD command(std::initializer_list<std::string_view> words)
{
    CFD c;
    c.argument_count = static_cast<std::int32_t>(words.size());
    std::size_t i = 0;
    for (std::string_view w : words)
        c.arguments[i++] = w;
    c.flags = form_command_flags(*words.begin());
    return c;
}

double eighths(std::uint8_t byte)
{
    return (byte % 96) / 8.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Workspace work;
    if (size < 10)
        return 0;
    double top = eighths(data[0]);
    double left = eighths(data[1]);
    double width = eighths(data[2]);
    double height = eighths(data[3]);
    const std::uint8_t specials = data[4];
    if (specials & 1)
        width = 1e308;
    if (specials & 2)
        top = std::numeric_limits<double>::quiet_NaN();
    if (specials & 4)
        left = -std::numeric_limits<double>::infinity();
    if (specials & 8)
        height = -height;
    const std::string first = std::to_string(data[5] % 16);
    const std::string last = std::to_string(data[5] % 16 + data[6] % 200);
    const std::string y = std::to_string(data[7] % 24 / 4.0);
    const std::string x = std::to_string(data[8] % 24 / 4.0);
    const std::string cpi = std::to_string(data[9] % 20);
    const std::string_view page(reinterpret_cast<const char*>(data) + 10, size - 10);
    if (std::FILE* file = std::fopen(work.data.c_str(), "wb")) {
        std::fwrite(page.data(), 1, page.size(), file);
        std::fclose(file);
    }
    const std::string_view words = page.substr(0, 40);

    TasColdDrawInit(work.folder, "", "", nullptr, work.dc, 100, 64, 64, 'C', 0);
    cold_state_reset();
    ColdDrawState& s = cold_state();
    s.page_type = 'C';
    ColdCopyContext context;
    context.data_path = work.data;
    context.top = top;
    context.left = left;
    context.width = width;
    context.height = height;
    context.output = std::fopen(work.out.c_str(), "wb");
    if (context.output) {
        KelFormSetUserData(work.form, &context);
        const CFD commands[] = {
            command({"cpi", cpi}),
            command({"move", y, x}),
            command({"print", first, last}),
            command({"itext", y, x, words}),
            command({"text", words}),
            command({"move", "r1", "r0"}),
            command({"text", words}),
        };
        for (const CFD& c : commands)
            cold_copy_cb(work.form, &c);
        KelFormSetUserData(work.form, nullptr);
        std::fclose(context.output);
    }
    // The whole page into a file, as a zone without size copies it.
    TasColdCopyData(nullptr, work.folder, "", work.data, top, left, 0, height, 'C', work.out, 0);
    std::remove(work.out.c_str());
    std::remove(work.data.c_str());
    return 0;
}
