/*
 * Works out the current and next archive volume names from rows on the server, and checks and
 * takes apart volume names and records. The current image name joins a prefix from the cabinet's
 * VOLUME/DEFAULT row to a part from the CURVOL row for that prefix, and both rows are added when
 * missing; the index name uses a fixed prefix and needs only the CURVOL row. Either name is handed
 * out only if a CREATEDVOL row exists for it. The validity checks and the word splitter work on
 * text alone and send no requests.
 */
#include "client/lib/tasutil/volumes.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "base/formatter.h"
#include "client/lib/tasutil/login_state.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

constexpr std::size_t field_limit = 14;
constexpr std::string_view index_prefix = "CABARCH";
constexpr std::string_view duplicate_mark = "(dup)";

constexpr std::size_t image_prefix_limit = 11;
constexpr std::size_t next_prefix_limit = 9;
constexpr std::size_t index_part_limit = 6;
constexpr const char* first_part = "001A";

// The cabinet's key and value rows and the host's setup rows: read by key, added to data.
constexpr int cabinet_rows_data = 10034;
constexpr int cabinet_rows_by_key = 10035;
constexpr int setup_rows_data = 10000;
constexpr int setup_rows_by_key = 10001;
constexpr int not_found = 105;

// Tells an absent row, which callers replace with a default, from a failed request, which they
// return.
bool missing(ErrorWord error)
{
    return KelErrNo(error) == not_found;
}

abv_t default_volume_key()
{
    abv_t row;
    row.abv_class = "VOLUME";
    row.abv_key = "DEFAULT";
    return row;
}

// The cabinet's VOLUME/DEFAULT row.
ErrorWord read_default_volume(abv_t& row)
{
    row = default_volume_key();
    return api_send(KelGetServerKel(), SvrRecRead, {cabinet_rows_by_key, &row, WireSlot()});
}

abva_t setup_row(std::string_view name, std::string_view key)
{
    abva_t row;
    row.abva_class = name;
    row.abva_key = key;
    return row;
}

// The current part of the prefix, its CURVOL row made with the first part when missing.
ErrorWord current_part(std::string_view prefix, std::string& part)
{
    abva_t row = setup_row("CURVOL", prefix);
    ErrorWord error = api_send(KelGetServerKel(), SvrRecRead, {setup_rows_by_key, &row, WireSlot()});
    if (error != 0 && !missing(error))
        return error;
    if (error != 0) {
        // Built afresh so that nothing left by the failed read goes into the added row.
        row = setup_row("CURVOL", prefix);
        row.abva_value = first_part;
        if (ErrorWord added
            = api_send(KelGetServerKel(), SvrRecAdd, {setup_rows_data, &row, WireSlot()}))
            return added;
    }
    part = row.abva_value.str();
    return 0;
}

// NEVER becomes 0, the value VolumeInfo uses for a date that never came.
KelDate date_field(const std::string& text)
{
    return text == "NEVER" ? 0 : KelStrToDate(text);
}

} // namespace

ErrorWord IuCurrentImageVol(std::string& name)
{
    name.clear();
    abv_t volume;
    ErrorWord error = read_default_volume(volume);
    if (error != 0 && !missing(error))
        return error;
    if (error != 0) {
        volume = default_volume_key();
        volume.abv_value = IuGetCabName();
        if (ErrorWord added
            = api_send(KelGetServerKel(), SvrRecAdd, {cabinet_rows_data, &volume, WireSlot()}))
            return added;
    }
    const std::string prefix = volume.abv_value.str().substr(0, image_prefix_limit);
    std::string part;
    if (ErrorWord failed = current_part(prefix, part))
        return failed;
    // PAYROLL leaves 14 - 7 - 1 = 6 characters, enough for 001A. The comparison keeps the unsigned
    // subtraction from wrapping should the prefix limit be raised.
    const std::size_t room = field_limit > prefix.size() + 1 ? field_limit - prefix.size() - 1 : 0;
    name = prefix + "-" + part.substr(0, room);
    // A volume not yet created is no error: the answer is still 0, so callers must test the name
    // for empty as well.
    if (!IuCreatedVol(name.c_str()))
        name.clear();
    return 0;
}

ErrorWord IuCurrentIndexVol(std::string& name)
{
    name.clear();
    std::string part;
    if (ErrorWord failed = current_part(index_prefix, part))
        return failed;
    // 7 characters, the dash and at most 6 of the part make exactly the 14 allowed.
    name = std::string(index_prefix) + "-" + part.substr(0, index_part_limit);
    if (!IuCreatedVol(name.c_str()))
        name.clear();
    return 0;
}

ErrorWord IuNextImageVol(std::string& prefix)
{
    prefix.clear();
    abv_t volume;
    const ErrorWord error = read_default_volume(volume);
    if (error != 0 && !missing(error))
        return error;
    const std::string value = error == 0 ? volume.abv_value.str() : IuGetCabName();
    // Cutting to 9 leaves room for a dash and a four-character part within 14.
    prefix = value.substr(0, next_prefix_limit);
    return 0;
}

ErrorWord IuNextIndexVol(std::string& prefix)
{
    prefix = index_prefix;
    return 0;
}

int IuCreatedVol(const char* name)
{
    if (!name || std::string_view(name).size() < 4)
        return 0;
    abva_t row = setup_row("CREATEDVOL", name);
    // Any failed request also counts as not created, not just a missing row.
    return api_send(KelGetServerKel(), SvrRecRead, {setup_rows_by_key, &row, WireSlot()}) == 0 ? 1 : 0;
}

int IuGetVolInfo(const abva_t& record, VolumeInfo& info)
{
    info = VolumeInfo {};
    info.name = record.abva_key.str().substr(0, field_limit);
    info.description = record.abva_value.str();
    int first = 0;
    int second = 0;
    std::string archived;
    std::string duplicated;
    const std::string values = record.abva_value2.str();
    // The number of fields read decides their meaning: "3400" sets only the space left, while "12
    // 3400 NEVER NEVER" gives 12 images, 3400 left and both dates 0. Fields that are absent keep
    // their zero defaults.
    const int fields = zun_sscanf(values.c_str(), "%ld %ld %s %s", &first, &second, &archived, &duplicated);
    if (fields == 1) {
        info.space_left = first;
    } else if (fields >= 2) {
        info.images = first;
        info.space_left = second;
    }
    if (fields >= 3)
        info.archived = date_field(archived);
    if (fields >= 4)
        info.duplicated = date_field(duplicated);
    return 0;
}

// Both outputs are cleared first and filled as soon as the dash is found, so they can hold text
// even when the answer is 0; callers must go by the answer.
int IuValidVol(const char* name, std::string* prefix, std::string* part)
{
    if (prefix)
        prefix->clear();
    if (part)
        part->clear();
    const std::string_view text = name ? name : "";
    if (text.size() <= 3)
        return 0;
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash >= 15)
        return 0;
    const std::string_view before = text.substr(0, std::min(dash, field_limit));
    // Only the first 15 characters of the name count. For PAYROLL-012B the dash is at 7, so the
    // rest starts at 8 and is 12 - 8 = 4 long. Both bounds are capped at 15, so the length cannot
    // go below zero.
    const std::string_view rest = text.substr(dash + 1, std::min(text.size(), std::size_t {15}) - std::min(dash + 1, std::size_t {15}));
    if (prefix)
        *prefix = before;
    if (part)
        *part = rest.substr(0, field_limit);
    if (rest.empty())
        return 0;
    // Whatever follows COPY is accepted unchecked.
    if (rest.substr(0, 4) == "COPY")
        return 1;
    // The range stops before the side letter; rest is known not to be empty here, so end() - 1 and
    // back() are valid.
    const bool digits = std::all_of(rest.begin(), rest.end() - 1, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    return digits && (rest.back() == 'A' || rest.back() == 'B') ? 1 : 0;
}

int IuValidImageVol(const char* name, std::string* prefix, std::string* part)
{
    std::string own_prefix;
    // The comparison needs the prefix even when the caller does not want it, and it must come
    // after IuValidVol, which fills it.
    std::string& p = prefix ? *prefix : own_prefix;
    return IuValidVol(name, &p, part) && p != index_prefix ? 1 : 0;
}

int IuValidIndexVol(const char* name, std::string* prefix, std::string* part)
{
    std::string own_prefix;
    std::string& p = prefix ? *prefix : own_prefix;
    return IuValidVol(name, &p, part) && p == index_prefix ? 1 : 0;
}

int IuValidVolPrefix(const char* prefix)
{
    const std::string_view text = prefix ? prefix : "";
    // A dash is refused, which matters because IuValidVol splits a name at its first dash. The
    // cast keeps isalnum defined for negative char values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }) ? 1 : 0;
}

// Meant to be called repeatedly on the same text: "VOL1(dup) VOL2" gives VOL1 with duplicate 1 and
// leaves "VOL2", the next call gives VOL2 with duplicate 0, and the one after gives nullopt.
std::optional<std::string> IuVolBrk(std::string& text, int& duplicate)
{
    duplicate = 0;
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        text.clear();
        return std::nullopt;
    }
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    std::string word = text.substr(start, end - start);
    // Removes the word and one separator; further blanks are skipped by the next call.
    text.erase(0, end == text.size() ? end : end + 1);
    // A word that is only the mark comes back as an empty string with duplicate 1, which is not
    // the same as nullopt.
    if (word.size() >= duplicate_mark.size() && word.ends_with(duplicate_mark)) {
        word.erase(word.size() - duplicate_mark.size());
        duplicate = 1;
    }
    return word;
}
