// Named engine instances. A process registers an instance under a name and holds it until
// it releases it (or ends); while it does, the name counts as registered for every process
// on the machine, because each registration holds an exclusive lock on a small lock file
// named after the instance.
//
//   isam::InstanceRegistry instances;
//   if (!instances.registered(id))
//       instances.register_instance(id);
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace isam {

class InstanceRegistry {
public:
    // Lock files go to lock_folder; by default $XDG_RUNTIME_DIR, else the temporary folder.
    explicit InstanceRegistry(std::filesystem::path lock_folder = default_lock_folder());
    ~InstanceRegistry();
    InstanceRegistry(const InstanceRegistry&) = delete;
    InstanceRegistry& operator=(const InstanceRegistry&) = delete;

    // True when this registry or another process holds the instance.
    bool registered(std::string_view id);
    // 0, also when this registry holds it already; code::instance_taken when another
    // process does; code::io_error when the lock file cannot be made.
    int register_instance(std::string_view id);
    // 0; an instance this registry does not hold is left alone.
    int release_instance(std::string_view id);
    void release_all();

    static std::filesystem::path default_lock_folder();
    // The lock file of an instance: its name kept to letters, digits, '-', '_' and '.', every
    // other byte written as %XX, and a long name shortened with a hash of the whole.
    std::filesystem::path lock_file(std::string_view id) const;

private:
    std::filesystem::path folder_;
    std::map<std::string, int, std::less<>> held_; // name -> descriptor of its locked file
};

} // namespace isam
