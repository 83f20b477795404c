/*
 * Takes the original file out of a page's container and writes it into a chosen folder.
 * IuGetNativeFile turns the selected page into a record and builds the target prefix;
 * IuFindNativeData then fetches the page's file, has find_native_entry locate the entry, reduces
 * its name to a base name and passes the bytes to write_original_file. The parsing and naming
 * steps need no server. Positions found in the container are offsets into its bytes, so the
 * container must stay in memory until the write is done.
 */
#include "client/lib/tasutil/native_file.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/definition/form_command.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr const char* source = "native";
constexpr std::string_view native_command = "native";
constexpr unsigned char original_file_flag = 0x80;

std::string_view trimmed(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// A word of the native line: enclosing quotes dropped, blanks at both ends removed.
std::string word_text(std::string_view word)
{
    // The outer blanks go first so that the quotes stand at the ends, then the blanks inside the
    // quotes: a word given as ' " plan.doc " ' becomes 'plan.doc'.
    return std::string(trimmed(unquoted_argument(trimmed(word))));
}

std::optional<std::string> read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

// The target split at its last separator of either kind: the folder ("." when it has
// none; "/" for a name right under the root) and the name prefix.
std::pair<std::string, std::string> split_target(const std::string& target)
{
    // "/docs/(CAB,7)" gives "/docs" and "(CAB,7)"; "/(CAB,7)" gives "/" and "(CAB,7)".
    const std::size_t last = target.find_last_of("/\\");
    if (last == std::string::npos)
        return {".", target};
    std::string folder = target.substr(0, last);
    if (folder.empty())
        folder = "/";
    return {folder, target.substr(last + 1)};
}

} // namespace

bool write_original_file(const std::string& folder, const std::string& name, std::string_view bytes)
{
    const fs::path path = fs::path(folder) / name;
    std::error_code error;
    // symlink_status looks at the entry itself, not at what a link points to. A link is therefore
    // not regular, stays in place, and makes the exclusive open below fail.
    if (fs::symlink_status(path, error).type() == fs::file_type::regular)
        fs::remove(path, error);
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show here after
    // fwrite has reported success.
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        return true;
    fs::remove(path, error);
    return false;
}

std::string native_base_name(std::string_view name)
{
    // Handles names without a separator after the drive: "C:plan.doc" becomes "plan.doc", and
    // "C:\docs\plan.doc" loses the rest at its last separator. The cast is needed because isalpha
    // is undefined for negative values.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        name.remove_prefix(2);
    const std::size_t last = name.find_last_of("/\\");
    const std::string_view base = last == std::string_view::npos ? name : name.substr(last + 1);
    if (base == "." || base == "..")
        return {};
    return std::string(base);
}

NativeSearch find_native_entry(std::string_view container)
{
    NativeSearch search;
    std::size_t cursor = 0;
    while (cursor < container.size()) {
        CFD command;
        std::size_t used = 0;
        const ErrorWord parsed = KelParseCFD(container.substr(cursor), command, &used);
        // Reaching the end of the entries is no error: the loop ends and the answer is
        // no_native_entry.
        if (parsed != 0 && KelErrNo(parsed) == ERR_END)
            break;
        // A line that used no bytes could hold the cursor in place for ever, and a negative length
        // would turn into a huge one in the cast below.
        if (parsed != 0 || used == 0 || command.inline_length < 0) {
            search.status = parsed != 0 ? parsed : kel_fail(ERR_FORM_SYNTAX);
            return search;
        }
        cursor += used;
        const std::size_t length = static_cast<std::size_t>(command.inline_length);
        // Compared with what is left rather than by adding to the cursor, since a sum could
        // overflow.
        if (length > container.size() - cursor) {
            search.status = kel_fail(ERR_FORM_SYNTAX);
            return search;
        }
        if (command.arguments[0] == native_command) {
            search.status = 0;
            search.entry.name = word_text(command.arguments[2]);
            search.entry.description = word_text(command.arguments[3]);
            search.entry.data_offset = cursor;
            search.entry.data_length = length;
            return search;
        }
        // A line of 30 bytes at offset 0 that announces 100 has its data at 30 to 129, and the
        // next line is read at 130.
        cursor += length;
    }
    search.status = no_native_entry;
    return search;
}

int IuFindNativeFlag(std::int16_t list)
{
    IDocument element;
    std::int32_t position = 0;
    if (api_send(KelGetServerKel(), SvrListNextSelected, {list, &element, &position}) != 0)
        return 0;
    doc_t document;
    // The list gives a list element; the flag is in the table record, so the server converts one
    // into the other.
    if (api_send(KelGetServerKel(), SvrObjectToRecord, {int(LIST_DOCUMENTS), &element, &document})
        != 0)
        return 0;
    return (static_cast<unsigned char>(document.doc_flag) & original_file_flag) ? 1 : 0;
}

int IuGetNativeFile(std::int16_t list, const char* path, std::string& out)
{
    IPage element;
    std::int32_t position = 0;
    if (api_send(KelGetServerKel(), SvrListNextSelected, {list, &element, &position}) != 0)
        return 0;
    image_t page;
    if (api_send(KelGetServerKel(), SvrObjectToRecord, {int(LIST_PAGES), &element, &page}) != 0)
        return 0;
    const std::string given = path ? path : "";
    // Only the folder of path is used: "/docs/x" leads to "/docs/(CAB,7)" and a bare "x" to
    // "./(CAB,7)". For "/x" the folder is empty, and the target "/(CAB,7)" still names the root.
    const std::size_t last = given.find_last_of("/\\");
    const std::string folder = last == std::string::npos ? std::string(".") : given.substr(0, last);
    std::string target = folder + "/(" + KelGetCurrentCab().cab_cabid.str() + ","
        + page.image_docid.str() + ")";
    std::string description;
    if (IuFindNativeData(page, target, &description) != 0)
        return 0;
    // By now target ends with the original's base name; on failure out is left as it was.
    out = target;
    return 1;
}

ErrorWord IuFindNativeData(image_t page, std::string& target, std::string* description)
{
    // The page was passed by value, so the caller's record keeps its type.
    page.image_type = 'N';
    std::string local;
    char temporary = 0;
    if (ErrorWord error = api_send(KelGetServerKel(), SvrGetPageFile, {&page, &local, &temporary}))
        return error;
    // The fetched copy goes when this is done; a path that is not a copy is the page's own
    // file and stays.
    struct FetchedCopy {
        // Refers to local, which is declared earlier and so is still alive when this destructor
        // runs, on error returns too.
        const std::string& path;
        bool remove;
        ~FetchedCopy()
        {
            std::error_code ignored;
            if (remove)
                fs::remove(path, ignored);
        }
    } fetched {local, temporary != 0};

    const std::optional<std::string> container = read_whole(local);
    if (!container)
        return KelErr(source, 133, {}, ERR_FILE_OPEN);
    const NativeSearch search = find_native_entry(*container);
    if (search.status != 0)
        return search.status;

    // The name comes from the container, so its folders are dropped before it is joined to the
    // target.
    const std::string base = native_base_name(search.entry.name);
    if (base.empty())
        return KelErr(source, 159, search.entry.name, 53);
    const auto [folder, prefix] = split_target(target);
    const std::string name = prefix + base;
    const std::string_view bytes
        = std::string_view(*container).substr(search.entry.data_offset, search.entry.data_length);
    if (!write_original_file(folder, name, bytes))
        return KelErr(source, 159, {}, 53);
    // Changed only after the write, so a caller whose call failed still has its prefix.
    target += base;
    if (description)
        *description = search.entry.description;
    return 0;
}
