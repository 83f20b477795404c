// The source manager as an application reaches it: the module "TWAIN_32" (file TWAIN_32.so,
// found ignoring case) in the folder standing for the Windows directory, loaded by its path
// there, and its entry DSM_Entry looked up by name (shared objects have no ordinals).
//
//   auto manager = twain::SourceManagerModule::load();
//   if (manager) manager->entry()(&application, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
#pragma once

#include "platform/sys/shared_library.h"
#include "platform/twain/twain.h"

#include <memory>
#include <optional>
#include <string>

namespace twain {

inline constexpr const char* source_manager_file = "TWAIN_32.so";

// The path of the module in the Windows folder; nullopt when no file of that name (ignoring
// case) is there.
std::optional<std::string> source_manager_path();

class SourceManagerModule {
public:
    // Null when the module is missing, cannot be loaded or exports no DSM_Entry.
    static std::unique_ptr<SourceManagerModule> load();

    DSMENTRYPROC entry() const { return entry_; }

    explicit SourceManagerModule(sys::SharedLibrary library, DSMENTRYPROC entry)
        : library_(std::move(library))
        , entry_(entry)
    {
    }

private:
    sys::SharedLibrary library_;
    DSMENTRYPROC entry_;
};

} // namespace twain
