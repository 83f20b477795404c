// The source list: the manager's settings file "TWAIN_32.INI" in the Windows folder. Its
// section [Source Manager] names the default source (Default=product name); every other
// section is one source, named by its product name:
//
//   [Fast Scan 3]
//   Kind=scripted            ; or sane
//   Script=/path/to/fast.script
//   Device=test:0            ; sane only; empty: the first device
//   Manufacturer=North Imaging
//   ProductFamily=Fast Scan
//   VersionInfo=3.0
//   MajorNum=3
//   MinorNum=0
#pragma once

#include "platform/twain/manager/source.h"

#include <optional>
#include <string>
#include <vector>

namespace twain {

inline constexpr const char* source_list_file = "TWAIN_32.INI";
inline constexpr const char* source_list_manager_section = "Source Manager";

std::vector<SourceEntry> read_source_list();
// The entry named Default, else the first; nullopt for an empty list.
std::optional<SourceEntry> default_source();
std::optional<SourceEntry> find_source(std::string_view product_name);
void set_default_source(std::string_view product_name);

} // namespace twain
