/*
 * Packs a checked list of files into one archive through libzip. The options and call-backs given
 * by earlier calls stay in one process-wide state, which the archive call reads. That call first
 * turns each name into a source path and an entry name and tests the file, then asks for a
 * password if encryption is on, and hands the finished list to the writer, so a bad name or a
 * missing file is answered before the target is touched. The state has no lock, so calls must not
 * overlap.
 */
#include "platform/zip/zip_library.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

namespace fs = std::filesystem;

// The whole state of the library: one archive at a time per process.
struct ZipLibraryState {
    ZpOptions options;
    ZpCallbacks callbacks {};
    // Raised by the four Zp entry points; the zp_testing functions leave it alone.
    long entry_calls = 0;
    bool encryption_unavailable = false;
};

// Built on the first call and kept to the end of the process, so no caller depends on the order in
// which static objects are set up.
ZipLibraryState& zip_state()
{
    static ZipLibraryState state;
    return state;
}

// The second argument, 1, asks libzip about encrypting and not about decrypting; a libzip built
// without the needed cryptography answers 0. The test switch wins over libzip's answer.
bool can_encrypt()
{
    return !zip_state().encryption_unavailable
        && zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1) != 0;
}

void print_line(const std::string& line)
{
    if (zip_state().callbacks.print)
        zip_state().callbacks.print(line.c_str(), line.size());
}

// The parts of a path with '\' read as '/', without empty and "." parts; nullopt when one
// part is "..", which could make an entry name climb out of the archive.
std::optional<std::vector<std::string>> path_parts(std::string_view path)
{
    std::vector<std::string> parts;
    std::string part;
    // Ends the part being gathered. It returns false for ".."; that part has been pushed by then,
    // but the callers drop the whole list.
    auto finish = [&] {
        if (!part.empty() && part != ".")
            parts.push_back(part);
        const bool climbs = part == "..";
        part.clear();
        return !climbs;
    };
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!finish())
                return std::nullopt;
        } else {
            part += c;
        }
    }
    // The last part has no separator after it, so it is ended here. "a//./b\c" gives a, b, c.
    if (!finish())
        return std::nullopt;
    return parts;
}

bool is_absolute(std::string_view path)
{
    return !path.empty() && (path.front() == '/' || path.front() == '\\');
}

// Joins the parts from index `from` on with '/'. A start at or past the end gives an empty text.
std::string joined(const std::vector<std::string>& parts, std::size_t from)
{
    std::string text;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!text.empty())
            text += '/';
        text += parts[i];
    }
    return text;
}

struct ArchiveMember {
    std::string source; // the file read
    std::string entry; // the name it is stored under
};

// Where a listed name is read from and the entry name it gets. A relative name is read
// from the root folder; an entry name is the path below the root, or the path without its
// leading separators when it lies outside, or the base name when folder names are junked.
std::optional<ArchiveMember> archive_member(
    std::string_view name, const std::vector<std::string>& root, bool junk_folder_names)
{
    const auto parts = path_parts(name);
    // A name such as "" or "./" has no parts left and could not name an entry.
    if (!parts || parts->empty())
        return std::nullopt;
    std::vector<std::string> full = is_absolute(name) ? std::vector<std::string> {} : root;
    full.insert(full.end(), parts->begin(), parts->end());
    ArchiveMember member;
    member.source = "/" + joined(full, 0);
    if (junk_folder_names) {
        member.entry = full.back();
        return member;
    }
    // With root /data/pages, "a/b.txt" is read from /data/pages/a/b.txt and stored as "a/b.txt",
    // while "/srv/c.txt" is stored as "srv/c.txt". An absolute name below the root is shortened in
    // the same way. The size test keeps the root itself from getting an empty entry name.
    const bool below_root
        = full.size() > root.size() && std::equal(root.begin(), root.end(), full.begin());
    member.entry = joined(full, below_root ? root.size() : 0);
    return member;
}

bool readable_regular_file(const std::string& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
        && ::access(path.c_str(), R_OK) == 0;
}

// The root folder as absolute parts (the current folder when none is set).
std::optional<std::vector<std::string>> root_parts(const std::string& root_folder)
{
    std::error_code error;
    const fs::path root = root_folder.empty() ? fs::current_path(error)
                                              : fs::absolute(fs::path(root_folder), error);
    if (error)
        return std::nullopt;
    // Normalising first folds ".." away, which path_parts would refuse: /data/x/../pages becomes
    // /data/pages.
    return path_parts(root.lexically_normal().string());
}

// Asks the password call-back; the buffer is wiped by its owner.
bool fetch_password(std::array<char, ZP_PASSWORD_BUFFER>& buffer, const char* archive)
{
    const auto ask = zip_state().callbacks.password;
    if (!ask || ask(buffer.data(), buffer.size(), "Enter password: ", archive) != 0)
        return false;
    // The call-back may fill the buffer to its last byte, so the end is forced here. An empty
    // password counts as none.
    buffer.back() = '\0';
    return buffer.front() != '\0';
}

// The destructor runs on every way out of ZpArchive, and explicit_bzero, unlike memset, is not
// optimised away for a buffer that is no longer read.
struct WipedPassword {
    std::array<char, ZP_PASSWORD_BUFFER> buffer {};
    ~WipedPassword() { explicit_bzero(buffer.data(), buffer.size()); }
};

int write_archive(
    const char* zip_file, const std::vector<ArchiveMember>& members, const char* password)
{
    int open_error = 0;
    zip_t* archive = zip_open(zip_file, ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (!archive) {
        print_line(std::string("zip error: cannot create ") + zip_file + "\n");
        return ZP_WRITE_ERROR;
    }
    // Callers build the line before this runs, which matters because the text from zip_strerror
    // belongs to the archive that zip_discard frees.
    auto fail = [&](int result, const std::string& line) {
        print_line(line);
        zip_discard(archive);
        return result;
    };
    const auto service = zip_state().callbacks.service;
    for (const ArchiveMember& member : members) {
        struct stat status { };
        ::stat(member.source.c_str(), &status);
        if (service
            && service(member.source.c_str(), static_cast<unsigned long long>(status.st_size)) != 0)
            return fail(ZP_STOPPED, "zip: stopped\n");
        // libzip opens and reads the file when the archive is closed, so the source files must
        // stay in place until zip_close has returned.
        zip_source_t* source = zip_source_file(archive, member.source.c_str(), 0, -1);
        if (!source)
            return fail(ZP_MISSING_FILE, "zip error: cannot read " + member.source + "\n");
        const zip_int64_t index
            = zip_file_add(archive, member.entry.c_str(), source, ZIP_FL_ENC_UTF_8);
        // libzip takes over the source only when the add succeeds; after a failure it is still
        // ours to free.
        if (index < 0) {
            zip_source_free(source);
            return fail(ZP_BAD_NAME,
                "zip error: cannot add " + member.entry + ": " + zip_strerror(archive) + "\n");
        }
        // Level 5: on page images and text reports within a percent of the usual level 6's
        // size in two thirds of its time (libzip's own default is the slowest, 9).
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 5)
                != 0
            || (password
                && zip_file_set_encryption(
                       archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, password)
                    != 0))
            return fail(ZP_WRITE_ERROR, "zip error: " + std::string(zip_strerror(archive)) + "\n");
        print_line("  adding: " + member.entry + "\n");
    }
    if (const auto comment = zip_state().callbacks.comment) {
        std::array<char, 2048> text {};
        if (comment(text.data(), text.size()) == 1) {
            text.back() = '\0';
            // At most 2047 characters can stand before the forced end, so the length fits the 16
            // bits that a zip comment allows.
            const auto size = static_cast<zip_uint16_t>(std::strlen(text.data()));
            if (size > 0)
                zip_set_archive_comment(archive, text.data(), size);
        }
    }
    // This is where the data is compressed and written. A failed close leaves the archive open, so
    // fail still has to discard it.
    if (zip_close(archive) != 0)
        return fail(ZP_WRITE_ERROR, "zip error: " + std::string(zip_strerror(archive)) + "\n");
    return ZP_OK;
}

} // namespace

ZpOptions ZpGetOptions()
{
    ++zip_state().entry_calls;
    ZpOptions options = zip_state().options;
    options.fEncryption = can_encrypt() ? 1 : 0;
    return options;
}

int ZpSetOptions(const ZpOptions& options)
{
    ++zip_state().entry_calls;
    zip_state().options = options;
    // Dropped because ZpGetOptions works the value out afresh at each call.
    zip_state().options.fEncryption = 0;
    return 1;
}

int ZpInit(const ZpCallbacks* callbacks)
{
    ++zip_state().entry_calls;
    zip_state().callbacks = callbacks ? *callbacks : ZpCallbacks {};
    return 1;
}

int ZpArchive(int count, const char* zip_file, const char* const* file_names)
{
    ++zip_state().entry_calls;
    if (count <= 0 || !file_names || !zip_file || !*zip_file)
        return ZP_NOTHING_TO_DO;
    const ZpOptions& options = zip_state().options;
    const auto root = root_parts(options.root_folder);
    if (!root)
        return ZP_BAD_NAME;

    std::vector<ArchiveMember> members;
    // Entry names must be unique. With folder names junked, "a/x.txt" and "b/x.txt" both become
    // "x.txt", and the second is answered with ZP_BAD_NAME.
    std::set<std::string> entries;
    for (int i = 0; i < count; ++i) {
        const char* name = file_names[i] ? file_names[i] : "";
        auto member = archive_member(name, *root, options.junk_folder_names != 0);
        if (!member || !entries.insert(member->entry).second) {
            print_line(std::string("zip error: bad file name ") + name + "\n");
            return ZP_BAD_NAME;
        }
        if (!readable_regular_file(member->source)) {
            print_line(std::string("zip warning: name not matched: ") + name + "\n");
            return ZP_MISSING_FILE;
        }
        members.push_back(std::move(*member));
    }

    if (!options.encrypt)
        return write_archive(zip_file, members, nullptr);
    if (!can_encrypt())
        return ZP_CANNOT_ENCRYPT;
    // Lives until write_archive has returned, so the password pointer stays valid through
    // zip_close.
    WipedPassword password;
    if (!fetch_password(password.buffer, zip_file))
        return ZP_NO_PASSWORD;
    return write_archive(zip_file, members, password.buffer.data());
}

namespace zp_testing {

long entry_calls()
{
    return zip_state().entry_calls;
}

void set_encryption_unavailable(bool unavailable)
{
    zip_state().encryption_unavailable = unavailable;
}

} // namespace zp_testing
