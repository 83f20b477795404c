// What the machine knows about its mail clients, kept in the system settings file
// "mail_system.ini" (in the system location, base/profile_folders.h): the machine-wide
// settings of the mail clients (the default client under [Clients\Mail], the module of each
// client under [Clients\Mail\<name>]) and the installed components that the installer's
// qualified-component query answers from ([Installed Components], each component code with
// its qualifiers separated by ';').
//
//   [Clients\Mail]
//   Default=Kelora Mail
//   [Clients\Mail\Kelora Mail]
//   DLLPath=/opt/kelora/lib/MAPI32.so
//
//   auto name = mapi::read_machine_setting("Clients\\Mail", "", 256);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mapi {

inline constexpr const char* mail_system_file = "mail_system.ini";

// The path of the system settings file.
std::string mail_system_path();

// The value of a machine setting read into a buffer of size bytes (at most size - 1
// characters); an empty value name is the key's default value ("Default" in the file).
// nullopt when the key or the value is missing, or size is 0.
std::optional<std::string> read_machine_setting(
    std::string_view key, std::string_view value_name, std::size_t size);

// Answers of the qualified-component query.
inline constexpr unsigned INSTALLER_SUCCESS = 0;
inline constexpr unsigned INSTALLER_UNKNOWN_COMPONENT = 1607;
inline constexpr unsigned INSTALLER_INDEX_ABSENT = 1611;

// The installer's qualified-component query: INSTALLER_SUCCESS when the component is
// installed with the qualifier (compared ignoring case). The install mode is not used; with a
// path buffer of *size bytes the answer's path (the component's code) is copied into it.
unsigned MsiProvideQualifiedComponent(const char* component, const char* qualifier,
    unsigned install_mode, char* path_buffer, unsigned* size);

} // namespace mapi
