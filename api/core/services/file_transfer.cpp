/*
 * Moves files and directory trees through a packet buffer, with the sending and receiving halves
 * side by side. A sender either writes a path, for the other side to open, or a byte count
 * followed by exactly that many bytes. A receiver reads what was announced even when it cannot
 * store it, so that the next item starts at the right place. Trees are written by a recursive walk
 * and read back with a stack of levels, where a closing pair pops one level. A bad count marks the
 * buffer broken, and that ends the receiving loops.
 */
#include "api/core/services/file_transfer.h"

#include "api/core/wire/fixed_text.h"
#include "api/core/wire/packet_items.h"
#include "api/core/services/temp_name.h"
#include "base/log.h"
#include "platform/net/descriptor.h"
#include "platform/sys/unique_fd.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t send_chunk = 4096;
// The two ends need not agree on a piece size: receive_contents reads in pieces of 512 what
// kel_pack_file sends in pieces of 4096.
constexpr std::size_t tree_chunk = 512;

// Reads one number as "%ld" does: blanks, a sign, digits. Values beyond 32 bits are held at
// the nearest limit.
std::optional<std::int32_t> read_number(std::string_view& text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    const std::size_t start = at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    const std::size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
    // A sign or blanks without a digit are no number, and text is then still untouched, since it
    // is advanced only on success.
    if (at == digits)
        return std::nullopt;
    std::string_view number = text.substr(start, at - start);
    // std::from_chars accepts a minus sign but not a plus sign.
    if (number.front() == '+')
        number.remove_prefix(1);
    long long value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // On overflow from_chars leaves value at 0, so the limit is chosen by the sign. A number such
    // as 99999999999 fits in 64 bits and is cut to 2147483647 by the clamp below.
    if (result.ec == std::errc::result_out_of_range)
        value = number.front() == '-' ? LLONG_MIN : LLONG_MAX;
    text.remove_prefix(at);
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

sys::UniqueFd open_regular_for_reading(const std::string& path, struct stat& info)
{
    // A folder or a device cannot be sent as contents, and opening a pipe would wait.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return sys::UniqueFd();
    sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    // The path may name something else by the time it is opened, so the check is repeated on the
    // descriptor. This also makes info describe the very file whose bytes will be read.
    if (file && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)))
        return sys::UniqueFd();
    return file;
}

// A new file for received bytes, never through a link that stands in its place.
sys::UniqueFd create_for_writing(const std::string& path, mode_t mode, int extra_flags = 0)
{
    // An existing file is emptied, unless the caller adds O_EXCL, which makes the open fail
    // instead. The mode counts only for a file created here.
    return sys::UniqueFd(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | extra_flags, mode));
}

// Sends count bytes of the file in chunks; a file that shrank meanwhile is made up with zero
// bytes, so that the peer still reads the count it was told.
int send_contents(PacketBuffer& buffer, int file, std::int64_t count, std::size_t chunk)
{
    std::vector<std::uint8_t> bytes(chunk);
    int sent = 1;
    while (count > 0) {
        // For 10000 bytes in chunks of 4096 the pieces are 4096, 4096 and 1808.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, chunk));
        std::size_t got = 0;
        // One read may return less than was asked for, so a piece is filled by repeated reads
        // until the file ends or fails.
        while (got < piece) {
            const std::ptrdiff_t read
                = net::read_some(file, std::span(bytes.data() + got, piece - got));
            if (read <= 0)
                break;
            got += static_cast<std::size_t>(read);
        }
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got),
            bytes.begin() + static_cast<std::ptrdiff_t>(piece), 0);
        // A failed piece turns the result to 0 for good, but the loop goes on to the full count.
        sent &= kel_pack(buffer, std::span(bytes.data(), piece));
        count -= static_cast<std::int64_t>(piece);
    }
    return sent;
}

// Reads count bytes into the file (or drops them when there is none).
void receive_contents(PacketBuffer& buffer, int file, std::int32_t count)
{
    std::array<std::uint8_t, tree_chunk> bytes {};
    // After a failed write the remaining bytes are still taken from the buffer; otherwise the next
    // item would be read from the middle of this file.
    bool writing = file >= 0;
    while (count > 0 && !buffer.broken() && !buffer.end_of_file()) {
        const std::size_t piece
            = std::min<std::size_t>(static_cast<std::size_t>(count), bytes.size());
        kel_unpack(buffer, bytes.data(), piece);
        if (writing && net::write_all(file, std::span(bytes.data(), piece)) < 0) {
            zun_logerrno("cannot write a received file");
            writing = false;
        }
        count -= static_cast<std::int32_t>(piece);
    }
}

// Reads the byte count that precedes contents. A negative one breaks the buffer and yields 0, so
// the caller reads no contents and kel_unpack_dir leaves its loop.
std::int32_t read_count(PacketBuffer& buffer)
{
    const std::int32_t count = kel_unpack_long(buffer);
    if (count < 0) {
        zun_logerr("received file: bad byte count %d", count);
        buffer.mark_broken();
        return 0;
    }
    return count;
}

bool file_transfer_equal_ignoring_case(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal takes b's length on trust. The casts are
    // needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

// Sends the entries of one directory but not its closing pair; that is left to the caller, here
// the recursive call's surroundings or kel_pack_dir.
void pack_tree(PacketBuffer& buffer, const fs::path& directory, bool host_is_local)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // A directory that cannot be opened gives no entries, and an error part way ends the listing
    // with those found so far.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
        [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The status is that of the entry itself, so a symbolic link counts as neither directory
        // nor regular file and is skipped. The walk therefore cannot run in circles through links.
        const fs::file_status status = entry.symlink_status(error);
        if (error)
            continue;
        if (fs::is_directory(status)) {
            kel_pack_str(buffer, "D");
            kel_pack_str(buffer, name);
            pack_tree(buffer, entry.path(), host_is_local);
            kel_pack_str(buffer, "D");
            kel_pack_str(buffer, "..");
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        if (host_is_local) {
            kel_pack_str(buffer, "L");
            kel_pack_str(buffer, name);
            kel_pack_str(buffer, directory.string());
            continue;
        }
        struct stat info { };
        const sys::UniqueFd file = open_regular_for_reading(entry.path().string(), info);
        // The count travels as 32 bits. The test comes before the "F" so that a refused file
        // leaves no half-written entry.
        if (!file || info.st_size > INT32_MAX) {
            zun_logerr("kel_pack_dir(): %s cannot be sent", entry.path().c_str());
            continue;
        }
        kel_pack_str(buffer, "F");
        kel_pack_str(buffer, name);
        kel_pack_long(buffer, static_cast<std::int32_t>(info.st_size));
        send_contents(buffer, file.get(), info.st_size, tree_chunk);
    }
}

// A received tree entry's text; the trace shows entries by their paths instead.
std::string read_tree_text(PacketBuffer& buffer)
{
    KelParseSkip(buffer, 1);
    return kel_unpack_malloc(buffer).value_or(std::string());
}

// A folder of a received tree, and whether entries can be stored in it.
struct TreeLevel {
    fs::path path;
    // False is inherited: below an unusable level nothing is stored, whatever the entry's name.
    bool usable = false;
};

bool make_folder(const fs::path& path)
{
    // The result of create_directory is not used, because it is also false for a folder that
    // already exists, which is welcome here. The status afterwards decides.
    std::error_code error;
    fs::create_directory(path, error);
    // A link standing where the folder should be would lead the entries out of the tree.
    return fs::is_directory(fs::symlink_status(path, error));
}

void receive_file_entry(PacketBuffer& buffer, const TreeLevel& level, const std::string& name)
{
    // The count is taken before anything is decided, since the bytes must be consumed in either
    // case. Here level.usable also covers the entry's own name, as the caller passes its combined
    // verdict.
    const std::int32_t count = read_count(buffer);
    sys::UniqueFd file;
    const fs::path target = level.path / name;
    if (level.usable) {
        KelParseLog(buffer, "%s", target.c_str());
        file = create_for_writing(target.string(), 0600);
        if (!file)
            zun_logerr("Can't create file: %s", target.c_str());
    }
    receive_contents(buffer, file ? file.get() : -1, count);
}

void copy_linked_file(const fs::path& source, const fs::path& target)
{
    struct stat info { };
    // The source is opened before the target is created, so an unusable source does not empty a
    // file already at the target.
    const sys::UniqueFd from = open_regular_for_reading(source.string(), info);
    if (!from) {
        zun_logerr("kel_unpack_dir(): %s is not a regular file and is not copied", source.c_str());
        return;
    }
    const sys::UniqueFd to = create_for_writing(target.string(), 0666);
    if (!to) {
        zun_logerr("Can't create file: %s", target.c_str());
        return;
    }
    std::array<std::uint8_t, send_chunk> bytes {};
    for (std::ptrdiff_t got; (got = net::read_some(from.get(), bytes)) > 0;) {
        if (net::write_all(to.get(), std::span(bytes.data(), static_cast<std::size_t>(got))) < 0) {
            zun_logerrno("kel_unpack_dir(): cannot write %s", target.c_str());
            return;
        }
    }
}

} // namespace

SubFileRange KelSubFile(std::string_view file_name)
{
    SubFileRange plain {std::string(file_name), 0, 0};
    // For ":100,199,/data/report.txt" the two numbers and their commas are consumed and the rest
    // is the path, which may hold further commas. Any mismatch on the way yields the whole name as
    // a plain path.
    if (file_name.empty() || file_name.front() != ':')
        return plain;
    std::string_view rest = file_name.substr(1);
    const auto first = read_number(rest);
    if (!first || rest.empty() || rest.front() != ',')
        return plain;
    rest.remove_prefix(1);
    const auto last = read_number(rest);
    if (!last || rest.empty() || rest.front() != ',')
        return plain;
    rest.remove_prefix(1);
    return {std::string(rest), *first, *last};
}

int kel_pack_file(PacketBuffer& buffer, std::string_view file_name, bool host_is_local)
{
    PacketItemScope item(buffer);
    if (host_is_local) {
        kel_pack_str(buffer, file_name);
        return 0;
    }
    const SubFileRange part = KelSubFile(file_name);
    struct stat info { };
    const sys::UniqueFd file = open_regular_for_reading(part.path, info);
    std::int64_t first = 0;
    std::int64_t count = info.st_size;
    if (file && part.last != 0) {
        // With a file of 150 bytes and the range 100 to 199, first is 100 and the wanted 100 bytes
        // are cut to the 50 that remain. Limiting first to the size keeps the upper bound of count
        // from going negative, and the 64-bit subtraction cannot overflow.
        first = std::clamp<std::int64_t>(part.first, 0, info.st_size);
        count = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(part.last) - part.first + 1, 0, info.st_size - first);
    }
    // Every reason to fall back to the path is tested before the null text goes out, because after
    // it the receiver expects a count and bytes. The fallback sends the full name, range prefix
    // included.
    if (!file || count > INT32_MAX
        || (first > 0 && net::seek(file.get(), first, net::SeekFrom::start) != first)) {
        if (file)
            zun_logerr("kel_pack_file(): %s is sent by its path", part.path.c_str());
        kel_pack_str(buffer, file_name);
        return 0;
    }
    kel_pack_str(buffer, std::nullopt);
    kel_pack_long(buffer, static_cast<std::int32_t>(count));
    send_contents(buffer, file.get(), count, send_chunk);
    return 1;
}

int kel_unpack_file(PacketBuffer& buffer, std::string& path)
{
    FixedText<256> received;
    // A broken buffer is handled like a received path, so no temporary file is made for it.
    if (kel_unpack_str(buffer, received) || buffer.broken()) {
        path = received.str();
        return 0;
    }
    std::string name;
    // Without a temporary name the contents are still read, and path ends up empty.
    if (KelTemp(name, "tmp") != 0)
        name.clear();
    const std::int32_t count = read_count(buffer);
    KelParseLog(buffer, "file %s of %ld bytes", name.c_str(), static_cast<long>(count));
    sys::UniqueFd file;
    if (!name.empty()) {
        // The name was made for this file alone: anything already there is not ours.
        file = create_for_writing(name, 0600, O_EXCL);
        if (!file)
            zun_logerrno("kel_unpack_file(): cannot create %s", name.c_str());
    }
    receive_contents(buffer, file ? file.get() : -1, count);
    path = name;
    return 1;
}

void kel_pack_dir(PacketBuffer& buffer, std::string_view directory, bool host_is_local)
{
    PacketItemScope item(buffer);
    pack_tree(buffer, fs::path(directory), host_is_local);
    // Closes the root level, which kel_unpack_dir opens by itself without a "D" entry.
    kel_pack_str(buffer, "D");
    kel_pack_str(buffer, "..");
}

bool is_single_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The length is given because the set contains a zero byte, at which a plain literal would
    // end.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return false;
    const bool drive
        = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    return !drive;
}

void kel_unpack_dir(PacketBuffer& buffer, std::string_view directory, bool /*host_is_local*/)
{
    const fs::path root(directory);
    std::error_code error;
    fs::create_directories(root, error);
    // The root may be a link to a folder, as the caller chose it; make_folder refuses links for
    // the folders below it.
    std::vector<TreeLevel> levels {{root, fs::is_directory(root, error)}};

    while (!levels.empty() && !buffer.broken() && !buffer.end_of_file()) {
        const std::string kind = read_tree_text(buffer);
        const std::string name = read_tree_text(buffer);
        const TreeLevel& level = levels.back();
        const bool stored = level.usable && is_single_name(name);
        // Nothing is logged inside an unusable level, so a dropped directory is reported once and
        // not again for each bad name in it.
        if (level.usable && !is_single_name(name) && !(kind == "D" && name == ".."))
            zun_logerr(
                "kel_unpack_dir(): entry \"%s\" is no single name; it is dropped", name.c_str());

        if (kind == "D" && name == "..") {
            levels.pop_back();
        } else if (kind == "D") {
            // The path and its verdict are worked out before the push, which may move the vector's
            // elements and leave level dangling.
            const fs::path path = level.path / name;
            const bool usable = stored && make_folder(path);
            if (usable)
                KelParseLog(buffer, "%s", path.c_str());
            // An unusable folder is pushed too, so that its closing pair pops it and not its
            // parent.
            levels.push_back({path, usable});
        } else if (kind == "L") {
            // The folder text belongs to the entry and has to be read even when the entry is
            // dropped.
            const std::string source_folder = read_tree_text(buffer);
            if (!stored)
                continue;
            const fs::path source = fs::path(source_folder) / name;
            const fs::path target = level.path / name;
            KelParseLog(buffer, "%s", target.c_str());
            // When both sides name the same file, opening the target would empty the source before
            // it is read.
            if (!file_transfer_equal_ignoring_case(source.string(), target.string()))
                copy_linked_file(source, target);
        } else if (kind == "F") {
            KelParseSkip(buffer, 1);
            receive_file_entry(buffer, TreeLevel {level.path, stored}, name);
        }
    }
}

int kel_pack_stat(PacketBuffer& buffer, const KelFileStatus& status)
{
    return kel_pack_long(buffer, status.modified);
}

KelFileStatus kel_unpack_stat(PacketBuffer& buffer)
{
    KelFileStatus status;
    status.modified = kel_unpack_long(buffer);
    return status;
}
