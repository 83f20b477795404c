// lp: prints a file as one raw job on a printer of the printer catalogue (a file printer keeps
// the job file, a CUPS printer gets an application/octet-stream job). Reads the whole file
// before it prints, so that the caller may remove it once lp has ended. Exits 0, or 1 with a
// message on standard error.
#include "platform/print/raw_printing.h"
#include "platform/print/spooler.h"
#include "platform/programs/lp_arguments.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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
    std::ifstream in(c.file, std::ios::binary);
    if (!in)
        return fail("cannot read " + c.file);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail("cannot read " + c.file);

    win::UsePrinterCatalogue();
    win::HANDLE printer = nullptr;
    if (!win::OpenPrinterA(c.printer, &printer, nullptr))
        return fail("unknown printer " + c.printer);
    const win::DOC_INFO_1 document {c.file, "", "RAW"};
    bool printed = win::StartDocPrinterA(printer, 1, &document) != 0;
    for (int copy = 0; printed && copy < c.copies; ++copy) {
        win::DWORD written = 0;
        printed = win::StartPagePrinter(printer)
            && win::WritePrinter(printer, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written)
            && written == bytes.size() && win::EndPagePrinter(printer);
    }
    printed = printed && win::EndDocPrinter(printer);
    const unsigned error = printed ? 0 : win::GetLastError();
    win::ClosePrinter(printer);
    if (!printed)
        return fail("the job for " + c.printer + " failed (error " + std::to_string(error) + ")");
    if (!c.silent)
        std::printf("lp: %s printed on %s\n", c.file.c_str(), c.printer.c_str());
    return 0;
}
