// The load loop over any data with a fixture form (index information, a data group, page
// indexes): the call ends with 0 or 1, and its temporary page file never stays behind.
#include "base/env_overlay.h"
#include "cold/loader_entry.h"
#include "cold/loader_module.h"
#include "cold/recording_filing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The form stays fixed for the whole process, so the fuzzer varies only the data file that is
// loaded against it.
const char* const form_text = R"(formtype("Invoice")
datatype("A", 0, 10, 6, 0, 0, "", "", "Cust <> """)
datafield("Cust", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
datafield("Number", "Line", "0", "Word", "2 0", "Lines", "1", "Words", "1", "C", "")
datagroup("Item", 1, 60, 0, "^ITEM", "")
datafield("Code", "Line", "0", "Word", "1 0", "Lines", "1", "Words", "1", "C", "")
ply("Invoice#Main", 1 = 1, "0", "11", 0, "", "")
indexinfo("Invoice#Main")
fol_index("F" + Cust, "Customer " + Cust, "")
doc_index("", "", "D" + Number, "Invoice " + Number, "", "SC", "P" + Number, "7", "A", "")
page_index("Item", Item.Code, Item.Code, "Prefix=I:Unique")
qx(Cust, "Name of " + Cust, "", "", "", "")
)";

// Set once by warm() and read by every later input; the tree below it is reused, not rebuilt.
std::filesystem::path folder;

bool warm()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/loader-fuzz-XXXXXX";
    if (!::mkdtemp(pattern))
        return false;
    folder = pattern;
    std::filesystem::create_directories(folder / "tmp");
    std::filesystem::create_directories(folder / "coldform" / "current" / "indexing");
    // The temporary stream closes at the end of the statement, so the form is fully on disk before
    // warm_up runs.
    std::ofstream(folder / "coldform" / "current" / "indexing" / "main.txt") << form_text;
    zun_putenv("KELTMP=" + (folder / "tmp").string());
    zun_putenv("LOGFILE=" + (folder / "log").string());
    zun_putenv("OMRA=" + folder.string());
    zun_putenv("ROZIRERU=" + folder.string());
    loader::set_filing_engine(std::make_unique<loader::NoopFiling>());
    loader::set_options(0, nullptr, "owner", nullptr);
    return loader::warm_up(nullptr, "progress verbose=1", nullptr) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A static local is initialised on the first call only, so all inputs share one warmed-up
    // loader.
    static const bool ready = warm();
    if (!ready)
        __builtin_trap();
    const std::string path = (folder / "data").string();
    // Opening truncates: a 3-byte input after a 100-byte one leaves a 3-byte file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data),
        static_cast<std::streamsize>(size));
    const int result = loader::load(path.c_str(), "");
    if (result != 0 && result != 1)
        __builtin_trap();
    // The data file and the log lie beside tmp, not in it, so they don't trip this check.
    if (!std::filesystem::is_empty(folder / "tmp"))
        __builtin_trap();
    // A missing log is no error here; remove just returns false.
    std::filesystem::remove(folder / "log");
    return 0;
}
