/*
 * Judges a table descriptor and a file path before either is used, answering with a message or an
 * empty optional. descriptor_fault walks the companion chain and puts each descriptor through the
 * column check, then the key check. The path side is separate: data_root_holding splits the
 * setting, resolves file and folder in the same way and compares them component by component.
 * Nothing is kept between calls, so a link changed on disk shows in the next answer.
 */
#include "dbs/table_checks.h"

#include "base/env_overlay.h"
#include "dbs/spi_error.h"
#include "platform/isam/definition.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* roots_setting = "DBSVR_DATA_ROOTS";

std::string table_label(const DT_TABLE& table)
{
    return "table " + table.name.str() + ": ";
}

std::optional<std::string> columns_fault(const DT_TABLE& table)
{
    long long total = 0;
    for (const DT_COLUMN& column : table.columns) {
        if (column.length < 0 || column.offset < 0
            || column.offset + column.length > static_cast<int>(table.record_size))
            return table_label(table) + "column " + column.name.str()
                + " lies outside the record of " + std::to_string(table.record_size) + " bytes";
        total += column.length;
    }
    // Two sizes are in play: each column must fit the record of record_size bytes, while the
    // lengths together must fit the stored record of total_length. Lengths 4, 9 and 11 need a
    // stored record of at least 24 bytes.
    if (total > table.total_length)
        return table_label(table) + "the columns take " + std::to_string(total)
            + " bytes of a stored record of " + std::to_string(table.total_length);
    return std::nullopt;
}

std::optional<std::string> keys_fault(const DT_TABLE& table)
{
    if (table.total_length < 0 || table.total_length > isam::max_record_length)
        return table_label(table) + "stored record length " + std::to_string(table.total_length);
    for (const DT_INDEX& index : table.indexes) {
        long long parts = 0;
        for (const DT_MEMBER& member : index.members) {
            if (member.offset < 0 || member.length <= 0
                || member.offset + member.length > table.total_length)
                return table_label(table) + "a key segment lies outside the stored record";
            if (member.column < 0
                || static_cast<std::size_t>(member.column) >= table.columns.size())
                return table_label(table) + "a key segment names column "
                    + std::to_string(member.column);
            parts += member.length;
        }
        // An index that allows duplicates also needs room for the position suffix. With a suffix
        // of 4 bytes, a 6-byte segment needs a key length of at least 10; a longer key length
        // passes, up to max_key_length.
        const int suffix = index.duplicates ? static_cast<int>(isam::position_suffix_length) : 0;
        if (index.key_length < 0 || index.key_length > static_cast<int>(isam::max_key_length)
            || parts + suffix > index.key_length)
            return table_label(table) + "key length " + std::to_string(index.key_length);
    }
    return std::nullopt;
}

// An empty result means that no absolute path could be formed, and data_root_holding takes it as
// no match. If links cannot be resolved, the absolute path is only normalised as text.
fs::path resolved(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        return {};
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// True when path lies below root, not at it.
bool strictly_inside(const fs::path& path, const fs::path& root)
{
    // Whole components are compared, so root "/data" does not hold "/data2/x.dat", as a plain
    // prefix test would claim. Empty components come from trailing separators and count for
    // nothing on either side.
    auto at = path.begin();
    for (const fs::path& part : root) {
        if (part.empty())
            continue;
        if (at == path.end() || *at != part)
            return false;
        ++at;
    }
    for (; at != path.end(); ++at) {
        if (!at->empty())
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> descriptor_fault(const DT_TABLE& table)
{
    // A chain that loops back ends at the first descriptor met twice.
    std::set<const DT_TABLE*> seen;
    for (const DT_TABLE* next = &table; next && seen.insert(next).second; next = next->companion) {
        if (auto fault = columns_fault(*next))
            return fault;
        if (auto fault = keys_fault(*next))
            return fault;
        // Only the columns of a caller-layout descriptor are checked here; its keys and its own
        // links are not followed.
        if (next->layout_base) {
            if (auto fault = columns_fault(*next->layout_base))
                return fault;
        }
    }
    return std::nullopt;
}

std::vector<std::string> data_roots()
{
    std::vector<std::string> roots;
    const std::string list = zun_getenv(roots_setting).value_or("");
    std::size_t start = 0;
    // For "a;;b" the ranges are 0-1, 2-2 and 3-4, giving "a" and "b"; start then becomes 5, past
    // the size of 4, and the loop ends.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
            roots.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return roots;
}

std::optional<std::string> data_root_holding(std::string_view path)
{
    // A NUL would end the name early in a C string call, so the file checked and the file opened
    // could differ.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    const fs::path file = resolved(fs::path(std::string(path)));
    // The first matching root in setting order wins, and it is returned as written there, not in
    // its resolved form.
    for (const std::string& root : data_roots()) {
        const fs::path folder = resolved(fs::path(root));
        if (!file.empty() && !folder.empty() && strictly_inside(file, folder))
            return root;
    }
    return std::nullopt;
}

ErrorWord check_table_path(std::string_view path, SourcePlace where)
{
    if (data_root_holding(path))
        return 0;
    return spi_fail_text(1, std::string(path) + " lies outside the data roots", 0, 0, where);
}
