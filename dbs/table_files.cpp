/*
 * Turns a table descriptor into the paths and the file-set description the engine works with.
 * file_set_of is the main route: it builds the path, has the descriptor and the path checked,
 * finds the data root and only then copies the numbers, modes and index definitions. Tables
 * without indexes are served by expand_table_location and data_file_path instead. The remaining
 * functions compare record lengths once a file is open, print both descriptors for debugging and
 * compare location names.
 */
#include "dbs/table_files.h"

#include "base/env_overlay.h"
#include "dbs/descriptor_state.h"
#include "dbs/spi_error.h"
#include "dbs/table_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr int directory_room = 255;
constexpr int file_name_room = 20;
// The sum of the two rooms above, 255 + 20.
constexpr int path_room = 275;
// Clears the three named bits and keeps all others: flags of 0x33 reach the engine as 0x01.
constexpr std::int16_t engine_mode_mask = ~std::int16_t(0x02 | 0x10 | 0x20);

bool ends_in_separator(std::string_view text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// A separator is added only between two non-empty parts, so an empty directory leaves a relative
// file name rather than one at the root.
std::string joined(std::string_view directory, std::string_view file)
{
    std::string path(directory);
    if (!directory.empty() && !file.empty() && !ends_in_separator(directory))
        path += '/';
    path += file;
    // Paths from Windows clients use '\'; files here are reached by native paths.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Only the first character decides: "0" and "no" switch the dumps off, as does an unset or empty
// value, while "1" and "yes" switch them on.
bool debug_on()
{
    const std::string value = zun_getenv("DEBUG").value_or("");
    return !value.empty() && value[0] != '0' && value[0] != 'n' && value[0] != 'N';
}

} // namespace

void expand_table_location(DT_TABLE& table)
{
    std::string directory = fill_env_vars(table.directory.view(), directory_room);
    // Tested after the expansion, because the separator may come from the expanded value. One
    // separator is removed, and joined puts one back.
    if (ends_in_separator(directory))
        directory.pop_back();
    table.directory = directory;
    table.data_file = fill_env_vars(table.data_file.view(), file_name_room);
}

std::string file_set_path(const DT_TABLE& table)
{
    std::string path = joined(fill_env_vars(table.directory.view(), directory_room),
        fill_env_vars(table.data_file.view(), file_name_room));
    // The cut is made on the joined path: "/srv/data/" with "orders.dat" is 20 characters and
    // becomes the 16 of "/srv/data/orders". A path shorter than 4 characters becomes empty. The
    // descriptor itself keeps its unexpanded names.
    path.resize(path.size() >= 4 ? path.size() - 4 : 0);
    path.resize(std::min<std::size_t>(path.size(), path_room));
    return path;
}

// Expands nothing, so expand_table_location must have run on the descriptor first, as
// open_single_file does.
std::string data_file_path(const DT_TABLE& table)
{
    return joined(table.directory.view(), table.data_file.view());
}

std::string engine_file_path(const DT_TABLE& table)
{
    if (table.indexes.empty())
        return joined(fill_env_vars(table.directory.view(), directory_room),
            fill_env_vars(table.data_file.view(), file_name_room));
    return file_set_path(table) + isam::data_file_extension;
}

// The descriptor is judged before the path, so when both are at fault the caller hears about the
// descriptor.
ErrorWord check_table(const DT_TABLE& table, const std::string& path, SourcePlace where)
{
    if (auto fault = descriptor_fault(table))
        return spi_fail_text(1, *fault, 0, 0, where);
    return check_table_path(path, where);
}

// The set is reset first, so nothing from an earlier use survives in it. When check_table refuses,
// the set holds only its path and the table's datno is unchanged. After success datno equals the
// number passed in, so a caller passing -1 loses the number the table had.
ErrorWord file_set_of(DT_TABLE& table, int number, IFIL& set, SourcePlace where)
{
    set = IFIL {};
    set.path = file_set_path(table);
    // The check is made on the file the engine really opens, and that file is opened
    // beneath the root that holds it.
    const std::string data_file = set.path + isam::data_file_extension;
    if (ErrorWord refused = check_table(table, data_file, where))
        return refused;
    // Links may have changed since the check: the root is the one that holds the file now,
    // and the engine never leaves it.
    const std::optional<std::string> root = data_root_holding(data_file);
    if (!root)
        return check_table_path(data_file, where);
    set.root = *root;
    set.data_file = number;
    table.datno = number;
    set.record_length = table.total_length;
    set.data_extension = table.page_size;
    set.data_mode = table.flags & engine_mode_mask;
    // The first index speaks for the whole index side: its page size and flags are used, and those
    // of later indexes are not read. Without indexes both fields keep their defaults.
    if (!table.indexes.empty()) {
        set.index_extension = table.indexes.front().page_size;
        set.index_mode = table.indexes.front().flags & engine_mode_mask;
    }
    set.first_field = "DUMMY";
    set.last_field = "DUMMY";
    // The order of the indexes must be kept, since callers reach an index by its place after the
    // data file's number. The key type and the null-key setting travel in the fields reserved1 and
    // reserved2.
    for (const DT_INDEX& index : table.indexes) {
        isam::IndexDef definition;
        definition.key_length = index.key_length;
        definition.key_type = index.reserved1;
        definition.duplicates = index.duplicates;
        definition.null_key = index.reserved2;
        definition.name = "DUMMY";
        for (const DT_MEMBER& member : index.members)
            definition.segments.push_back({member.offset, member.length, member.key_mode});
        set.indexes.push_back(std::move(definition));
    }
    return 0;
}

ErrorWord check_record_length(const DT_TABLE& table)
{
    // The engine is asked by datno, so the file must be open and datno must already hold its
    // number.
    const int engine_length = engine_binding::record_length(table.datno);
    if (engine_length == table.total_length)
        return 0;
    // The text takes at most 40 characters: 14 and 4 of fixed text and two numbers of up to 11
    // each. With the terminator it fits the 64.
    char text[64];
    std::snprintf(text, sizeof text, "record length %d vs %d", table.total_length, engine_length);
    std::fprintf(stderr, "%s\n", text);
    return spi_fail(278, text);
}

// The line is the caller's own, passed as __LINE__. Call this straight after the failed engine
// call, because the error codes are read from the engine's state block and not passed in.
void dump_table_failure(const DT_TABLE& table, const IFIL& set, int line)
{
    if (!debug_on())
        return;
    const std::string file = table.data_file.str();
    std::fprintf(stderr, "\n+++++++++++++ DT_TABLE ++++++++++++++++++\n");
    std::fprintf(stderr, "+++++++++++++++++++++++++++++++++++++++++\n");
    std::fprintf(stderr, "sysnam: %s\n", table.name.str().c_str());
    std::fprintf(stderr, "host: %s\n", table.host.str().c_str());
    std::fprintf(stderr, "dir: %s\n", table.directory.str().c_str());
    std::fprintf(stderr, "nfs: %d\n", static_cast<int>(table.columns.size()));
    std::fprintf(stderr, "read_only: %d\n", 0);
    // A descriptor without kept state is shown with 0 views.
    const DescriptorState* kept = find_descriptor_state(table);
    std::fprintf(stderr, "views: %d\n", kept ? kept->view_count : 0);
    std::fprintf(stderr, "u.f\n");
    std::fprintf(stderr, "   u.f.filnam: %s\n", file.c_str());
    std::fprintf(stderr, "   u.f.fdes: %d\n", table.datno);
    std::fprintf(stderr, "   u.f.reclen: %d\n", static_cast<int>(table.record_size));
    std::fprintf(stderr, "   u.f.numkey %d\n", static_cast<int>(table.indexes.size()));
    std::fprintf(stderr, "   u.f.bbuf %s\n", file.c_str());
    std::fprintf(stderr, "++++++++++++++++++++++++++++++++++++++++++\n\n");

    std::fprintf(stderr, "\n+++++++++++++++++++++ IFIL +++++++++++++++++\n");
    std::fprintf(stderr, "+++++++++++++++++++++++++++++++++++++++++++++\n");
    // The error section appears only when a state block exists and at least one of its two codes
    // is set.
    const isam::ErrorState* state = engine_binding::state_block();
    if (state && (state->uerr_cod != 0 || state->isam_err != 0)) {
        std::fprintf(stderr, "______________ ERROR at line %d_________________\n", line);
        std::fprintf(stderr, "uerr_cod: %d\n", state->uerr_cod);
        std::fprintf(stderr, "isam_err: %d\n", state->isam_err);
    }
    std::fprintf(stderr, "pfilnam: %s\n", set.path.c_str());
    std::fprintf(stderr, "dfilno: %d\n", set.data_file);
    std::fprintf(stderr, "dreclen: %d\n", set.record_length);
    std::fprintf(stderr, "dxtdsiz: %d\n", set.data_extension);
    std::fprintf(stderr, "dfilmod: %d\n", set.data_mode);
    std::fprintf(stderr, "dnumidx: %d\n", static_cast<int>(set.indexes.size()));
    std::fprintf(stderr, "ixtdsiz: %d\n", set.index_extension);
    std::fprintf(stderr, "ifilmod: %d\n", set.index_mode);
    std::fprintf(stderr, "rfstfld: %s\n", set.first_field.c_str());
    std::fprintf(stderr, "tfilno: %d\n", set.data_file);
    for (std::size_t i = 0; i < set.indexes.size(); ++i) {
        std::fprintf(
            stderr, "ix[%d]->ikeydup: %d\n", static_cast<int>(i), set.indexes[i].duplicates);
        std::fprintf(
            stderr, "ix[%d]->ikeylen: %d\n", static_cast<int>(i), set.indexes[i].key_length);
    }
    std::fprintf(stderr, "+++++++++++++++++++++++++++++++++++++++++++++\n\n");
}

bool same_location_name(std::string_view a, std::string_view b)
{
    // Folding maps one character to one character, so names of different length cannot match.
    // "C:\Data" and "c:/data" both fold to "c:/data".
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF, which a plain char can hold.
            return c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}
