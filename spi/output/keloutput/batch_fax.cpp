/*
 * Faxes the selected pages of a page list to the phone ids that a rule finds for them. A first
 * pass walks the selection, filters each page, stamps the ids of its document into the page
 * element one at a time and adds each result to work list B. A second pass walks the sorted B run
 * by run, copies one id's pages into work list C and hands C to SpiFaxPageList, so the sort must
 * stand between the two passes. Both passes share one page buffer. An error or a cancel ends the
 * work at once, and faxes already handed over stay as they are.
 */
#include "spi/output/keloutput/batch_fax.h"

#include "spi/output/keloutput/device_options.h"
#include "spi/output/keloutput/fax_jobs.h"
#include "spi/output/keloutput/output_library.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/static_records.h"
#include "outside/kellist/fax_lists.h"
#include "outside/kellist/kellist.h"
#include "outside/kellist/progress.h"
#include "spi/list/list_walk.h"
#include "spi/output/phone_id_rule/phone_id_rule.h"

#include <cstring>
#include <set>
#include <span>
#include <vector>

namespace {

constexpr int batch_list_kind_error = 20;
constexpr int folder_links_table = 10045;
constexpr int document_link_key = 17;
constexpr const char* filling_text = "Filling in Phone IDs";

// The page element's folder id field: the first 15 bytes after its selection mark, a
// terminated text of at most 14 characters, and the folder sequence after it.
constexpr std::size_t phone_id_field = 15;

// Clears the whole field before copying, so no tail of a longer id stays behind: "AB" written over
// "ABCDEF" must not read back as "ABCDEF". The cut at 14 bytes leaves the last of the 15 as the
// terminator.
void set_phone_id(IPage& page, const std::string& id)
{
    std::memset(page.gap.data(), 0, page.gap.size()); // the id and a folder sequence of 0
    std::memcpy(page.gap.data(), id.data(), std::min(id.size(), batch_phone_id_limit));
}

std::string phone_id_of(const IPage& page)
{
    return std::string(page.gap.data(), ::strnlen(page.gap.data(), phone_id_field));
}

// The folder ids of the document's folder links, in key order.
std::vector<std::string> folder_ids_of(const std::string& docid, std::int16_t docseq)
{
    std::vector<std::string> ids;
    fdi_t link;
    link.fdi_docid = docid;
    link.fdi_docseq = docseq;
    for (int request = SvrRecFirst;; request = SvrRecNext) {
        if (api_send(keloutput_server(), request, {folder_links_table, &link, document_link_key, WireSlot()}) != 0)
            break;
        // Reading on by key can run past this document's last link into other rows, so the first
        // row with another id or sequence ends the walk.
        if (link.fdi_docid.view() != docid || link.fdi_docseq != docseq)
            break;
        ids.push_back(link.fdi_folid.str());
    }
    return ids;
}

// The two work lists, closed on every way out: B of this process, C on the server.
struct WorkLists {
    std::int16_t pages = -1; // B
    std::int16_t job = -1; // C
    ~WorkLists()
    {
        if (pages >= 0)
            SpiListClose(pages);
        if (job >= 0)
            SpiListClose(job);
    }
};

// The fax options' page filter for the length of one job.
class PageFilterOff {
public:
    // batch_fax_here has already filtered the pages, and SpiFaxPageList would filter them again by
    // the same option. The destructor puts the mode back on error returns too.
    PageFilterOff()
        : kept_(fax_opts().page_filter)
    {
        fax_opts().page_filter = 0;
    }
    ~PageFilterOff() { fax_opts().page_filter = kept_; }
    PageFilterOff(const PageFilterOff&) = delete;
    PageFilterOff& operator=(const PageFilterOff&) = delete;

private:
    int kept_;
};

} // namespace

ErrorWord batch_fax_here(const std::string& rule_text, const std::string& from, const std::string& subject,
    const std::string& message, const std::string& free_line, std::int16_t list)
{
    std::int32_t kind = 0;
    if (ErrorWord error = SpiListGetType(list, kind))
        return error;
    if (kind != LIST_PAGES)
        return kel_fail(batch_list_kind_error, "list kind " + std::to_string(kind));
    PhoneIdRule rule;
    if (ErrorWord error = PhoneIdRule::parse(rule_text, rule))
        return error;

    WorkLists work;
    // Work list B holds the phone ids in a field that never travels: it lives in this process.
    const char holding = SpiIsLocalList();
    // The old setting is put back before the result is looked at; a failed open would otherwise
    // return with the local setting still on.
    SpiSetLocalList(1);
    const ErrorWord opened = SpiListOpen(LIST_PAGES, work.pages, 0, 2, 0);
    SpiSetLocalList(holding);
    if (opened)
        return opened;
    // Work list C, which each fax job reads, is the server's.
    if (ErrorWord error = SpiListOpen(LIST_PAGES, work.job, 0, 0, 0))
        return error;

    int seen = 0;
    // Ids too long for the field would be cut and could merge with another id: their pages
    // are seen and skipped.
    std::set<std::string> too_long;
    IPage page;
    const std::span<std::byte> element(reinterpret_cast<std::byte*>(&page), sizeof page);
    for (std::int32_t position = 0;; ++position) {
        const ErrorWord walked = SpiListNextSelected(list, element, position);
        if (KelErrNo(walked) == ERR_END)
            break;
        if (walked)
            return walked;
        ++seen;
        const std::string docid = page.docid.str();
        const ErrorWord filtered = IuPageFilter(docid, page.docseq, page.page_type, fax_opts().page_filter);
        // ERR_END from the filter means that the page is left out; another error stops the batch.
        if (filtered && KelErrNo(filtered) != ERR_END)
            return filtered;
        if (!filtered) {
            const std::vector<std::string> folders
                = rule.uses_folders() ? folder_ids_of(docid, page.docseq) : std::vector<std::string>();
            // A page is added once for each id, so a document with two ids puts its page into two
            // groups.
            for (const std::string& id : split_phone_ids(rule.phone_ids(docid, folders))) {
                if (id.size() > batch_phone_id_limit) {
                    too_long.insert(id);
                    continue;
                }
                set_phone_id(page, id);
                if (ErrorWord error = SpiListAdd(work.pages, element))
                    return error;
            }
        }
        if (ErrorWord cancel = SpiCheckCancel(filling_text, 1))
            return cancel;
    }
    if (ErrorWord cancel = SpiCheckCancel("Sorting Phone IDs", 0))
        return cancel;
    if (ErrorWord error = SpiListSort(work.pages))
        return error;

    std::int32_t count = 0;
    if (ErrorWord error = SpiListCount(work.pages, count))
        return error;
    int faxed = 0;
    int phone_ids = 0;
    for (std::int32_t first = 0; first < count;) {
        // Reads the first element of a run; the inner loop starts on it without reading it again
        // and stops at the first other id. With ids A, A, B the first round takes positions 0 and
        // 1 and leaves first at 2, and the second takes position 2 and ends at the count of 3.
        if (ErrorWord error = SpiListGetPos(work.pages, first, element))
            return error;
        const std::string id = phone_id_of(page);
        ++phone_ids;
        IPhoneBook entry;
        entry.text1 = id;
        if (SpiGetPhone(entry) != 0) {
            // A failed lookup is treated as an entry without a phone number: the fresh entry's
            // empty text5 makes the loop below pass over the pages.
            entry = IPhoneBook {};
            entry.text1 = id;
        }
        if (ErrorWord error = SpiListClearAll(work.job))
            return error;
        int added = 0;
        std::int32_t next = first;
        for (; next < count; ++next) {
            if (next != first)
                if (ErrorWord error = SpiListGetPos(work.pages, next, element))
                    return error;
            if (phone_id_of(page) != id)
                break;
            // The loop still runs to the end of the run, since next has to reach the following id.
            if (entry.text5.empty())
                continue;
            if (ErrorWord error = SpiListAdd(work.job, element))
                return error;
            ++added;
        }
        first = next;
        std::string status;
        if (added > 0) {
            faxed += added;
            // The recipient's name goes along only with a sender, a subject or a message; a free
            // line alone does not bring it in.
            const bool cover = !from.empty() || !subject.empty() || !message.empty();
            {
                const PageFilterOff filtered_already;
                if (ErrorWord error = SpiFaxPageList(entry.text1.str(), entry.text5.str(), entry.text6.str(),
                        cover ? entry.text11.str() : std::string(), from, subject, message, free_line, work.job))
                    return error;
            }
            char line[64];
            std::snprintf(line, sizeof line, "Faxing %d pages to %s", added, id.c_str());
            status = line;
        } else {
            status = "Skipping " + id;
        }
        if (ErrorWord cancel = SpiCheckCancel(status, 1))
            return cancel;
    }
    // These ids were never added to B, so they are reported here. The set holds a repeated id
    // once, so it also counts once.
    for (const std::string& id : too_long) {
        ++phone_ids;
        if (ErrorWord cancel = SpiCheckCancel("Skipping " + id, 1))
            return cancel;
    }
    char closing[128];
    std::snprintf(closing, sizeof closing, "%d of %d pages sent to %d Phone IDs", faxed, seen, phone_ids);
    SpiShowStatus(closing);
    return 0;
}
