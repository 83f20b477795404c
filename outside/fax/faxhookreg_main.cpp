// faxhookreg: registers the routing extension faxinbox with this machine's fax service
// (-add: the entry "faxinbox=FaxRouteMethod1" in fax.ini [Routing], once) or takes it out
// (-remove). The fax folder is FAX, else the folder above the bin folder the program was
// started from. Exit 0, or 1 with a message.
#include "base/ini_file.h"
#include "base/log.h"
#include "platform/sys/program_image.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr const char* extension = "faxinbox";
constexpr const char* method = "FaxRouteMethod1";

int refuse(const std::string& text)
{
    std::fprintf(stderr, "faxhookreg: %s\n", text.c_str());
    zun_logerr("faxhookreg: %s", text.c_str());
    return 1;
}

std::string fax_folder(const char* started_as)
{
    if (const char* fax = std::getenv("FAX"); fax && *fax)
        return fax;
    std::string program = started_as && std::string(started_as).find('/') != std::string::npos
        ? std::string(started_as)
        : sys::program_path().value_or("");
    if (program.empty())
        return {};
    const std::filesystem::path bin = std::filesystem::absolute(program).parent_path();
    return bin.parent_path().string();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string action = argc == 2 ? argv[1] : "";
    if (action != "-add" && action != "-remove")
        return refuse("usage: faxhookreg -add | -remove");
    const std::string folder = fax_folder(argv[0]);
    std::error_code ignored;
    if (folder.empty() || !std::filesystem::is_directory(folder, ignored))
        return refuse("no fax folder (set FAX)");
    const std::string settings = folder + "/fax.ini";
    std::string value;
    ini_get_string("Routing", extension, "", value, 256, settings);
    if (action == "-add") {
        if (value == method)
            return 0;
        if (!ini_write_string("Routing", extension, method, settings))
            return refuse("cannot write " + settings);
        return 0;
    }
    if (value.empty())
        return 0;
    if (!ini_write_string("Routing", extension, nullptr, settings))
        return refuse("cannot write " + settings);
    return 0;
}
