/*
 * Turns the sections of the settings file into source entries and keeps the default source's name
 * there. The lookups call read_source_list, which loads the file again each time, so no list is
 * kept here between calls. Names are compared exactly, with case, against the ProductName built
 * from the section name.
 */
#include "platform/twain/manager/source_list.h"

#include "base/ini_file.h"
#include "platform/sys/windows_folder.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace twain {

namespace {

std::string list_path()
{
    return sys::windows_folder_path(source_list_file);
}

std::string read_key(const IniDocument* doc, const std::string& section, const char* key)
{
    std::string value;
    ini_get_string(doc, section.c_str(), key, "", value, 260);
    return value;
}

// Cuts the text to 33 characters, so the last byte of the field stays 0: a name of 40 characters
// keeps its first 33.
void copy_text(char (&to)[34], std::string_view text)
{
    std::memset(to, 0, sizeof to);
    text = text.substr(0, sizeof to - 1);
    std::memcpy(to, text.data(), text.size());
}

} // namespace

std::vector<SourceEntry> read_source_list()
{
    std::vector<SourceEntry> entries;
    auto doc = load_ini_file(list_path());
    if (!doc)
        return entries;
    std::string names;
    ini_get_section_names(doc.get(), names, 65536);
    for (const std::string& section : split_ini_list(names)) {
        // The manager's own section, whatever its case, is no source.
        if (strcasecmp(section.c_str(), source_list_manager_section) == 0)
            continue;
        SourceEntry entry;
        entry.kind = read_key(doc.get(), section, "Kind");
        entry.script = read_key(doc.get(), section, "Script");
        entry.device = read_key(doc.get(), section, "Device");
        TW_IDENTITY& id = entry.identity;
        id.Version.MajorNum = static_cast<TW_UINT16>(ini_get_int(doc.get(), section.c_str(), "MajorNum", 1));
        id.Version.MinorNum = static_cast<TW_UINT16>(ini_get_int(doc.get(), section.c_str(), "MinorNum", 0));
        id.Version.Language = TWLG_USA;
        id.Version.Country = TWCY_USA;
        copy_text(id.Version.Info, read_key(doc.get(), section, "VersionInfo"));
        id.ProtocolMajor = TWON_PROTOCOLMAJOR;
        id.ProtocolMinor = TWON_PROTOCOLMINOR;
        id.SupportedGroups = DG_CONTROL | DG_IMAGE;
        copy_text(id.Manufacturer, read_key(doc.get(), section, "Manufacturer"));
        copy_text(id.ProductFamily, read_key(doc.get(), section, "ProductFamily"));
        // find_source and default_source compare with this copy, cut to 33 characters, and not
        // with the section name itself.
        copy_text(id.ProductName, section);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<SourceEntry> find_source(std::string_view product_name)
{
    for (SourceEntry& entry : read_source_list())
        if (product_name == entry.identity.ProductName)
            return std::move(entry);
    return std::nullopt;
}

std::optional<SourceEntry> default_source()
{
    std::string named;
    ini_get_string(source_list_manager_section, "Default", "", named, 260, list_path());
    auto entries = read_source_list();
    if (entries.empty())
        return std::nullopt;
    // Without a match, as when the default's section was removed, the first entry read stands in.
    for (SourceEntry& entry : entries)
        if (named == entry.identity.ProductName)
            return std::move(entry);
    return std::move(entries.front());
}

void set_default_source(std::string_view product_name)
{
    // A string_view need not end in a zero byte, which c_str() guarantees.
    const std::string name(product_name);
    ini_write_string(source_list_manager_section, "Default", name.c_str(), list_path());
}

} // namespace twain
