// lp: prints a file as one raw job on a printer of the printer catalogue (a file printer keeps
// the job file, a CUPS printer gets an application/octet-stream job). Reads the file to its
// end, in blocks, before it returns, so that the caller may remove it once lp has ended.
// Exits 0, or 1 with a message on standard error.
#include "platform/print/raw_printing.h"
#include "platform/print/spooler.h"
#include "outside/lp/lp_arguments.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message)
{
    std::fprintf(stderr, "lp: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const LpParse parsed = parse_lp_command(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty())
        return fail(parsed.error + "\nusage: lp [-s] [-c] [-n<copies>] -d<printer> <file>");
    const LpCommand& c = parsed.command;
    std::FILE* in = std::fopen(c.file.c_str(), "rb");
    if (!in)
        return fail("cannot read " + c.file);

    win::UsePrinterCatalogue();
    win::HANDLE printer = nullptr;
    if (!win::OpenPrinterA(c.printer, &printer, nullptr)) {
        std::fclose(in);
        return fail("unknown printer " + c.printer);
    }
    // The file goes out in blocks, once a copy; it is read to its end before lp returns.
    const win::DOC_INFO_1 document {c.file, "", "RAW"};
    bool printed = win::StartDocPrinterA(printer, 1, &document) != 0;
    bool readable = true;
    std::vector<char> block(65536);
    for (int copy = 0; printed && readable && copy < c.copies; ++copy) {
        std::rewind(in);
        printed = win::StartPagePrinter(printer);
        for (std::size_t got; printed && (got = std::fread(block.data(), 1, block.size(), in)) > 0;) {
            win::DWORD written = 0;
            printed = win::WritePrinter(printer, block.data(), static_cast<win::DWORD>(got), &written)
                && written == got;
        }
        readable = !std::ferror(in);
        printed = printed && readable && win::EndPagePrinter(printer);
    }
    std::fclose(in);
    printed = printed && win::EndDocPrinter(printer);
    const unsigned error = printed ? 0 : win::GetLastError();
    win::ClosePrinter(printer);
    if (!readable)
        return fail("cannot read " + c.file);
    if (!printed)
        return fail("the job for " + c.printer + " failed (error " + std::to_string(error) + ")");
    if (!c.silent)
        std::printf("lp: %s printed on %s\n", c.file.c_str(), c.printer.c_str());
    return 0;
}
