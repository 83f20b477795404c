#include "outside/fax/fax_sweep.h"

#include "outside/fax/fax_jobs.h"

#include "base/log.h"
#include "platform/fax/inbound_queue.h"
#include "platform/fax/sent_log.h"

#include <set>

namespace faxdispatch {

namespace {

// A date as a number that sorts as the dates do: YYYYMMDD.
int sortable(KelDate date)
{
    return KelYear(date) * 10000 + KelMonthOfYear(date) * 100 + KelDayOfMonth(date);
}

// The same of a list line's "MM/DD/YYYY" (read by its digits: every line is looked at, so
// the full date reader would cost more than the rest of the purge); nullopt for any other form.
std::optional<int> sortable(std::string_view text)
{
    if (text.size() != 10 || text[2] != '/' || text[5] != '/')
        return std::nullopt;
    int number[3] = {0, 0, 0};
    const std::size_t starts[3] = {6, 0, 3};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int part = 0; part < 3; ++part)
        for (std::size_t at = starts[part]; at < starts[part] + lengths[part]; ++at) {
            if (text[at] < '0' || text[at] > '9')
                return std::nullopt;
            number[part] = number[part] * 10 + (text[at] - '0');
        }
    return number[0] * 10000 + number[1] * 100 + number[2];
}

struct Range {
    std::optional<int> from;
    std::optional<int> to;
};

bool matches(std::string_view id_text, std::string_view date_text, const SweepCommand& command, const Range& range)
{
    const auto id = fax::parse_job_id(id_text);
    if (!id || (command.request && *id != *command.request))
        return false;
    if (!range.from && !range.to)
        return true;
    const auto date = sortable(date_text);
    if (!date)
        return false;
    return (!range.from || *date >= *range.from) && (!range.to || *date <= *range.to);
}

} // namespace

int sweep(const fax::FaxFolder& folder, const SweepCommand& command)
{
    const char* area = command.inbound ? "inbound" : "outbound";
    const std::string list = command.inbound ? folder.inbound_file() : folder.sent_log();
    sys::NamedMutex guard = folder.mutex(command.inbound ? "faxinbox" : "faxoutbound");
    if (!fax::take(guard)) {
        zun_logerr("faxsweep: the %s faxes of %s are busy", area, folder.root().c_str());
        return exit_busy;
    }
    // The list is walked in place: a year of faxes is tens of thousands of lines.
    const auto text = fax::read_list(list);
    if (!text) {
        zun_logerrno("faxsweep: cannot read %s", list.c_str());
        return exit_unwritten;
    }
    Range range;
    if (command.from)
        range.from = sortable(*command.from);
    if (command.to)
        range.to = sortable(*command.to);
    std::set<int> purged;
    std::string kept;
    kept.reserve(text->size());
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string_view line = rest.substr(0, length);
        rest.remove_prefix(length);
        // Both lists hold the job id in field 0 and the date in field 1.
        const std::size_t first = line.find(':');
        const std::string_view id = line.substr(0, first);
        const std::string_view after = first == std::string_view::npos ? std::string_view() : line.substr(first + 1);
        const std::string_view date = after.substr(0, after.find(':'));
        if (matches(id, date, command, range)) {
            purged.insert(*fax::parse_job_id(id));
            if (!command.content)
                continue;
        }
        kept += line;
    }
    if (!command.content && kept.size() != text->size() && !fax::write_list(list, kept)) {
        zun_logerrno("faxsweep: cannot rewrite %s", list.c_str());
        return exit_unwritten;
    }
    const fax::JobFolders folders(folder, area);
    for (const int id : purged)
        if (!folders.remove(id))
            zun_logerrno("faxsweep: cannot remove %s/%d of %s", area, id, folder.root().c_str());
    return 0;
}

} // namespace faxdispatch
