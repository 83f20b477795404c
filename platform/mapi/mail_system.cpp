/*
 * Answers two kinds of question from the machine's mail settings file: single values by key and
 * name, and whether a component is installed with a qualifier. Both go through mail_system, which
 * loads the file from the system location, and both treat a file that cannot be loaded as having
 * no answer.
 */
#include "platform/mapi/mail_system.h"

#include "base/ini_document.h"
#include "base/ini_file.h"
#include "base/profile_folders.h"

#include <cstring>
#include <strings.h>

namespace mapi {

namespace {

std::shared_ptr<const IniDocument> mail_system()
{
    return load_ini_file(mail_system_path());
}

// Strips spaces and tabs only; a text made up of nothing else becomes empty.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string mail_system_path()
{
    // The name is appended without a separator, so the folder path has to end in one.
    return KelGetSystemStroagePath() + mail_system_file;
}

std::optional<std::string> read_machine_setting(
    std::string_view key, std::string_view value_name, std::size_t size)
{
    const auto doc = mail_system();
    // Refusing size 0 here also keeps size - 1 below from wrapping round to a huge length.
    if (!doc || size == 0)
        return std::nullopt;
    const auto value
        = doc->value(key, value_name.empty() ? std::string_view("Default") : value_name);
    if (!value)
        return std::nullopt;
    // One character is held back for the terminator a C buffer would need: a size of 256 returns
    // at most 255 characters.
    return std::string(value->substr(0, size - 1));
}

unsigned MsiProvideQualifiedComponent(
    const char* component, const char* qualifier, unsigned, char* path_buffer, unsigned* size)
{
    const auto doc = mail_system();
    if (!doc || !component || !qualifier)
        return INSTALLER_UNKNOWN_COMPONENT;
    const auto qualifiers = doc->value("Installed Components", component);
    if (!qualifiers)
        return INSTALLER_UNKNOWN_COMPONENT;
    // Walks the list piece by piece. With "mail; address" and the qualifier "Address", "mail" is
    // passed over, then " address" is trimmed and matches ignoring case.
    std::string_view rest = *qualifiers;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string one(trimmed(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (strcasecmp(one.c_str(), qualifier) != 0)
            continue;
        if (path_buffer && size && *size > 0) {
            // On entry *size is the buffer's capacity, on return the length without the
            // terminator. A longer code is cut to fit: 38 characters into 20 bytes copies 19 and
            // sets *size to 19.
            const std::size_t length = std::min<std::size_t>(std::strlen(component), *size - 1);
            std::memcpy(path_buffer, component, length);
            path_buffer[length] = '\0';
            *size = static_cast<unsigned>(length);
        }
        return INSTALLER_SUCCESS;
    }
    // The component is known but lists no such qualifier, which callers can tell apart from an
    // unknown component.
    return INSTALLER_INDEX_ABSENT;
}

} // namespace mapi
