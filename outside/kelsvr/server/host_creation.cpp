/*
 * Makes a new host below a data root. Name, address, administrator and password are checked first,
 * so a refused request leaves the disk untouched; then come the folder, the settings file, the
 * administrator's user record and last the credentials, with a message returned as soon as one of
 * these cannot be written. An empty text at the end means that all of them are in place.
 */
#include "outside/kelsvr/server/host_creation.h"

#include "api/core/wire/password_scramble.h"
#include "outside/kelsvr/server/host_settings.h"
#include "outside/kelsvr/server/host_tables.h"
#include "platform/sys/atomic_file.h"

#include <filesystem>

namespace kelsvr {

namespace fs = std::filesystem;

namespace {

// A host name becomes both a path part and a value in the settings file, so path separators, line
// breaks and the marks of the ini syntax are refused: "north" passes, "a/b" and "a=b" do not.
bool plain_name(std::string_view name, std::size_t longest)
{
    if (name.empty() || name.size() > longest || name == "." || name == "..")
        return false;
    return name.find_first_of("/\\:\n\r\t =[];") == std::string_view::npos;
}

} // namespace

std::string create_host(const std::string& data_root, const NewHost& host)
{
    if (!plain_name(host.name, 63))
        return "host name \"" + host.name + "\" is not a plain name of at most 63 characters";
    if (!is_loopback_address(host.address))
        return "address " + host.address + " is not a loopback address (127.0.0.0/8)";
    // User ids are at most 8 characters in the user records.
    if (!plain_name(host.administrator, 8))
        return "administrator \"" + host.administrator
            + "\" is not a plain name of at most 8 characters";
    if (host.password.empty())
        return "the administrator needs a password";
    std::error_code failure;
    fs::create_directories(data_root, failure);
    const fs::path folder = fs::path(data_root) / host.name;
    // create_directory returns false without an error when the folder is there already, which
    // tells a duplicate host from a real failure.
    if (!fs::create_directory(folder, failure)) {
        return failure ? "cannot make " + folder.string() + ": " + failure.message()
                       : "host " + host.name + " exists already in " + data_root;
    }
    fs::permissions(folder, fs::perms::owner_all, failure);
    const std::string settings = "[Server]\nAddress=" + host.address
        + "\nPort=" + std::to_string(host.port) + "\nAdministrator=" + host.administrator
        + "\nPasswordHashCost=" + (host.hash_cost == HashCost::minimum ? "minimum" : "interactive")
        + "\n\n[Environment]\nKELBASE_HOST=" + host.name
        + "\nCABINET_PATH=" + (folder / "cabinets").string() + "\n";
    if (!sys::write_file_atomically((folder / settings_file_name).string(), settings,
            sys::ExistingFile::keep, sys::FileRole::private_store))
        return "cannot write " + (folder / settings_file_name).string();

    ssuser_t administrator;
    administrator.ssuser_userid = host.administrator;
    administrator.ssuser_text1 = host.administrator;
    {
        // Declared before the tables that use it and so destroyed after them; the block ends both
        // before the credentials are written.
        tables::TableStore store;
        int handle = -1;
        std::unique_ptr<HostTables> tables
            = make_store_tables(store, (folder / "tables").string(), handle);
        if (!tables || !tables->store_user(administrator))
            return "cannot write the user tables in " + (folder / "tables").string();
    }
    PasswordStore credentials((folder / "credentials").string(), host.hash_cost);
    if (!credentials.set(host.administrator, KelEncrypt(host.password)))
        return "cannot write " + credentials.path();
    return {};
}

} // namespace kelsvr
