// The render over any data: the first byte picks how the data is read (report text,
// form-language data, positioned data), the rest is the data stream, drawn through a
// statement form with bands, totals and counting ahead into a back end that counts commands.
// The render must end, with 0 or an error word, without touching memory it does not own.
#include "api/forms/render/form_render.h"
#include "api/forms/model/kel_form.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* statement_form = R"(formtype("Statement")
datatype("A", 66, 10, 6, 0, 0, "", , Flag = "NEW")
datafield("Customer", "Line", "0", "Column", "9", "Lines", "1", "Columns", "10", "C", "")
datafield("Flag", "Line", "0", "Column", "19", "Lines", "1", "Columns", "3", "C", "")
datagroup("Item", 1, 64, 0, "^ITEM")
datafield("Code", "Line", "0", "Column", "5", "Lines", "1", "Columns", "6", "C", "")
datafield("Amount", "Line", "0", "Column", "12", "Lines", "1", "Columns", "10", "N", "")
ply("Statement#1", , 1.5, 8.5, 0, "", "Customer")
move(0.5, 6)
text("Page " + page("#") + " of " + pages("#"))
breakgroup("Item", "header", "autorepeat")
breakon(Customer)
move(0.2, 0.5)
text("Code      Amount")
breakgroup("Item", "detail", "columns=2 width=4 no-split=0.1")
move(0.2, 0.5)
text(Code)
move(Amount, 2)
box(0.1, 0.1, 0.2, 0.2)
breakgroup("Item", "total", "")
bucket("Sum", "sum", Amount)
bucket("Mean", "avg", Amount)
move(0.2, 2)
text("Total " + Sum + Mean)
insert(Customer = "1")
text("insert")
)";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int count_command(KelForm* form, const CFD* command)
{
    if (!form || !command || command->argument_count < 1)
        __builtin_trap();
    return 0;
}

KelFormPtr statement()
{
    const std::string path = std::filesystem::temp_directory_path()
        / ("kelora_fuzz_statement_" + std::to_string(::getpid()) + ".frm");
    if (File file {std::fopen(path.c_str(), "w")})
        std::fputs(statement_form, file.get());
    KelForm* opened = nullptr;
    KelFormOpen(&opened);
    KelFormPtr form(opened);
    KelFormRead(form.get(), "", path);
    std::remove(path.c_str());
    return form;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char letters[] = {'C', 'F', 'V', 'M'};
    const char letter = letters[data[0] % sizeof letters];
    File stream(std::tmpfile());
    if (!stream)
        return 0;
    std::fwrite(data + 1, 1, size - 1, stream.get());
    std::rewind(stream.get());
    KelFormPtr form = statement();
    KelFormSeek(form.get(), stream.get(), 0);
    KelFormRender(form.get(), letter, 'V', 0, nullptr, &count_command);
    return 0;
}
