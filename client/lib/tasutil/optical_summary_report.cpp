// The initialized optical summary: every created volume with its image count, space left
// and archive and duplicate dates, then every mounted volume with its location and its
// mounts in each of the last twelve months.
#include "api/core/services/mount_count.h"
#include "client/lib/tasutil/key_texts.h"
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_report_requests.h"
#include "client/lib/tasutil/text_reports.h"
#include "client/lib/tasutil/volumes.h"


#include <array>
#include <sstream>

using namespace report_requests;

namespace {

constexpr const char* optical_summary_report_source = "initrpt";
constexpr int page_width = 132;
constexpr int end_columns = 76;
constexpr int setup_rows_by_key = 10001;
constexpr int setup_name_bytes = 11;
constexpr int months = 12;

std::string short_date_or_never(KelDate date)
{
    return date == 0 ? std::string("NEVER") : KelDateToStr(date, "MM/DD/YY");
}

// The labels of the last twelve months, oldest first, ending with the current month.
std::string month_labels()
{
    const KelDate today = KelSysDate();
    int month = KelMonthOfYear(today);
    int year = KelYear(today);
    std::string labels;
    // From the month after the current one, a year ago.
    month += 1;
    year -= 1;
    for (int i = 0; i < months; ++i, ++month) {
        if (month > 12) {
            month = 1;
            ++year;
        }
        labels += " " + KelDateToStr(KelStrToDate(report_line("%02d/01/%04d", month, year), "MM/DD/YYYY"), "MMMYY");
    }
    return labels;
}

// The twelve counts of a mount counter field, most recent first; missing counts are 0.
std::array<int, months> mount_counts(std::string_view field)
{
    std::array<int, months> counts {};
    std::istringstream in {std::string(field)};
    std::string when;
    in >> when; // month and year of the last update
    for (int& count : counts)
        if (!(in >> count)) {
            count = 0;
            break;
        }
    return counts;
}

template <class Each> void each_setup_row(std::string_view name, Each&& each)
{
    abva_t row;
    row.abva_class = name;
    for (ErrorWord error = walk_first(setup_rows_by_key, row, setup_name_bytes, nullptr); error == 0;
         error = walk_next(setup_rows_by_key, row, setup_name_bytes, nullptr)) {
        if (row.abva_class.view() != name)
            break;
        if (!each(row))
            return;
    }
}

} // namespace

ErrorWord IuInitializedOpticalSummary(std::string* path)
{
    TextReportLayout report(optical_summary_report_source, "Initialized Optical Summary List", page_width);
    if (ErrorWord error = report.open(path, __LINE__))
        return error;
    report.set_subject({});

    report.set_headings({report_line("%79s", "--- VOLUME INFORMATION ---"),
        report_line("%-14.14s  %8.8s  %-10.10s  %-8s  %-10s  %-60.60s", "Volume Name", "Images", "Space Left",
            "Archived", "Duplicated", "Volume Description")});
    report.header();
    ErrorWord stop = 0;
    each_setup_row("CREATEDVOL", [&](const abva_t& row) {
        if ((stop = report.check_cancel()) != 0)
            return false;
        VolumeInfo info;
        IuGetVolInfo(row, info);
        report.group({report_line("%-14.14s  %8ld  %10ld  %-8s   %-8s   %-60.60s", info.name.c_str(),
                          static_cast<long>(info.images), static_cast<long>(info.space_left),
                          short_date_or_never(info.archived).c_str(), short_date_or_never(info.duplicated).c_str(),
                          info.description.c_str()),
            ""});
        return true;
    });
    if (stop)
        return stop;

    report.set_headings({report_line("%75s", "--- MEDIA USAGE ---"),
        report_line("%-13.13s  %-17.17s ", "Volume Name", "Location") + month_labels()});
    report.header();
    each_setup_row("MOUNTEDVOL", [&](abva_t& row) {
        if ((stop = report.check_cancel()) != 0)
            return false;
        abva_t updated = row;
        KelUpdateMountCount(std::span<char>(reinterpret_cast<char*>(&updated), sizeof updated), 0);
        const std::array<int, months> counts = mount_counts(updated.abva_value2.view());
        std::string text = report_line("%-13.13s  %-17.17s ", row.abva_key.str().c_str(),
            IuResToStr('O', row.abva_value.str().c_str()).c_str());
        for (int i = months - 1; i >= 0; --i)
            text += report_line(" %5d", counts[static_cast<std::size_t>(i)]);
        report.line(text);
        return true;
    });
    if (stop)
        return stop;
    return report.finish({}, end_columns);
}
