/*
 * Builds the paths of the files that setup rows own, deletes those files with their row and swaps
 * in new ones. remove_row_files picks the path function by the row's class and goes on only with a
 * valid id. replace_with_fresh moves a finished file or folder onto its target and then flushes
 * the parent folder.
 */
#include "outside/kelsvr/server/row_files.h"

#include "platform/sys/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <system_error>

namespace kelsvr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view preference_row_prefix = "PREF_";

// Exactly one character must follow the prefix; remove_row_files takes it as the device class, so
// PREF_A gives A.
bool preference_row(std::string_view name)
{
    return name.size() == preference_row_prefix.size() + 1
        && name.starts_with(preference_row_prefix);
}

} // namespace

bool valid_store_id(std::string_view id, std::size_t room)
{
    // No dot or slash passes, so an id stays a single name inside its folder. The cast matters
    // because isalnum is undefined for negative char values.
    return !id.empty() && id.size() <= room && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '~' || c == '-' || c == '_';
    });
}

fs::path preference_file(const Host& host, char device_class, std::string_view id)
{
    return fs::path(host.settings.root) / "preferences" / std::string(1, device_class)
        / std::string(id);
}

fs::path lexicon_file(const Host& host, std::string_view id)
{
    return fs::path(host.settings.root) / "lexicons" / std::string(id);
}

fs::path training_file(const Host& host, std::string_view id)
{
    return fs::path(host.settings.root) / "trainings" / std::string(id);
}

fs::path template_folder(const fs::path& place, std::string_view id)
{
    return place / "templates" / std::string(id);
}

void remove_row_files(const Host& host, const abva_t& row)
{
    const std::string_view name = row.abva_class.view();
    const std::string_view id = row.abva_key.view();
    // Failures are ignored, and a missing file is none. The id check also refuses an empty id,
    // with which remove_all would take the whole templates folder.
    std::error_code ec;
    if (preference_row(name) && valid_store_id(id))
        fs::remove(preference_file(host, name.back(), id), ec);
    else if (name == lexicon_row && valid_store_id(id))
        fs::remove(lexicon_file(host, id), ec);
    else if (name == training_row && valid_store_id(id))
        fs::remove(training_file(host, id), ec);
    else if (name == template_row && valid_store_id(id, template_id_room))
        fs::remove_all(template_folder(host.settings.root, id), ec);
}

bool row_keeps_its_key(const abva_t& row)
{
    return row.abva_class.view() == lexicon_row || row.abva_class.view() == training_row;
}

namespace {

bool put_in_place(const fs::path& fresh, const fs::path& target)
{
    std::error_code ec;
    // A folder cannot be renamed over a non-empty one, so only a fresh folder with a taken target
    // needs the exchange. Links count as themselves here.
    const bool folder = fs::is_directory(fs::symlink_status(fresh, ec));
    const bool taken = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
    if (!folder || !taken) {
        // A file's rename replaces the old one at once.
        fs::rename(fresh, target, ec);
    } else if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
        == 0) {
        fs::remove_all(fresh, ec); // the old folder, under the fresh one's name now
        return true;
    } else {
        // Without an exchange the old folder steps aside until the fresh one has its name.
        const fs::path old = target.string() + ".old";
        fs::remove_all(old, ec);
        fs::rename(target, old, ec);
        if (!ec) {
            fs::rename(fresh, target, ec);
            if (ec) {
                // A separate code, so that ec keeps the first failure for the test below.
                std::error_code back;
                fs::rename(old, target, back);
            } else {
                fs::remove_all(old, ec);
                return true;
            }
        }
    }
    if (!ec)
        return true;
    fs::remove_all(fresh, ec);
    return false;
}

} // namespace

// A failed flush also gives false, though the target already holds the fresh content by then.
bool replace_with_fresh(const fs::path& fresh, const fs::path& target)
{
    // The new name reaches the disk with the folder that holds it, before the reply.
    return put_in_place(fresh, target) && sys::sync_folder(target.parent_path().string());
}

} // namespace kelsvr
