// The folder that stands for the Windows directory: where modules that programs find there
// (the TWAIN source manager among them) are installed, and where settings files named by a
// bare name through the platform's own settings calls live.
//
//   std::string module = sys::windows_folder() + "/TWAIN_32.so";
#pragma once

#include <string>

namespace sys {

// The environment variable WINDIR when it is set and not empty (tests and installations
// point it at a folder of their own); else the installation's library folder when the
// program runs from an installation; else the current folder ("."). Never ends in '/'
// unless it is the root.
std::string windows_folder();

// The path of a settings or module file given to a platform call: a name with a
// separator ('/' or '\') is used as it stands (with '\' turned into '/'), a bare name is the
// file of that name in the Windows folder.
std::string windows_folder_path(const std::string& file);

} // namespace sys
