/*
 * Works out the product version and the folders that hold settings, and hands them out as strings.
 * All of it rests on one state object whose fields are filled on first use: the version is read
 * from a file, the folders are derived from environment variables, and the version then names the
 * last folder of a profile path. Later changes to the environment or the version file go unnoticed
 * until profile_folders_reset empties that state. profile_versions_folder is the exception, since
 * it reads the environment on every call.
 */
#include "base/profile_folders.h"

#include "base/env_overlay.h"
#include "base/paths.h"
#include "platform/sys/program_image.h"

#include <cstdio>
#include <memory>

namespace {

constexpr const char* version_file = "version";
constexpr int version_line_size = 8; // each line is read as fgets reads it into 8 bytes
constexpr std::string_view profile_subfolder = "ZUN/KELORA";
constexpr std::string_view default_system_location = "/etc/kelora";
constexpr std::string_view default_common_config = "/etc/xdg";

// The defaults hold part by part: a version file with the single line "5" gives 5.93.0. A blank
// line is still a line and gives an empty part.
struct Version {
    std::string major = "4";
    std::string minor = "93";
    std::string build = "0";
};

struct ProfileFoldersState {
    std::optional<Version> version;
    std::optional<std::string> system_location;
    std::optional<std::string> user_folder;
    std::optional<std::string> common_folder;
};

ProfileFoldersState& state()
{
    static ProfileFoldersState folders;
    return folders;
}

// One line of the version file as fgets reads it into the part's buffer, cut at the first
// line end or form feed; nullopt at the end of the file.
std::optional<std::string> read_version_line(std::FILE* stream)
{
    // Room for seven characters and the NUL, with the line end among the seven. What does not fit
    // stays in the stream: "123456789" gives "1234567", and the next part then reads "89".
    char line[version_line_size];
    if (!std::fgets(line, sizeof line, stream))
        return std::nullopt;
    std::string part(line);
    // Without a line end find_first_of gives npos, and min keeps the whole part.
    part.resize(std::min(part.size(), part.find_first_of("\r\n\f")));
    return part;
}

const Version& version()
{
    auto& kept = state();
    if (kept.version)
        return *kept.version;
    Version read;
    // The name is relative, so the current folder at the first call decides which file is read.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
        std::fopen(version_file, "r"), std::fclose);
    if (stream) {
        for (std::string* part : {&read.major, &read.minor, &read.build}) {
            if (auto line = read_version_line(stream.get()))
                *part = std::move(*line);
        }
    }
    // The defaults are kept too when the file cannot be opened, so a file that appears later is
    // not read until a reset.
    kept.version = std::move(read);
    return *kept.version;
}

std::string version_folder_name()
{
    const Version& v = version();
    return v.major + "." + v.minor + "." + v.build;
}

bool is_absolute(std::string_view path)
{
    return !path.empty() && path.front() == '/';
}

// The config folder of the user or of all users; "" when none can be named.
std::string config_folder(bool common)
{
    if (common) {
        const std::string list = zun_getenv("XDG_CONFIG_DIRS").value_or("");
        std::size_t at = 0;
        // The end may equal the size, so the last entry, or the single empty one of an empty list,
        // is still looked at; at then becomes size + 1 and the loop ends. "conf:/etc/a:/etc/b"
        // gives "/etc/a", as the relative entry is skipped.
        while (at <= list.size()) {
            const auto end = std::min(list.find(':', at), list.size());
            const std::string_view entry = std::string_view(list).substr(at, end - at);
            // Copied because entry is a view into list, which ends with this block.
            if (is_absolute(entry))
                return std::string(entry);
            at = end + 1;
        }
        return std::string(default_common_config);
    }
    // A relative value is treated as if the variable were not set, and HOME is tried next.
    if (const auto home = zun_getenv("XDG_CONFIG_HOME"); home && is_absolute(*home))
        return *home;
    if (const auto home = zun_getenv("HOME"); home && !home->empty())
        return join_path(*home, ".config");
    return {};
}

std::string with_trailing_separator(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string profile_folder(bool common)
{
    auto& kept = state();
    // A reference into the kept state, so the assignment below is what stores the folder for later
    // calls.
    std::optional<std::string>& folder = common ? kept.common_folder : kept.user_folder;
    if (folder)
        return *folder;
    const std::string versions = profile_versions_folder(common);
    // Returns before anything is stored, so the next call tries again instead of keeping an empty
    // folder.
    if (versions.empty())
        return {};
    folder = with_trailing_separator(join_path(versions, version_folder_name()));
    return *folder;
}

} // namespace

std::string KelGetVerMajor()
{
    return version().major;
}

std::string KelGetVerMinor()
{
    return version().minor;
}

std::string KelGetVerBuild()
{
    return version().build;
}

std::string KelGetDisplayVersion()
{
    return version().major + "." + version().minor;
}

std::string profile_versions_folder(bool common)
{
    const std::string config = config_folder(common);
    if (config.empty())
        return {};
    return join_path(config, profile_subfolder);
}

std::string KelGetUsersAppDataPath()
{
    return profile_folder(false);
}

std::string KelGetCommonAppDataPath()
{
    return profile_folder(true);
}

std::string KelGetSystemStroagePath()
{
    auto& kept = state();
    if (kept.system_location)
        return *kept.system_location;
    const auto root = zun_getenv("OMRA");
    // An empty OMRA counts as unset; otherwise the folder would become a relative "etc".
    const std::string folder
        = root && !root->empty() ? join_path(*root, "etc") : std::string(default_system_location);
    kept.system_location = with_trailing_separator(folder);
    return *kept.system_location;
}

std::optional<std::string> KelGetINIPath(int level)
{
    switch (level) {
    case ini_level::system:
        return KelGetSystemStroagePath();
    case ini_level::common:
        return KelGetCommonAppDataPath();
    case ini_level::user:
        return KelGetUsersAppDataPath();
    default:
        return std::nullopt;
    }
}

std::optional<std::string> KelGetINIPathAppend(int level, const char* name)
{
    auto folder = KelGetINIPath(level);
    if (!name)
        return folder;
    // A level without a folder gives the bare name, and so does a user folder that cannot be
    // named, since that is "".
    return folder ? *folder + name : std::string(name);
}

std::optional<std::string> KelFormatProfileID(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    const Version& v = version();
    return std::string(text) + "/" + v.major + "." + v.minor + "." + v.build;
}

std::optional<std::string> KelGetAppProfileID(int size, int mode)
{
    if (size <= 0)
        return std::nullopt;
    std::string name = "KELORA";
    if (mode >= 1) {
        auto program = sys::program_file_name();
        if (!program)
            return std::nullopt;
        name = std::move(*program);
        // Cut at the last dot only: "a.b.exe" becomes "a.b". A name whose single dot is its first
        // character becomes empty, and KelFormatProfileID then gives nullopt.
        if (const auto dot = name.rfind('.'); dot != std::string::npos)
            name.resize(dot);
    }
    auto id = KelFormatProfileID(name.c_str());
    // One character of size is left for a terminating NUL. With size 8, "KELORA/4.93.0" is cut to
    // the seven characters "KELORA/"; size 1 gives an empty string.
    if (id)
        id->resize(std::min(id->size(), static_cast<std::size_t>(size - 1)));
    return id;
}

void profile_folders_reset()
{
    // The next call reads the environment and the version file again, the latter from whatever
    // folder is current then.
    state() = ProfileFoldersState {};
}
