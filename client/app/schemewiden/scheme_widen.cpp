#include "client/app/schemewiden/scheme_widen.h"

#include "api/core/services/setup_env.h"
#include "base/env_overlay.h"
#include "platform/sys/atomic_file.h"
#include "platform/sys/beneath.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint16_t search_scheme_version = 2;

// The fields of a search scheme body in order: their width in the earlier layout and in the
// current one. Only the folder and document ids grew; each begins with its earlier bytes.
struct SchemeFieldWidths {
    std::size_t earlier;
    std::size_t current;
};

constexpr SchemeFieldWidths text_field {81, 81};
constexpr SchemeFieldWidths id_field {15, 256};
constexpr SchemeFieldWidths date_field {4, 4};
constexpr SchemeFieldWidths sort_field {2, 2};

constexpr std::array<SchemeFieldWidths, 22> search_scheme_fields = {
    id_field, date_field, date_field, text_field, // folder id, dates, description
    id_field, date_field, date_field, // document id, dates
    text_field, text_field, text_field, // document and page descriptions, page contents
    text_field, text_field, text_field, text_field, text_field, text_field, // search options
    sort_field, sort_field, sort_field, sort_field, sort_field, sort_field, // lists' sort, order
};

const char* const usage_text = "    -f [ Initial file for the product]\n"
                               "\n"
                               "Example:\n"
                               "    schemewiden -f trelm.ini\n"
                               "    schemewiden -f duverodad.ini\n"
                               "    schemewiden -f trelmviewerqk.ini\n"
                               "\n";

// Data files of the search dialog's schemes are named by the scheme index: "srch" and the
// scheme's number in four digits.
bool is_search_scheme_name(std::string_view name)
{
    return name.size() == 8 && name.substr(0, 4) == "srch"
        && std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> scheme_names(int folder)
{
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (is_search_scheme_name(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_earlier_scheme_file(int folder, const std::string& name)
{
    struct stat status { };
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
        && static_cast<std::size_t>(status.st_size) == earlier_search_scheme_size;
}

// The file's bytes when it still holds exactly the earlier layout's 870; a file that is
// shorter or longer by the time it is read (or cannot be read) gives nullopt.
std::optional<std::string> read_earlier_scheme(int folder, const std::string& name)
{
    const sys::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    std::string bytes(earlier_search_scheme_size + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    if (have != earlier_search_scheme_size)
        return std::nullopt;
    bytes.resize(have);
    return bytes;
}

bool still_a_plain_file(const std::string& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

int usage(int code)
{
    std::fputs(usage_text, stdout);
    std::fflush(stdout);
    return code;
}

} // namespace

std::optional<std::string> widen_search_scheme(std::string_view earlier)
{
    if (earlier.size() != earlier_search_scheme_size)
        return std::nullopt;
    const auto version = static_cast<std::uint16_t>(
        static_cast<unsigned char>(earlier[0]) | static_cast<unsigned char>(earlier[1]) << 8);
    if (version != search_scheme_version)
        return std::nullopt;
    std::string current(earlier.substr(0, 2));
    current.reserve(current_search_scheme_size);
    std::size_t at = 2;
    for (const SchemeFieldWidths& field : search_scheme_fields) {
        current.append(earlier.substr(at, field.earlier));
        current.append(field.current - field.earlier, '\0');
        at += field.earlier;
    }
    return current;
}

int schemewiden_main(const std::vector<std::string>& arguments)
{
    if (arguments.size() < 2)
        return usage(1);
    std::optional<std::string> settings_file;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-?")
            return usage(0);
        if (arguments[i] == "-f") {
            if (i + 1 == arguments.size())
                return usage(1);
            settings_file = arguments[++i];
        }
    }
    if (!settings_file)
        return usage(1);

    if (!settings_file_found(*settings_file) || KelSetupWinEnv(*settings_file) != 0) {
        std::fputs("Can't open trelm.ini!\n", stderr);
        return 1;
    }
    const std::optional<std::string> omra = zun_getenv("OMRA");
    if (!omra || omra->empty())
        return 0;
    const std::string folder_path = *omra + "/schemes";
    // The scheme folder is reached beneath OMRA without leaving it through a link; its
    // files are taken only as regular files, never through links.
    std::string index_name;
    const sys::UniqueFd folder = sys::open_parent_beneath(*omra, folder_path + "/srch_idx", index_name);
    if (!folder)
        return 0;

    for (const std::string& name : scheme_names(folder.get())) {
        if (!is_earlier_scheme_file(folder.get(), name))
            continue;
        const std::string path = folder_path + "/" + name;
        const std::optional<std::string> earlier = read_earlier_scheme(folder.get(), name);
        if (!earlier) {
            std::fprintf(stderr, "Can't read 4.81 search scheme file %s!\n", path.c_str());
            return 1;
        }
        const std::optional<std::string> current = widen_search_scheme(*earlier);
        if (!current) {
            std::fprintf(stderr, "%s is not a valid scheme file!\n", path.c_str());
            return 1;
        }
        // The new layout replaces the old file in one step, so a failed write leaves it whole.
        if (!still_a_plain_file(path) || !sys::write_file_atomically(path, *current, sys::ExistingFile::replace)) {
            std::fprintf(stderr, "Can't write 4.90 search scheme file %s!\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
