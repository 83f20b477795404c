/*
 * Keeps a rolling year of monthly counts inside one text field of a record. Each call parses the
 * field, shifts the counts by the months between the stored date and today, adds the new mounts to
 * the first count and prints the field anew with today's month and year.
 */
#include "api/core/services/mount_count.h"

#include "api/core/services/dates.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int months_kept = 12;

} // namespace

std::string KelUpdateMountCount(std::span<char> record, int mounts)
{
    if (record.size() < mount_count_offset + mount_count_width)
        return {};
    const std::span<char> field = record.subspan(mount_count_offset, mount_count_width);
    // The copy ends at the first NUL or at the field's width, so sscanf gets terminated text even
    // from a full field.
    const std::string text(field.data(), ::strnlen(field.data(), field.size()));

    int month = 0;
    int year = 0;
    std::array<int, months_kept> counts {};
    // Numbers that cannot be read stay 0. A blank field thus gives month 0 of year 0, far enough
    // back for all counts to be cleared below.
    std::sscanf(text.c_str(), "%d/%d %d %d %d %d %d %d %d %d %d %d %d %d", &month, &year,
        &counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &counts[5], &counts[6],
        &counts[7], &counts[8], &counts[9], &counts[10], &counts[11]);

    const KelDate today = KelSysDate();
    const int this_month = KelMonthOfYear(today);
    const int this_year = KelYear(today);
    // Both dates become month numbers: 11/2023 is 24287 and 2/2024 is 24290, so 3 months have
    // passed, the counts move three places and the first three become 0.
    const long long elapsed = (static_cast<long long>(this_year) * 12 + this_month)
        - (static_cast<long long>(year) * 12 + month);
    if (elapsed >= 1 && elapsed <= 11) {
        const auto shift = static_cast<std::size_t>(elapsed);
        std::shift_right(counts.begin(), counts.end(), static_cast<std::ptrdiff_t>(shift));
        std::fill_n(counts.begin(), shift, 0);
    } else if (elapsed >= -10 && elapsed <= -1) {
        // With the clock two months back, the two newest counts drop out, the third becomes this
        // month's and the last two places become 0.
        const auto shift = static_cast<std::size_t>(-elapsed);
        std::shift_left(counts.begin(), counts.end(), static_cast<std::ptrdiff_t>(shift));
        std::fill(counts.end() - static_cast<std::ptrdiff_t>(shift), counts.end(), 0);
    } else if (elapsed != 0) {
        counts.fill(0);
    }
    // A stored count at the limit wraps as the counter always has, never traps.
    counts[0] = static_cast<int>(static_cast<unsigned>(counts[0]) + static_cast<unsigned>(mounts));

    char written[160];
    std::snprintf(written, sizeof written, "%d/%d %d %d %d %d %d %d %d %d %d %d %d %d", this_month,
        this_year, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6],
        counts[7], counts[8], counts[9], counts[10], counts[11]);
    // Cut to 69 characters so that the field keeps its closing NUL.
    const std::string result(written, std::min(std::strlen(written), mount_count_width - 1));
    std::fill(field.begin(), field.end(), '\0');
    std::copy(result.begin(), result.end(), field.begin());
    return result;
}
