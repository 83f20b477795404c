// Document search and page hits, the audit trail of documents, and duplex binding.
//
// Search criteria (folder id, document id, folder, document and page descriptions, page
// contents) are ANDed from folder to document to page. A text is data, never a pattern or a
// path: empty means any; "*" all (the level is searched, anything matches); "{x}" exactly x;
// for ids "x.n" the id x with sequence n; "^x" begins with x; anything else is found
// anywhere in the field. The folder id and folder description may hold alternatives joined
// by " OR ", which match when any of them does. Case is ignored unless the user's search
// option "Case Sensitive" is on. Dates are inclusive; 0 leaves a side open. A level whose criteria
// are all empty does not restrict: documents in no folder are found when no folder criterion is
// given, and documents without pages when no page criterion is. Within the last result, the
// documents are those of the document list, and the folders and pages of a searched level those of
// its list.
//
// Duplex binding, on two page records (previous, current), by the side bits of the
// compression byte (0x10 front, 0x20 back); a back belongs to the front of the same document
// whose page number is one lower:
//   23 holds when the previous page is a front whose back is not the current page (or there
//      is no current page); the previous-page record becomes a filler for the missing back.
//   24 holds when the current page is a back whose front is not the previous page (or there
//      is no previous page); the previous-page record becomes a filler for the missing front.
//   22 fails when the current page repeats the previous one (document, page and side); a
//      repeated page is never taken for a missing side by 23 or 24.
// A filler is a page record of type letter 'B' with the missing side's bit, which prints as
// a blank side; nothing is stored.

#include "api/core/requests/request_catalogue.h"
#include "api/core/services/dates.h"
#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/table_numbers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

constexpr char front_side = 0x10;
constexpr char back_side = 0x20;
constexpr char side_bits = 0x30;
constexpr char filler_type = 'B';

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One criterion over one text field.
class Criterion {
public:
    Criterion(std::string text, bool with_case, bool is_id)
        : with_case_(with_case)
    {
        if (text.empty() || text == "*") {
            active_ = !text.empty();
            return;
        }
        active_ = true;
        any_ = false;
        if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
            how_ = How::exact;
            text = text.substr(1, text.size() - 2);
        } else if (text.front() == '^') {
            how_ = How::start;
            text = text.substr(1);
        } else if (is_id) {
            const std::size_t dot = text.rfind('.');
            if (dot != std::string::npos && dot + 1 < text.size()
                && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(dot + 1), text.end(),
                    [](unsigned char c) { return std::isdigit(c); })) {
                how_ = How::id_and_sequence;
                sequence_ = std::atoi(text.c_str() + dot + 1);
                text.resize(dot);
            }
        }
        text_ = with_case_ ? text : lowered(text);
    }

    // A criterion that is not empty ("*" included) makes its level searched.
    bool active() const { return active_; }

    bool matches(std::string_view field, int sequence = 0) const
    {
        if (any_)
            return true;
        const std::string value = with_case_ ? std::string(field) : lowered(field);
        switch (how_) {
        case How::exact:
            return value == text_;
        case How::id_and_sequence:
            return value == text_ && sequence == sequence_;
        case How::start:
            return value.starts_with(text_);
        default:
            return value.find(text_) != std::string::npos;
        }
    }

    // Every occurrence of the text in a field: (first byte, last byte).
    std::vector<std::pair<std::size_t, std::size_t>> occurrences(std::string_view field) const
    {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        if (any_ || text_.empty())
            return found;
        const std::string value = with_case_ ? std::string(field) : lowered(field);
        for (std::size_t at = value.find(text_); at != std::string::npos;
             at = value.find(text_, at + 1))
            found.emplace_back(at, at + text_.size() - 1);
        return found;
    }

private:
    enum class How { contains, exact, id_and_sequence, start };
    bool with_case_ = false;
    bool active_ = false;
    bool any_ = true;
    How how_ = How::contains;
    std::string text_;
    int sequence_ = 0;
};

// A criterion of alternatives joined by " OR ": it matches when any of them does, each read
// as a criterion of its own; empty alternatives are dropped, and a text without " OR " is
// one criterion.
class AnyOf {
public:
    AnyOf(const std::string& text, bool with_case, bool is_id)
    {
        constexpr std::string_view separator = " OR ";
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = text.find(separator, from);
            std::string part
                = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
            if (!part.empty() || (at == std::string::npos && from == 0))
                alternatives_.emplace_back(std::move(part), with_case, is_id);
            if (at == std::string::npos)
                break;
            from = at + separator.size();
        }
    }

    bool active() const
    {
        return std::any_of(alternatives_.begin(), alternatives_.end(),
            [](const Criterion& each) { return each.active(); });
    }

    bool matches(std::string_view field, int sequence = 0) const
    {
        if (!active())
            return true;
        return std::any_of(alternatives_.begin(), alternatives_.end(),
            [&](const Criterion& each) { return each.active() && each.matches(field, sequence); });
    }

private:
    std::vector<Criterion> alternatives_;
};

bool within(std::int32_t value, std::int32_t from, std::int32_t to)
{
    return (from <= 0 || value >= from) && (to <= 0 || value <= to);
}

std::string file_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string document_key(std::string_view id, int sequence)
{
    return std::string(id) + '\0' + std::to_string(sequence);
}

std::optional<bool> switch_option(RequestContext& call, std::string_view name)
{
    const auto device = call.session.devices.find('I');
    const std::optional<std::string> value = call.host.options.value(call.session.user, 'I',
        device == call.session.devices.end() ? std::string() : device->second, name);
    if (!value)
        return std::nullopt;
    return !value->empty();
}

long number_option(RequestContext& call, std::string_view name)
{
    const auto device = call.session.devices.find('I');
    const std::optional<std::string> value = call.host.options.value(call.session.user, 'I',
        device == call.session.devices.end() ? std::string() : device->second, name);
    return value ? std::strtol(value->c_str(), nullptr, 10) : 0;
}

bool same_document(const image_t& a, const image_t& b)
{
    return a.image_docid.view() == b.image_docid.view() && a.image_docseq == b.image_docseq;
}

image_t filler(const image_t& of, std::int16_t page, char side)
{
    image_t record;
    record.image_docid = of.image_docid.view();
    record.image_docseq = of.image_docseq;
    record.image_page = page;
    record.image_type = filler_type;
    record.image_comp = side;
    return record;
}

class SearchHandlers {
public:
    explicit SearchHandlers(ListService& lists)
        : l_(lists)
        , r_(lists.records)
    {
    }

    // SvrDocumentSearch: last-result flag, folder id, document id, folder, document and page
    // descriptions, page contents, folder dates from/to, document dates from/to, folder,
    // document and page list ids (-1: not wanted).
    ErrorWord search(RequestContext& call)
    {
        const bool with_case = switch_option(call, "Case Sensitive").value_or(false);
        auto text = [&](std::size_t n) {
            const std::string* value = call.request.text(n);
            return value ? *value : std::string();
        };
        const AnyOf folder_id(text(1), with_case, true);
        const Criterion document_id(text(2), with_case, true);
        const AnyOf folder_text(text(3), with_case, false);
        const Criterion document_text(text(4), with_case, false);
        const Criterion page_text(text(5), with_case, false);
        const Criterion contents(text(6), with_case, false);
        const std::int32_t folder_from = call.request.word(7), folder_to = call.request.word(8);
        const std::int32_t document_from = call.request.word(9);
        const std::int32_t document_to = call.request.word(10);
        const bool within_last = call.request.word(0) != 0;

        ServerList* lists[3] = {nullptr, nullptr, nullptr};
        for (std::size_t i = 0; i < 3; ++i) {
            if (call.request.word(11 + i) < 0)
                continue;
            lists[i] = l_.list_of(call, 11 + i);
            if (!lists[i])
                return error_word(ERR_OUT_OF_STEP);
        }
        if ((lists[0] && lists[0]->list_type != LIST_FOLDERS)
            || (lists[1] && lists[1]->list_type != LIST_DOCUMENTS)
            || (lists[2] && lists[2]->list_type != LIST_PAGES)) {
            call.reply.text = "The search fills folder, document and page lists";
            return error_word(ERR_OUT_OF_STEP);
        }
        const tables::Scope scope = l_.walk_scope(call);
        if (scope.cabinet < 0) {
            call.reply.text = "No cabinet is open";
            return error_word(ERR_NOT_FOUND);
        }
        call.session.content_term = text(6) == "*" ? std::string() : text(6);
        call.session.content_case = with_case;

        // Within the last result: the lists' current elements are the candidates.
        std::optional<std::set<std::string>> last_folders, last_documents, last_pages;
        if (within_last) {
            if (lists[0]) {
                last_folders.emplace();
                for (const auto& e : lists[0]->elements)
                    if (const auto* f = std::get_if<IFolder>(&e))
                        last_folders->insert(document_key(f->folid.view(), f->folseq));
            }
            if (lists[1]) {
                last_documents.emplace();
                for (const auto& e : lists[1]->elements)
                    if (const auto* d = std::get_if<IDocument>(&e))
                        last_documents->insert(document_key(d->docid.view(), d->docseq));
            }
            if (lists[2]) {
                last_pages.emplace();
                for (const auto& e : lists[2]->elements)
                    if (const auto* p = std::get_if<IPage>(&e))
                        last_pages->insert(document_key(p->docid.view(), p->docseq) + '\0'
                            + std::to_string(p->page));
            }
        }

        // Folders that match, when the folder level is searched.
        const bool folder_level
            = folder_id.active() || folder_text.active() || folder_from > 0 || folder_to > 0;
        std::vector<tables::StaticRecord> folders;
        std::set<std::string> matched_folders;
        if (folder_level) {
            tables::StaticRecord record = fol_t {};
            for (int rc = r_.store.first(scope, table::folders_by_key, record, 0, nullptr); rc == 0;
                 rc = r_.store.next(scope, table::folders_by_key, record, 0, nullptr)) {
                const fol_t& folder = std::get<fol_t>(record);
                const std::string key = document_key(folder.fol_folid.view(), folder.fol_folseq);
                if (last_folders && !last_folders->count(key))
                    continue;
                if (!folder_id.matches(folder.fol_folid.view(), folder.fol_folseq)
                    || !within(folder.fol_date, folder_from, folder_to))
                    continue;
                if (folder_text.active()) {
                    std::string description;
                    r_.store.text_read(scope, table::folders, record, description);
                    if (!folder_text.matches(description))
                        continue;
                }
                folders.push_back(record);
                matched_folders.insert(key);
            }
        }

        // The candidate documents: those of the matched folders, else all.
        std::vector<tables::StaticRecord> candidates;
        std::set<std::string> seen;
        auto consider = [&](const tables::StaticRecord& document) {
            const doc_t& d = std::get<doc_t>(document);
            const std::string key = document_key(d.doc_docid.view(), d.doc_docseq);
            if (seen.insert(key).second && (!last_documents || last_documents->count(key)))
                candidates.push_back(document);
        };
        if (folder_level) {
            for (const tables::StaticRecord& each : folders) {
                const fol_t& folder = std::get<fol_t>(each);
                fdi_t link;
                link.fdi_folid = folder.fol_folid.view();
                link.fdi_folseq = folder.fol_folseq;
                tables::StaticRecord walk = link;
                for (int rc = r_.store.first(
                         scope, table::links_by_folder, walk, table::document_prefix, nullptr);
                     rc == 0; rc = r_.store.next(scope, table::links_by_folder, walk,
                                  table::document_prefix, nullptr)) {
                    const fdi_t& found = std::get<fdi_t>(walk);
                    doc_t key;
                    key.doc_docid = found.fdi_docid.view();
                    key.doc_docseq = found.fdi_docseq;
                    tables::StaticRecord document = key;
                    if (r_.store.read(scope, table::documents_by_key, document, nullptr) == 0)
                        consider(document);
                }
            }
        } else {
            tables::StaticRecord record = doc_t {};
            for (int rc = r_.store.first(scope, table::documents_by_key, record, 0, nullptr);
                 rc == 0; rc = r_.store.next(scope, table::documents_by_key, record, 0, nullptr))
                consider(record);
        }

        const bool page_level = page_text.active() || contents.active();
        std::optional<ListFill> document_fill, folder_fill, page_fill;
        if (lists[0])
            folder_fill.emplace(l_, call, *lists[0], 0);
        if (lists[2])
            page_fill.emplace(l_, call, *lists[2], 0);
        // The document list (or, without one, a list of the server's own) carries progress.
        ServerList scratch;
        document_fill.emplace(l_, call, lists[1] ? *lists[1] : scratch, candidates.size());

        const long limit = number_option(call, "Match Limit");
        long found = 0;
        bool limited = false;
        std::set<std::string> shown_folders;
        for (const tables::StaticRecord& document : candidates) {
            if (limit > 0 && found >= limit) {
                limited = true;
                break;
            }
            const doc_t& d = std::get<doc_t>(document);
            bool matches = document_id.matches(d.doc_docid.view(), d.doc_docseq)
                && within(d.doc_date, document_from, document_to);
            if (matches && document_text.active()) {
                std::string description;
                r_.store.text_read(scope, 10036, document, description);
                matches = document_text.matches(description);
            }
            std::vector<tables::StaticRecord> pages;
            if (matches && (page_level || page_fill)) {
                image_t key;
                key.image_docid = d.doc_docid.view();
                key.image_docseq = d.doc_docseq;
                tables::StaticRecord walk = key;
                for (int rc = r_.store.first(
                         scope, table::pages_by_key, walk, table::document_prefix, nullptr);
                     rc == 0; rc = r_.store.next(scope, table::pages_by_key, walk,
                                  table::document_prefix, nullptr)) {
                    const image_t& page = std::get<image_t>(walk);
                    if (page_level && last_pages
                        && !last_pages->count(document_key(d.doc_docid.view(), d.doc_docseq)
                            + '\0' + std::to_string(page.image_page)))
                        continue;
                    if (page_text.active()) {
                        std::string description;
                        r_.store.text_read(scope, table::pages, walk, description);
                        if (!page_text.matches(description))
                            continue;
                    }
                    if (contents.active()
                        && !contents.matches(
                            file_text(r_.page_file(scope.cabinet, page, true))))
                        continue;
                    pages.push_back(walk);
                }
                if (page_level && pages.empty())
                    matches = false;
            }
            if (matches) {
                ++found;
                tables::ListElement element;
                if (l_.element_for(call, LIST_DOCUMENTS, document, element) == 0
                    && !document_fill->add(std::move(element)))
                    break;
                if (page_fill)
                    for (const tables::StaticRecord& page : pages)
                        if (l_.element_for(call, LIST_PAGES, page, element) == 0
                            && !page_fill->add(std::move(element)))
                            break;
                if (folder_fill)
                    add_folders(call, scope, d, folder_level ? &matched_folders : nullptr,
                        shown_folders, *folder_fill);
            }
            if (!document_fill->step())
                break;
        }
        ErrorWord outcome = document_fill->finish();
        if (folder_fill)
            if (ErrorWord more = folder_fill->finish(); !outcome)
                outcome = more;
        if (page_fill)
            if (ErrorWord more = page_fill->finish(); !outcome)
                outcome = more;
        if (!outcome && limited) {
            call.reply.text = "The search stopped at its match limit of " + std::to_string(limit);
            return error_word(ERR_CANCELLED);
        }
        return outcome;
    }

    // SvrPageHits: page record, list id: a match element per occurrence of the connection's
    // last page-contents term in the page's text; 105 when there is no such page.
    ErrorWord page_hits(RequestContext& call)
    {
        const image_t* key = call.request.value<image_t>(0);
        ServerList* list = l_.list_of(call, 1);
        if (!key || !list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_MATCHES)
            return error_word(ERR_NOT_AVAILABLE);
        const tables::Scope scope = l_.walk_scope(call);
        tables::StaticRecord record = *key;
        if (scope.cabinet < 0 || r_.store.read(scope, table::pages_by_key, record, nullptr) != 0)
            return error_word(ERR_NOT_FOUND);
        const image_t& page = std::get<image_t>(record);
        std::vector<std::pair<std::size_t, std::size_t>> hits;
        if (!call.session.content_term.empty()) {
            const Criterion term(call.session.content_term, call.session.content_case, false);
            hits = term.occurrences(file_text(r_.page_file(scope.cabinet, page, true)));
        }
        ListFill fill(l_, call, *list, hits.size());
        for (const auto& [first, last] : hits) {
            IMatch match;
            match.docid = page.image_docid.view();
            match.docseq = page.image_docseq;
            match.short1 = page.image_page;
            match.long1 = static_cast<std::int32_t>(first);
            match.long2 = static_cast<std::int32_t>(last);
            if (!fill.add(match) || !fill.step())
                break;
        }
        return fill.finish();
    }

    // SvrAuditEntry: class letter, document id or name, sequence, action letter, text. A
    // document's entry ('D') is appended to the open cabinet's audit trail and its summary
    // brought up to date; an access-log entry ('C', such as a logon or logoff) to the trail
    // of its name; other classes keep nothing here.
    ErrorWord audit_entry(RequestContext& call)
    {
        const char kind = static_cast<char>(call.request.word(0));
        if (kind != 'D' && kind != 'C')
            return 0;
        const std::string* id = call.request.text(1);
        if (!id)
            return error_word(ERR_OUT_OF_STEP);
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        const auto sequence = static_cast<std::int16_t>(call.request.word(2));
        std::optional<int> audit;
        if (kind == 'D') {
            audit = cabinet_audit_id(call, true);
        } else {
            ausetup_t key;
            key.ausetup_text2 = *id;
            key.ausetup_short2 = sequence;
            key.ausetup_ch = 'C';
            audit = audit_id(call, key, true);
        }
        if (!audit)
            return error_word(ERR_NOT_FOUND);
        const tables::Scope scope = host_scope(call);
        const KelDate today = KelSysDate();
        const KelTime now = KelSysTime();
        autrans_t entry;
        entry.autrans_short1 = static_cast<std::int16_t>(*audit);
        entry.autrans_text1 = *id;
        entry.autrans_short2 = sequence;
        entry.autrans_long1 = today;
        entry.autrans_long2 = now;
        entry.autrans_text2 = call.session.user;
        entry.autrans_ch = static_cast<char>(call.request.word(3));
        tables::StaticRecord any = entry;
        if (int rc = r_.store.add(scope, table::audit_trail, any, nullptr); rc != 0)
            return error_word(rc);
        if (kind == 'C')
            return 0; // the access log keeps no summary

        ausum_t key;
        key.ausum_short1 = entry.autrans_short1;
        key.ausum_text1 = *id;
        key.ausum_short2 = entry.autrans_short2;
        tables::StaticRecord summary = key;
        if (r_.store.read(scope, table::audit_summaries_by_key, summary, nullptr) != 0) {
            ausum_t made = key;
            made.ausum_long1 = today;
            made.ausum_long2 = now;
            made.ausum_text2 = call.session.user;
            made.ausum_short3 = 1;
            tables::StaticRecord fresh = made;
            return error_word(r_.store.add(scope, table::audit_summaries, fresh, nullptr));
        }
        // Through the before image, so that a client's concurrent change is merged or
        // answered with 110, never overwritten.
        const tables::StaticRecord before = summary;
        ausum_t& now_summary = std::get<ausum_t>(summary);
        now_summary.ausum_long1 = today;
        now_summary.ausum_long2 = now;
        now_summary.ausum_text2 = call.session.user;
        now_summary.ausum_short3 = static_cast<std::int16_t>(now_summary.ausum_short3 + 1);
        return error_word(
            r_.store.update(scope, table::audit_summaries, summary, &before, nullptr));
    }

    // SvrAuditList: document list id, user, last-access dates from/to, access counts from/to
    // (0 or below: open): the documents whose summaries lie in the ranges, in the list's
    // sort order.
    ErrorWord audit_list(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_DOCUMENTS)
            return error_word(ERR_NOT_AVAILABLE);
        const std::string* user = call.request.text(1);
        const std::int32_t from = call.request.word(2), to = call.request.word(3);
        const std::int32_t least = call.request.word(4), most = call.request.word(5);
        const std::optional<int> audit = cabinet_audit_id(call, false);
        const tables::Scope scope = host_scope(call);
        std::vector<ausum_t> chosen;
        if (audit) {
            ausum_t key;
            key.ausum_short1 = static_cast<std::int16_t>(*audit);
            tables::StaticRecord walk = key;
            for (int rc = r_.store.first(
                     scope, table::audit_summaries_by_key, walk, table::audit_id_prefix, nullptr);
                 rc == 0; rc = r_.store.next(scope, table::audit_summaries_by_key, walk,
                              table::audit_id_prefix, nullptr)) {
                const ausum_t& summary = std::get<ausum_t>(walk);
                if (user && !user->empty() && summary.ausum_text2.view() != *user)
                    continue;
                if (!within(summary.ausum_long1, from, to)
                    || !within(summary.ausum_short3, least, most))
                    continue;
                chosen.push_back(summary);
            }
        }
        ListFill fill(l_, call, *list, chosen.size());
        const tables::Scope cabinet = l_.walk_scope(call);
        for (const ausum_t& summary : chosen) {
            doc_t key;
            key.doc_docid = summary.ausum_text1.view();
            key.doc_docseq = summary.ausum_short2;
            tables::StaticRecord document = key;
            tables::ListElement element;
            if (r_.store.read(cabinet, table::documents_by_key, document, nullptr) == 0
                && l_.element_for(call, LIST_DOCUMENTS, document, element) == 0
                && !fill.add(std::move(element)))
                break;
            if (!fill.step())
                break;
        }
        return fill.finish();
    }

    // The sort text of a document by its summary: last access (5) or access count (6).
    std::string audit_sort_key(RequestContext& call, const IDocument& document, int sort)
    {
        std::string key;
        const std::optional<int> audit = cabinet_audit_id(call, false);
        ausum_t summary;
        if (audit) {
            summary.ausum_short1 = static_cast<std::int16_t>(*audit);
            summary.ausum_text1 = document.docid.view();
            summary.ausum_short2 = document.docseq;
            tables::StaticRecord found = summary;
            if (r_.store.read(host_scope(call), table::audit_summaries_by_key, found, nullptr) == 0)
                summary = std::get<ausum_t>(found);
            else
                summary = ausum_t {};
        }
        auto append = [&](std::int32_t value) {
            const auto bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
            for (int shift = 24; shift >= 0; shift -= 8)
                key.push_back(static_cast<char>((bits >> shift) & 0xff));
        };
        if (sort == 5) {
            append(summary.ausum_long1);
            append(summary.ausum_long2);
        } else {
            append(summary.ausum_short3);
        }
        return key;
    }

    // Requests 22, 23 and 24: previous and current page records, both in and out.
    ErrorWord binding(RequestContext& call, int request)
    {
        image_t* previous_slot = page_slot(call, 0);
        image_t* previous = carries_page(previous_slot);
        image_t* current = carries_page(page_slot(call, 1));
        const auto side = [](const image_t* page) {
            return page ? static_cast<char>(page->image_comp & side_bits) : 0;
        };
        const auto back_of = [](const image_t& front, const image_t& page) {
            return same_document(front, page) && page.image_page == front.image_page + 1
                && (page.image_comp & side_bits) == back_side;
        };
        // A repeated page is the duplicate check's to drop, never a missing side.
        const bool repeated = previous && current && same_document(*previous, *current)
            && previous->image_page == current->image_page && side(previous) == side(current);
        switch (request) {
        case SvrBoundMissingBack:
            if (side(previous) != front_side || repeated
                || (current && back_of(*previous, *current)))
                return error_word(ERR_NOTHING_MORE);
            *previous = filler(
                *previous, static_cast<std::int16_t>(previous->image_page + 1), back_side);
            return 0;
        case SvrBoundMissingFront:
            if (side(current) != back_side || repeated
                || (previous && back_of(*previous, *current)))
                return error_word(ERR_NOTHING_MORE);
            if (!previous_slot)
                return error_word(ERR_OUT_OF_STEP); // no slot to put the filler in
            *previous_slot = filler(
                *current, static_cast<std::int16_t>(current->image_page - 1), front_side);
            return 0;
        default:
            return repeated ? error_word(ERR_NOTHING_MORE) : 0;
        }
    }

private:
    // The record of a page argument; null when the client sent none.
    static image_t* page_slot(RequestContext& call, std::size_t n)
    {
        if (n >= call.request.arguments.size() || !call.request.arguments[n].present)
            return nullptr;
        return call.request.value<image_t>(n);
    }

    // The slot when it holds a page (one without a document id holds none).
    static image_t* carries_page(image_t* slot)
    {
        return slot && !slot->image_docid.empty() ? slot : nullptr;
    }

    tables::Scope host_scope(RequestContext& call)
    {
        tables::Scope scope = l_.walk_scope(call);
        scope.cabinet = -1;
        return scope;
    }

    // The open cabinet's audit id: its audit setup row (cabinet name and number, letter D).
    std::optional<int> cabinet_audit_id(RequestContext& call, bool make)
    {
        const RecordService::OpenCabinet* cabinet = r_.cabinet_of(call.session.id);
        if (!cabinet)
            return std::nullopt;
        ausetup_t key;
        key.ausetup_text2 = cabinet->record.cab_cabid.view();
        key.ausetup_short2 = cabinet->record.cab_cabno;
        key.ausetup_ch = 'D';
        return audit_id(call, key, make);
    }

    // The audit id of an audit setup row (application "kx", the name, sequence and letter of
    // the key), made on first use when asked to.
    std::optional<int> audit_id(RequestContext& call, ausetup_t key, bool make)
    {
        const tables::Scope scope = host_scope(call);
        key.ausetup_text1 = "kx";
        tables::StaticRecord found = key;
        if (r_.store.read(scope, table::audit_setups_by_name, found, nullptr) == 0)
            return std::get<ausetup_t>(found).ausetup_short1;
        if (!make)
            return std::nullopt;
        tables::StaticRecord last = ausetup_t {};
        const int next = r_.store.last(scope, table::audit_setups_by_id, last, 0, nullptr) == 0
            ? std::get<ausetup_t>(last).ausetup_short1 + 1
            : 1;
        key.ausetup_short1 = static_cast<std::int16_t>(next);
        tables::StaticRecord made = key;
        if (r_.store.add(scope, table::audit_setups, made, nullptr) != 0)
            return std::nullopt;
        return next;
    }

    void add_folders(RequestContext& call, const tables::Scope& scope, const doc_t& document,
        const std::set<std::string>* matched, std::set<std::string>& shown, ListFill& fill)
    {
        fdi_t link;
        link.fdi_docid = document.doc_docid.view();
        link.fdi_docseq = document.doc_docseq;
        tables::StaticRecord walk = link;
        for (int rc = r_.store.first(
                 scope, table::links_by_document, walk, table::document_prefix, nullptr);
             rc == 0; rc = r_.store.next(
                          scope, table::links_by_document, walk, table::document_prefix, nullptr)) {
            const fdi_t& found = std::get<fdi_t>(walk);
            const std::string key = document_key(found.fdi_folid.view(), found.fdi_folseq);
            if ((matched && !matched->count(key)) || !shown.insert(key).second)
                continue;
            tables::ListElement element;
            if (l_.element_for(call, LIST_FOLDERS, walk, element) == 0 && !fill.add(element))
                return;
        }
    }

    ListService& l_;
    RecordService& r_;
};

} // namespace

void register_search_requests(KelServer& server, ListService& lists)
{
    auto handlers = std::make_shared<SearchHandlers>(lists);
    server.handle(SvrDocumentSearch, [handlers](RequestContext& c) { return handlers->search(c); });
    server.handle(SvrPageHits, [handlers](RequestContext& c) { return handlers->page_hits(c); });
    server.handle(SvrAuditEntry, [handlers](RequestContext& c) { return handlers->audit_entry(c); });
    server.handle(SvrAuditList, [handlers](RequestContext& c) { return handlers->audit_list(c); });
    for (int request : {SvrBoundIsNotDup, SvrBoundMissingBack, SvrBoundMissingFront})
        server.handle(request,
            [handlers, request](RequestContext& c) { return handlers->binding(c, request); });
    lists.audit_sort_key = [handlers](RequestContext& call, const IDocument& document, int sort) {
        return handlers->audit_sort_key(call, document, sort);
    };
}

} // namespace kelsvr
