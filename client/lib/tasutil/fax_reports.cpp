// The fax listings: the fax queue, the faxes received and the outbound fax history. Each
// walks every element of the caller's list together with its phone-book entry (a companion
// list the server fills by copying the jobs), whose name is shown in place of the number.
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_report_requests.h"
#include "client/lib/tasutil/text_reports.h"

#include <functional>

using namespace report_requests;

namespace {

constexpr const char* fax_reports_source = "faxrpt";

// Fields of a fax job element.
std::int16_t priority(const IFaxStatus& job) { return job.shorts[0]; }
std::int16_t pages(const IFaxStatus& job) { return job.shorts[1]; }
std::int16_t retries(const IFaxStatus& job) { return job.shorts[2]; }
std::int16_t minutes(const IFaxStatus& job) { return job.shorts[5]; }
// The amount is in hundredths, so 1250 prints as 12.50. It is summed as a whole number and divided
// by 100 only when printed, which keeps rounding out of the total.
std::int16_t charge(const IFaxStatus& job) { return job.shorts[6]; }

// The eight characters of MM/DD/YY exactly fill the date column, which the line formats cut with
// %-8.8s; a longer pattern would lose its end there.
std::string short_date(const IFaxStatus& job)
{
    return KelDateToStr(job.long2, "MM/DD/YY");
}

std::string short_time(const IFaxStatus& job)
{
    return KelTimeToStr(job.long3, "HH:MM");
}

// The phone-book name when the entry has one, else the job's number, else its phone id.
std::string phone_shown(const IFaxStatus& job, const IPhoneBook& entry)
{
    if (!entry.text11.view().empty())
        return entry.text11.str();
    if (!job.text3.view().empty())
        return job.text3.str();
    // Returned even when empty, in which case the phone column is simply blank.
    return job.text2.str();
}

// The device the listings are about: the connection's current fax device.
std::string fax_subject()
{
    std::string device;
    // A failed request gives an empty subject instead of an error, so a listing is still produced
    // when no device can be named.
    if (api_send(KelGetServerKel(), SvrGetDevice, {'F', &device}) != 0)
        return {};
    return device;
}

// What one job adds to a listing: its finished text, and the numbers the loop sums for the totals.
// Listings without a charge column pass 0, and their totals ignore the third argument.
struct FaxLine {
    std::string text;
    int pages = 0;
    int charge = 0;
};

using LineOf = std::function<FaxLine(const IFaxStatus&, const IPhoneBook&)>;

// Column where a field ends in a line laid out by the format's widths (1-based).
std::string under(int end_column, std::string_view mark)
{
    // Pads on the left so that the mark's last character falls in end_column: under(36, "----") is
    // 32 blanks and 4 dashes. The mark must not be longer than end_column, because the subtraction
    // is unsigned and would wrap to a huge count.
    return std::string(static_cast<std::size_t>(end_column) - mark.size(), ' ') + std::string(mark);
}

// Shared body of the three listings. They differ only in title, headings, how a job becomes a line
// (line_of) and how the sums become closing lines (totals_of). The caller passes its own __LINE__,
// which goes on to report.open.
ErrorWord fax_listing(std::int16_t list, std::string* path, const char* title, std::string headings, int line_number,
    const LineOf& line_of, const std::function<std::vector<std::string>(int count, int pages, int charge)>& totals_of)
{
    TextReportLayout report(fax_reports_source, title);
    if (ErrorWord error = report.open(path, line_number))
        return error;
    report.set_subject(fax_subject());
    report.set_headings({std::move(headings)});

    std::int16_t companion = -1;
    // From here on the companion list is open on the server, so each later way out calls
    // close_companion first.
    if (ErrorWord error = api_send(KelGetServerKel(), SvrListOpen, {LIST_PHONE_BOOK, &companion, 0, -1, 0})) {
        report.close();
        return error;
    }
    const auto close_companion = [&] { api_send(KelGetServerKel(), SvrListClose, {companion}); };
    std::int32_t count = 0;
    // The order matters: all jobs are selected before the copy, and the first error skips the
    // remaining requests, so one check below handles all three.
    ErrorWord error = api_send(KelGetServerKel(), SvrListSelectAll, {list});
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrListCopy, {list, companion});
    if (error == 0)
        error = api_send(KelGetServerKel(), SvrListCount, {list, &count});
    if (error) {
        close_companion();
        report.close();
        return error;
    }

    report.header();
    int lines = 0, total_pages = 0, total_charge = 0;
    // Job and phone-book entry are paired by position alone, so both lists must keep the same
    // order while the loop runs. If either read fails, the loop ends and the report is finished
    // with the lines printed so far.
    for (std::int32_t i = 0; i < count; ++i) {
        IFaxStatus job;
        IPhoneBook entry;
        if (api_send(KelGetServerKel(), SvrListGetPos, {list, i, &job}) != 0
            || api_send(KelGetServerKel(), SvrListGetPos, {companion, i, &entry}) != 0)
            break;
        const FaxLine line = line_of(job, entry);
        report.line(line.text);
        // Counted apart from count, so that the totals describe the lines really printed when the
        // loop ends early.
        ++lines;
        total_pages += line.pages;
        total_charge += line.charge;
        if (ErrorWord stop = report.check_cancel()) {
            close_companion();
            return stop;
        }
    }
    close_companion();
    // Totals are printed only for two or more lines; for a single fax they would just repeat its
    // own figures.
    return report.finish(lines > 1 ? totals_of(lines, total_pages, total_charge) : std::vector<std::string> {});
}

// Words for the ch1 letter of a queued job. The longest, such as "Modem Error", have 11 characters
// and just fit the %-11.11s status column; a longer word would be cut.
const char* queue_status(char letter)
{
    switch (letter) {
    case 'M':
        return "Submitted";
    case 'R':
        return "Ready";
    case 'T':
        return "Sending";
    case 'S':
        return "Suspended";
    case 'W':
        return "Waiting";
    case 'C':
        return "No Carrier";
    case 'E':
        return "Modem Error";
    case 'D':
        return "No Dialtone";
    case 'A':
        return "No Answer";
    case 'F':
        return "Failed";
    default:
        return "???";
    }
}

std::string send_time(const IFaxStatus& job)
{
    const std::string stored = job.text5.str();
    // A text starting with a digit is taken as hours and minutes without a separator: "0930"
    // becomes "09:30". Other texts are shown as stored. The size test keeps the pointer within the
    // string when only one character is stored.
    if (!stored.empty() && stored[0] >= '0' && stored[0] <= '9')
        return report_line("%.2s:%.2s", stored.c_str(), stored.size() > 2 ? stored.c_str() + 2 : "");
    return stored;
}

// Where the pages column of each listing ends, by its line format.
constexpr int queue_pages_end = 36;
constexpr int received_pages_end = 28;
// Sum of the widths in the line format up to the pages: 8+2+5+2+8+3+2 = 30. Changing that format
// means changing this number too, or the totals no longer stand under their column.
constexpr int sent_pages_end = 30;
// The rest of the line up to the charge adds 4+1+5+2+3+6 = 21 columns to the 30.
constexpr int sent_charge_end = 51;

} // namespace

ErrorWord IuFaxQueueList(std::int16_t list, std::string* path)
{
    return fax_listing(list, path, "Current Fax Queue Listing",
        report_line("%-8.8s %-5.5s %-8.8s %8s %3s %-11.11s %7s %-5.5s %-17.17s", "  Date", "Time", "User",
            "Priority", "Pgs", "Status", "Retries", "Send", "Phone ID/Number"),
        __LINE__,
        [](const IFaxStatus& job, const IPhoneBook& entry) {
            return FaxLine {report_line("%-8.8s %-5.5s %-8.8s %4d      %2d %-11.11s %5d   %-5.5s %-17.17s",
                                short_date(job).c_str(), short_time(job).c_str(), job.text1.str().c_str(), priority(job),
                                pages(job), queue_status(job.ch1), retries(job), send_time(job).c_str(),
                                phone_shown(job, entry).c_str()),
                pages(job), 0};
        },
        [](int count, int total_pages, int) {
            const std::string head = report_line("%-8d %-5.5s", count, "Total");
            // The head is 14 characters wide (8+1+5), so the page total is right-aligned in the
            // remaining 22 and ends in column 36, under the dashes.
            return std::vector<std::string> {under(queue_pages_end, "----"),
                head + report_line("%*d", queue_pages_end - static_cast<int>(head.size()), total_pages)};
        });
}

ErrorWord IuFaxReceivedList(std::int16_t list, std::string* path)
{
    return fax_listing(list, path, "Faxes Received Listing",
        report_line("%-8.8s  %-5.5s  %-6.6s  %3s  %6s  %-30.30s", "  Date", "Time", "Status", "Pgs", "Purged",
            "Phone ID/Number"),
        __LINE__,
        [](const IFaxStatus& job, const IPhoneBook& entry) {
            const char* status = job.ch1 == 'O' ? "OK" : job.ch1 == 'F' ? "Fail" : "???";
            // The Purged column is the reverse of ch2: a 'Y' there prints N, and any other value
            // prints Y.
            return FaxLine {report_line("%-8.8s  %-5.5s   %-5.5s   %2d    %c     %-30.30s", short_date(job).c_str(),
                                short_time(job).c_str(), status, pages(job), job.ch2 == 'Y' ? 'N' : 'Y',
                                phone_shown(job, entry).c_str()),
                pages(job), 0};
        },
        [](int count, int total_pages, int) {
            const std::string head = report_line("%-8d  %-5.5s", count, "Total");
            return std::vector<std::string> {under(received_pages_end, "----"),
                head + report_line("%*d", received_pages_end - static_cast<int>(head.size()), total_pages)};
        });
}

ErrorWord IuFaxSentList(std::int16_t list, std::string* path)
{
    return fax_listing(list, path, "Outbound Fax History Log",
        report_line("%-8.8s  %-5.5s  %-8.8s  %3s  %6s  %3s  %6s  %-27.27s", "  Date", "Time", "User", "Pgs", "Purged",
            "Min", "Charge", "Phone ID/Number"),
        __LINE__,
        [](const IFaxStatus& job, const IPhoneBook& entry) {
            return FaxLine {report_line("%-8.8s  %-5.5s  %-8.8s   %2d    %c     %2d   %6.2lf  %-27.27s",
                                short_date(job).c_str(), short_time(job).c_str(), job.text1.str().c_str(), pages(job),
                                job.ch2 == 'Y' ? 'N' : 'Y', minutes(job), charge(job) / 100.0,
                                phone_shown(job, entry).c_str()),
                pages(job), charge(job)};
        },
        [](int count, int total_pages, int total_charge) {
            std::string marks = under(sent_pages_end, "----");
            // The second mark is placed relative to the end of the first: 13 blanks and 8 dashes
            // after column 30 end in column 51. The sums below are built in the same two steps.
            marks += under(sent_charge_end - sent_pages_end, "--------");
            std::string sums = report_line("%-8d  %-5.5s", count, "Total");
            sums += report_line("%*d", sent_pages_end - static_cast<int>(sums.size()), total_pages);
            sums += report_line("%*.2lf", sent_charge_end - sent_pages_end, total_charge / 100.0);
            return std::vector<std::string> {marks, sums};
        });
}
