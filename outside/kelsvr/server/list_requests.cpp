// The server list requests: opening and closing, elements by position, marks, walks over the
// selected elements, element files, fills from the tables and copies between kinds.

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/login_policy.h"
#include "outside/kelsvr/server/request_arguments.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/server/table_numbers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <system_error>

namespace kelsvr {

namespace fs = std::filesystem;

namespace {

// Walks of the server's own run under connection numbers clients never have.
constexpr tables::ConnectionId own_walks = tables::ConnectionId(1) << 40;

// Reads a positive number from the [Server] section. strtoll takes the leading digits, so "50x"
// gives 50; text without a number gives 0, and zero or less means the fallback. A limit can
// therefore not be switched off by setting it to 0.
std::size_t setting_number(RequestContext& call, std::string_view name, std::size_t fallback)
{
    const auto text = call.host.settings.ini.value("Server", name);
    if (!text || text->empty())
        return fallback;
    const long long value = std::strtoll(std::string(*text).c_str(), nullptr, 10);
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// The selection mark of an element (null for a value that is no element).
char* mark_of(tables::ListElement& element)
{
    // Compiles only while each alternative of ListElement has a char member called selected, so a
    // new element type must bring one.
    return std::visit([](auto& value) { return &value.selected; }, element);
}

bool selected(const tables::ListElement& element)
{
    return std::visit([](const auto& value) { return value.selected != 0; }, element);
}

// The code comes from the type the variant holds now, not from any list, which is what lets
// element_argument() compare an incoming element with the list it is meant for.
int code_of(const tables::ListElement& element)
{
    return std::visit(
        [](const auto& value) -> int { return wire_code_of<std::decay_t<decltype(value)>>(); },
        element);
}

// Numbers compare as bytes when kept big-endian with the sign bit flipped.
void append_number(std::string& out, std::int32_t value)
{
    // Flipping the sign bit puts negative numbers first: -1 becomes 7FFFFFFF, 0 becomes 80000000
    // and 1 becomes 80000001. Written from the high byte down, these compare in the right order as
    // plain strings, because std::string compares its chars as unsigned.
    const auto bits = static_cast<std::uint32_t>(value) ^ 0x80000000u;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xff));
}

// Pads the text with zero bytes to its full width N, so that whatever is appended next starts at
// the same offset in each key. Without the padding a short text would let the following field take
// part in the comparison too early. "AB" sorts before "ABC" because the zero byte is below "C".
template <std::size_t N> void append_text(std::string& out, const FixedText<N>& text)
{
    const std::string_view chars = text.view();
    out.append(chars);
    out.append(N - chars.size(), '\0');
}

// The names stand in the order of the list kind numbers, which index the array directly. A new
// kind needs its name at the matching place; a missing one at the end would compile and give an
// empty name.
std::string text_of(int list_type)
{
    static constexpr std::array<std::string_view, list_type_count> names = {"setup",
        "setup value", "annotation", "cabinet", "document", "folder", "page", "group",
        "permission", "security code", "user", "file", "OCR job", "phone book", "fax status",
        "resource", "table", "template", "training", "match", "lexicon", "element",
        "modem status", "signature"};
    if (list_type < 0 || list_type >= list_type_count)
        return "unknown";
    return std::string(names[static_cast<std::size_t>(list_type)]);
}

ErrorWord position_refused(RequestContext& call)
{
    return refusal(call, ERR_OUT_OF_STEP, "Position outside the list");
}

// The sort keys each list kind has: documents by id (0), date (1), description (2), and,
// showing no folder, their id (3) and description (4) again for the folder's, and by last
// access (5) and access count (6); folders by id, date and description; pages by
// document (0), description (1), and for the folder's their document (2) and description
// (3); any other kind by its record's key (0). Any other key keeps the insertion order,
// as -1 does.
bool has_sort_key(int list_type, int sort)
{
    switch (list_type) {
    case LIST_DOCUMENTS:
        return sort >= 0 && sort <= 6;
    case LIST_FOLDERS:
        return sort >= 0 && sort <= 2;
    case LIST_PAGES:
        return sort >= 0 && sort <= 3;
    default:
        return sort == 0;
    }
}

} // namespace

// ---------------------------------------------------------------------------- ListService

ListService::ListService(KelServer& server, RecordService& records)
    : server(server)
    , records(records)
{
    // Element files of an earlier run belong to no list any more.
    remove_earlier_files("lists");
}

// Deletes the named folder of each host with all it holds. The error code form is used so that a
// folder that is not there, or cannot be removed, does not throw out of the constructor. The
// server's hosts must be known by then, since they are what is walked here.
void ListService::remove_earlier_files(std::string_view folder)
{
    for (const std::unique_ptr<Host>& host : server.hosts()) {
        std::error_code ec;
        fs::remove_all(fs::path(host->settings.root) / std::string(folder), ec);
    }
}

// Puts the explanation in the reply and hands back the error word, so that a handler can refuse in
// a single return statement.
ErrorWord refusal(RequestContext& call, int number, std::string text)
{
    call.reply.text = std::move(text);
    return error_word(number);
}

// Looks the list up in the caller's own session, so one connection cannot reach another's lists by
// their number. On null the reply text is already set, and the caller has only the error word to
// add. The pointer leads into the session's storage and must not be kept beyond the request.
ServerList* ListService::list_of(RequestContext& call, std::size_t argument)
{
    const int id = call.request.word(argument);
    ServerList* list = call.session.list(id);
    if (!list)
        call.reply.text = "No list " + std::to_string(id) + " is open on this connection";
    return list;
}

std::size_t ListService::progress_every(RequestContext& call) const
{
    return setting_number(call, "ProgressEvery", default_progress_every);
}

std::size_t ListService::list_limit(RequestContext& call) const
{
    return setting_number(call, "ListLimit", default_list_limit);
}

// Takes the caller's scope but walks under a number of the server's own: session 7 walks as 2^40 +
// 7. The position of a first/next walk made here thus stays apart from one the client has under
// its own number. The session end handler computes the same number to forget these walks, so the
// two must change together.
tables::Scope ListService::walk_scope(RequestContext& call)
{
    tables::Scope scope = records.scope(call);
    scope.connection = own_walks + static_cast<tables::ConnectionId>(call.session.id);
    return scope;
}

// The one way from a stored record to an element shown to this user; fills, rereads and copies
// between kinds go through it. It adds the user's rights and hides what the user may not see
// before converting. The result is 0 or the table code's error, and out is written only on
// success.
int ListService::element_for(
    RequestContext& call, int list_type, const tables::StaticRecord& record, tables::ListElement& out)
{
    std::int32_t rights = 0;
    // Only cabinet records carry rights, folded for the session's user from the tables of the base
    // host, where users log in. Records of other types go on with 0.
    if (const auto* cabinet = std::get_if<cab_t>(&record)) {
        Host& base = server.base_host_of(call.host);
        rights = static_cast<std::int32_t>(
            fold_rights(*base.tables, call.session.user, "C", cabinet->cab_cabid.view()));
    }
    // Works on a copy because hiding a value changes the row, while callers go on using their
    // record as the position for the next step of a walk.
    tables::StaticRecord shown = record;
    if (auto* row = std::get_if<abva_t>(&shown))
        hide_policy_value(*row, call.session.user, server.base_host_of(call.host));
    tables::ListElement element;
    if (int rc = tables::element_of(
            records.store, walk_scope(call), list_type, shown, rights, element);
        rc != 0)
        return rc;
    out = std::move(element);
    return 0;
}

// Builds one key string per element, sorts a list of indexes by these keys and then moves elements
// and files into that order together, so that a file stays with its element. A list without a
// usable sort key, or with fewer than two elements, keeps the order it has.
void ListService::sort(RequestContext& call, ServerList& list)
{
    if (!has_sort_key(list.list_type, list.sort) || list.elements.size() < 2)
        return;
    std::vector<std::string> keys;
    keys.reserve(list.elements.size());
    for (const tables::ListElement& element : list.elements)
        keys.push_back(sort_text(call, list, element));
    std::vector<std::size_t> order(list.elements.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const bool descending = list.order != 0;
    // Descending order swaps the comparison and does not reverse the result, so elements with
    // equal keys keep their earlier order in both directions.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
    std::vector<tables::ListElement> elements;
    std::vector<std::string> files;
    elements.reserve(order.size());
    const bool with_files = !list.files.empty();
    for (std::size_t at : order) {
        elements.push_back(std::move(list.elements[at]));
        // The files vector may be shorter than the elements, since trailing elements without a
        // file have no entry. Such an element gets an empty name here, and the two vectors come
        // out equally long.
        if (with_files)
            files.push_back(at < list.files.size() ? std::move(list.files[at]) : std::string());
    }
    list.elements = std::move(elements);
    list.files = std::move(files);
}

// Puts the chosen field first and the element's identity after it, so that equal dates or
// descriptions still fall into a fixed order. Two pages with the same description, for example,
// are ordered by document id, then document sequence, then page number.
std::string ListService::sort_text(
    RequestContext& call, const ServerList& list, const tables::ListElement& element)
{
    std::string key;
    if (const auto* document = std::get_if<IDocument>(&element)) {
        // Keys 0 and 3 reach the default and add nothing, which leaves the id appended below as
        // the whole key. Keys 2 and 4 share the description.
        switch (list.sort) {
        case 1:
            append_number(key, document->long1);
            append_number(key, document->long2);
            break;
        case 2:
        case 4:
            append_text(key, document->text2);
            break;
        case 5:
        case 6:
            // The hook may be unset; access order then falls back to the document id. What it
            // returns is placed before the id, so it should have the same width for each document.
            if (audit_sort_key)
                key = audit_sort_key(call, *document, list.sort);
            break;
        default:
            break;
        }
        append_text(key, document->docid);
        append_number(key, document->docseq);
        return key;
    }
    if (const auto* folder = std::get_if<IFolder>(&element)) {
        if (list.sort == 1)
            append_number(key, folder->long2);
        else if (list.sort == 2)
            append_text(key, folder->desc);
        append_text(key, folder->folid);
        append_number(key, folder->folseq);
        return key;
    }
    if (const auto* page = std::get_if<IPage>(&element)) {
        if (list.sort == 1 || list.sort == 3)
            append_text(key, page->text2);
        append_text(key, page->docid);
        append_number(key, page->docseq);
        append_number(key, page->page);
        return key;
    }
    // Other kinds are turned back into their record and use the bytes of its key 0. An element
    // that stands for no record keeps an empty key: such elements come first in ascending order,
    // and last in descending order.
    if (auto record = tables::element_to_record(list.list_type, element))
        key = tables::key_bytes(tables::schema_of(*record), 0, tables::to_stored(*record));
    return key;
}

// Makes up a name only; nothing is created on disk. The twelfth name, made for list 3 of session
// 7, is "7.3.12". Because the counter goes up with each name, a new file for an element cannot
// meet the one it replaces, which put_file() counts on when it removes the old file last.
fs::path ListService::new_element_file(RequestContext& call, int list_id)
{
    return fs::path(call.host.settings.root) / "lists"
        / (std::to_string(call.session.id) + "." + std::to_string(list_id) + "."
            + std::to_string(++next_file_));
}

// An empty name means that the element has no file. A file that has gone already is no error, so
// callers need not check first.
void ListService::remove_file(const std::string& file)
{
    if (file.empty())
        return;
    std::error_code ec;
    fs::remove(file, ec);
}

void ListService::remove_files(const ServerList& list)
{
    for (const std::string& file : list.files)
        remove_file(file);
}

// ------------------------------------------------------------------------------- Progress

Progress::Progress(RequestContext& call, std::size_t total, std::size_t every)
    : call_(call)
    , total_(total)
    , every_(std::max<std::size_t>(every, 1))
{
}

// Counts one item and calls the client back after each full group, but only when there is more
// than one group's worth. With 250 items and a group of 100 the calls come at 100 and 200; with
// 100 items there is none. False means that the client cancelled or the connection broke, and the
// caller must stop its loop.
bool Progress::step()
{
    ++done_;
    if (total_ <= every_ || done_ % every_ != 0)
        return true;
    std::string text = std::to_string(done_) + " of " + std::to_string(total_);
    call_.call_back(error_word(PROGRESS_CALL_BACK), text);
    if (call_.cancelled() || call_.broken()) {
        cancelled_ = true;
        return false;
    }
    return true;
}

// ------------------------------------------------------------------------------- ListFill

ListFill::ListFill(ListService& lists, RequestContext& call, ServerList& list, std::size_t total)
    : lists_(lists)
    , call_(call)
    , list_(list)
    , progress_(call, total, lists.progress_every(call))
    , limit_(lists.list_limit(call))
{
    // A list that does not append is emptied before the first new element arrives, together with
    // its files on disk. Callers must finish their checks before they construct a ListFill,
    // because a fill that is cancelled later does not bring the old elements back.
    if (!list.append) {
        ListService::remove_files(list);
        list.elements.clear();
        list.files.clear();
    }
}

bool ListFill::add(tables::ListElement element, std::string file)
{
    // The limit counts what an appending list held before, not just what this fill adds. The
    // refused element is dropped, and finish() reports the full list.
    if (list_.elements.size() >= limit_) {
        full_ = true;
        return false;
    }
    // Brings the files level with the elements before adding one, so that both get the same index.
    // In a list of three elements without files, the names are padded to three empty ones and the
    // new file lands at index 3, as its element does. Elements without a file leave the vector
    // short, which readers take as no file.
    if (!file.empty()) {
        list_.files.resize(list_.elements.size());
        list_.files.push_back(std::move(file));
    }
    list_.elements.push_back(std::move(element));
    return true;
}

// Sorts even when the fill was cancelled or ran full, so the elements that did arrive stay in the
// list and in order. A cancellation is reported ahead of a full list.
ErrorWord ListFill::finish()
{
    lists_.sort(call_, list_);
    if (progress_.cancelled())
        return error_word(ERR_CANCELLED);
    if (full_)
        return refusal(call_, ERR_LIST_FULL,
            "The list holds " + std::to_string(list_.elements.size())
                + " elements, the most it may");
    return 0;
}

// ------------------------------------------------------------------------------ requests

namespace {

// One method per request, or per group of like requests. The object holds nothing but the service:
// lists live in the caller's session, and arguments are read by position from the call. A method
// returns 0 or an error word, and those given a list id look the list up first.
class ListHandlers {
public:
    explicit ListHandlers(ListService& lists)
        : l_(lists)
    {
    }

    // SvrListOpen: ListType, list id out, append mode, sort key (-1: insertion order), order.
    ErrorWord open(RequestContext& call)
    {
        // The role table decides which kinds exist: one without an element code is refused before
        // a list id is taken.
        const int list_type = call.request.word(0);
        const ListTypeRole role = list_type_role(list_type);
        if (role.element == 0)
            return refusal(call, ERR_OUT_OF_STEP, "No list kind " + std::to_string(list_type));
        std::optional<int> id = call.session.free_list_id();
        if (!id)
            return refusal(call, ERR_NO_FREE_LIST, "Every list of the connection is open");
        ServerList list;
        list.list_type = list_type;
        list.element_code = role.element;
        list.append = call.request.word(2);
        list.sort = call.request.word(3);
        list.order = call.request.word(4);
        const auto at = static_cast<std::size_t>(*id);
        call.session.lists[at] = std::move(list);
        // Kept beside the list and not in it: close() resets the list but leaves this code
        // standing until the id is opened again.
        call.session.last_element_codes[at] = role.element;
        if (auto* out = call.request.value<std::int16_t>(1))
            *out = static_cast<std::int16_t>(*id);
        return 0;
    }

    // SvrListClose: list id; an id that is not open is no failure.
    ErrorWord close(RequestContext& call)
    {
        const int id = call.request.word(0);
        if (ServerList* list = call.session.list(id)) {
            // The files must go first, because their names are lost once the list is reset.
            ListService::remove_files(*list);
            call.session.lists[static_cast<std::size_t>(id)].reset();
        }
        return 0;
    }

    // SvrListCount and SvrListSelectedCount: list id, count out.
    ErrorWord count(RequestContext& call, bool only_selected)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        // Marks are counted afresh on each call; no running total is kept that the marking methods
        // would have to update.
        const std::size_t n = only_selected
            ? static_cast<std::size_t>(
                std::count_if(list->elements.begin(), list->elements.end(), selected))
            : list->elements.size();
        if (auto* out = call.request.value<std::int32_t>(1))
            *out = static_cast<std::int32_t>(n);
        return 0;
    }

    // SvrListSortOrder, SvrListType and request 107 (append mode): list id, value out.
    ErrorWord property(RequestContext& call, int ServerList::*field)
    {
        // The member pointer says which field is wanted, so a single method answers for the sort
        // key, the kind and the append mode.
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (auto* out = call.request.value<std::int32_t>(1))
            *out = (*list).*field;
        return 0;
    }

    // Requests 94, 95 and 96: list id, the append mode, order or sort key, kept as they
    // come (107 and 110 read them back; fills and 123 sort by them).
    ErrorWord set_property(RequestContext& call, int ServerList::*field)
    {
        // Storing a new order or sort key does not move any element. The change shows after
        // request 123 or at the end of the next fill.
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        (*list).*field = call.request.word(1);
        return 0;
    }

    // Request 123: list id; the elements sorted now by the list's sort key and order.
    ErrorWord resort(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        l_.sort(call, *list);
        return 0;
    }

    // Request 115: list id; each element made again from its record as it is now (its mark
    // and file kept), an element whose record has gone dropped with its file. Elements that
    // stand for no record, and file elements (which hold what the client put in them), stay
    // as they are. 105, the list unchanged, when its records live in a cabinet and none is
    // open.
    ErrorWord reread(RequestContext& call)
    {
        // Works in two passes. The first turns all elements into records and can still refuse with
        // the list unchanged; the second reads the records and moves elements and files out of the
        // list, after which there is no way back. A refusal added later belongs in the first pass.
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        const tables::Scope scope = l_.walk_scope(call);
        std::vector<std::optional<tables::StaticRecord>> records;
        records.reserve(list->elements.size());
        for (const tables::ListElement& element : list->elements) {
            // An empty entry marks an element to be left alone. The entry is pushed for each
            // element, so that records[i] belongs to elements[i] in the second pass.
            records.push_back(list->list_type == LIST_FILES
                    ? std::nullopt
                    : tables::element_to_record(list->list_type, element));
            const std::optional<tables::StaticRecord>& record = records.back();
            if (record && tables::schema_of(*record).in_cabinet() && scope.cabinet < 0)
                return refusal(call, ERR_NOT_FOUND, "No cabinet is open");
        }
        std::vector<tables::ListElement> kept;
        std::vector<std::string> kept_files;
        for (std::size_t i = 0; i < list->elements.size(); ++i) {
            tables::ListElement& element = list->elements[i];
            // Taken out by index while the old vector is still whole; an element beyond its end
            // has no file.
            std::string file = i < list->files.size() ? std::move(list->files[i]) : std::string();
            if (std::optional<tables::StaticRecord>& record = records[i]) {
                tables::ListElement made;
                const int by_key = tables::schema_of(*record).first + 1;
                // The read overwrites the record with what is stored now, and that is turned into
                // a new element. A failure in either step drops the element along with its file,
                // whatever the reason for it.
                if (l_.records.store.read(scope, by_key, *record, nullptr) != 0
                    || l_.element_for(call, list->list_type, *record, made) != 0) {
                    ListService::remove_file(file);
                    continue;
                }
                *mark_of(made) = *mark_of(element);
                // Must follow the copying of the mark, since it overwrites the element the mark is
                // taken from.
                element = std::move(made);
            }
            kept.push_back(std::move(element));
            // A list that had no files at all keeps an empty vector; otherwise an entry, possibly
            // empty, is pushed for each kept element.
            if (!list->files.empty())
                kept_files.push_back(std::move(file));
        }
        list->elements = std::move(kept);
        list->files = std::move(kept_files);
        return 0;
    }

    // SvrListGetPos: list id, position, element out; 230 outside the list.
    ErrorWord get(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        // Here a position outside the list is the normal end of a client's loop over it, so it
        // gives the end code and not the refusal other methods use.
        const auto at = position(call, *list, 1);
        if (!at)
            return error_word(ERR_END);
        return put_argument(call.request, 2, list->elements[*at]) ? 0
                                                                   : error_word(ERR_OUT_OF_STEP);
    }

    // SvrListSetPos: list id, position, element (its mark with it).
    ErrorWord set(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        const auto at = position(call, *list, 1);
        if (!at)
            return position_refused(call);
        const auto element = element_argument(call, *list, 2);
        if (!element)
            return error_word(ERR_OUT_OF_STEP);
        // Only the element is replaced. A file put at this position before stays there and now
        // belongs to the new element.
        list->elements[*at] = *element;
        return 0;
    }

    // SvrListAdd: list id, element appended as given.
    ErrorWord add(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        const auto element = element_argument(call, *list, 1);
        if (!element)
            return error_word(ERR_OUT_OF_STEP);
        // The limit is the one fills use. The element goes to the end whatever the sort key is,
        // and without a file; request 123 puts it in its place.
        if (list->elements.size() >= l_.list_limit(call))
            return refusal(call, ERR_LIST_FULL, "The list holds the most elements it may");
        list->elements.push_back(*element);
        return 0;
    }

    // SvrListSelectAll, SvrListDeselectAll: list id.
    ErrorWord mark_all(RequestContext& call, char mark)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        // Marks are set in the elements themselves, so they travel with them through sorting,
        // getting and setting.
        for (tables::ListElement& element : list->elements)
            if (char* slot = mark_of(element))
                *slot = mark;
        return 0;
    }

    // SvrListSelectOne, SvrListDeselectOne: list id, position.
    ErrorWord mark_one(RequestContext& call, char mark)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        const auto at = position(call, *list, 1);
        if (!at)
            return position_refused(call);
        if (char* slot = mark_of(list->elements[*at]))
            *slot = mark;
        return 0;
    }

    // SvrListNextSelected / SvrListPrevSelected: list id, element out, position in/out: the
    // first selected element at or after (before) the position, which moves to it; 230 when
    // there is none.
    ErrorWord walk_selected(RequestContext& call, bool forward)
    {
        // The position itself is looked at first, so a client that wants the next element must
        // step past the one it was given. When nothing is found the position is left as it came.
        ServerList* list = l_.list_of(call, 0);
        auto* at = call.request.value<std::int32_t>(2);
        if (!list || !at)
            return error_word(ERR_OUT_OF_STEP);
        const auto size = static_cast<std::int64_t>(list->elements.size());
        std::int64_t i = *at;
        if (forward) {
            // Starting points outside the list are pulled in from the near side: -5 going forward
            // starts at 0. One past the end finds nothing, and neither does any position in an
            // empty list.
            for (i = std::max<std::int64_t>(i, 0); i < size; ++i)
                if (selected(list->elements[static_cast<std::size_t>(i)]))
                    break;
            if (i >= size)
                return error_word(ERR_END);
        } else {
            // Going back, position 100 in a list of ten starts at 9. In an empty list the start is
            // -1 and the loop does not run.
            for (i = std::min<std::int64_t>(i, size - 1); i >= 0; --i)
                if (selected(list->elements[static_cast<std::size_t>(i)]))
                    break;
            if (i < 0)
                return error_word(ERR_END);
        }
        *at = static_cast<std::int32_t>(i);
        put_argument(call.request, 1, list->elements[static_cast<std::size_t>(i)]);
        return 0;
    }

    // SvrListDeleteSelected: list id, the caller's top position in/out, which comes back
    // less the removed elements above it.
    ErrorWord delete_selected(RequestContext& call)
    {
        // Builds new vectors of what stays and swaps them in at the end, so that the loop can go
        // by the old positions throughout.
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        auto* top = call.request.value<std::int32_t>(1);
        std::int32_t removed_above = 0;
        std::vector<tables::ListElement> kept;
        std::vector<std::string> kept_files;
        for (std::size_t i = 0; i < list->elements.size(); ++i) {
            std::string file = i < list->files.size() ? std::move(list->files[i]) : std::string();
            if (selected(list->elements[i])) {
                ListService::remove_file(file);
                // Compares old positions. With the top at 5 and elements 1, 3 and 8 removed, two
                // lay above it and the top becomes 3. An element removed at the top itself is not
                // counted, so the top then points to the next one that stayed.
                if (top && static_cast<std::int64_t>(i) < *top)
                    ++removed_above;
                continue;
            }
            kept.push_back(std::move(list->elements[i]));
            if (!list->files.empty())
                kept_files.push_back(std::move(file));
        }
        list->elements = std::move(kept);
        list->files = std::move(kept_files);
        if (top)
            *top -= removed_above;
        return 0;
    }

    // SvrListClear: list id; every element goes.
    ErrorWord clear(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        // Files on disk go before their names are cleared. The list stays open with its kind, sort
        // key and append mode.
        ListService::remove_files(*list);
        list->elements.clear();
        list->files.clear();
        return 0;
    }

    // Request 106: list id, position, the element's file out (as contents), temporary flag
    // out. A page without a file of its own gives its stored page file; 230 when there is
    // none.
    ErrorWord get_file(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        auto* out = call.request.value<std::string>(2);
        if (!list || !out)
            return error_word(ERR_OUT_OF_STEP);
        const auto at = position(call, *list, 1);
        if (!at)
            return position_refused(call);
        // A file put by the client wins over the stored page, which is looked up only when the
        // element has none of its own.
        std::string file = *at < list->files.size() ? list->files[*at] : std::string();
        if (file.empty())
            file = stored_page_file(call, list->elements[*at]);
        std::error_code ec;
        // Covers both an element without any file and a name whose file has gone from disk since.
        if (file.empty() || !fs::is_regular_file(file, ec))
            return error_word(ERR_NOTHING_MORE);
        *out = file;
        if (char* temporary = call.request.value<char>(3))
            *temporary = 1;
        return 0;
    }

    // SvrListPutFile: list id, position, the file; kept under a name of the server's own.
    ErrorWord put_file(RequestContext& call)
    {
        // The new file is written under a fresh name before the old one is removed, so a failed
        // transfer leaves the element with the file it had.
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        const auto at = position(call, *list, 1);
        if (!at)
            return position_refused(call);
        const std::string* received = call.request.text(2);
        if (!received)
            return error_word(ERR_OUT_OF_STEP);
        const fs::path file = l_.new_element_file(call, call.request.word(0));
        if (!store_received_file(call, *received, call.host.settings.root, file))
            return error_word(ERR_NO_FILE);
        // Gives each element an entry, since the position may lie beyond the names kept so far.
        // The added ones are empty, and remove_file() ignores them.
        list->files.resize(list->elements.size());
        ListService::remove_file(list->files[*at]);
        list->files[*at] = file.string();
        return 0;
    }

    // SvrListFill: list id, table, key record, key prefix length: the table's records from
    // the key on while their first prefix key bytes equal the key's, as elements of the
    // list's kind.
    ErrorWord fill(RequestContext& call)
    {
        // Checks everything about the request before the ListFill is made, because making it may
        // empty the list. The loop then turns each record into an element and goes on until the
        // key prefix no longer matches, the list is full or the client cancels.
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        const int table = call.request.word(1);
        auto key = variant_argument<tables::StaticRecord>(call.request, 2);
        const int prefix = call.request.word(3);
        const tables::TableSchema* schema = tables::schema_for_table(table);
        if (!key || !schema)
            return refusal(call, ERR_OUT_OF_STEP, "No table " + std::to_string(table));
        if (!shows(list->list_type, *key))
            return not_turned(call, std::string(schema->name), list->list_type);
        const tables::Scope scope = l_.walk_scope(call);
        // The total serves the progress messages alone. If the count gives nothing it stays 0, and
        // the fill runs without call-backs.
        std::int32_t total = 0;
        l_.records.store.count(scope, table, *key, prefix, total);
        ListFill fill(l_, call, *list, static_cast<std::size_t>(std::max(total, 0)));
        // Doubles as the position of the walk: each next() starts from the record it holds and
        // replaces it.
        tables::StaticRecord record = *key;
        int rc = l_.records.store.first(scope, table, record, prefix, nullptr);
        while (rc == 0) {
            tables::ListElement element;
            // A record that cannot be shown is passed over without ending the fill. The step below
            // still counts it, so progress goes by records walked and not by elements added.
            if (int made = l_.element_for(call, list->list_type, record, element); made == 0)
                if (!fill.add(std::move(element)))
                    break;
            if (!fill.step())
                break;
            rc = l_.records.store.next(scope, table, record, prefix, nullptr);
        }
        // The end of the table and a key that matches nothing are ordinary outcomes, giving a
        // shorter or empty list. After a cancellation or a full list rc is still 0, and finish()
        // reports those.
        if (rc != 0 && rc != tables::error_end && rc != tables::error_not_found)
            return error_word(rc);
        return fill.finish();
    }

    // SvrListUnfiledDocs: list id: the open cabinet's documents linked to no folder.
    ErrorWord unfiled(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        // Decided before the ListFill is made, as is the check for an open cabinet, so a refusal
        // keeps the list's present elements.
        if (list->list_type != LIST_DOCUMENTS)
            return not_turned(call, "doc", list->list_type);
        const tables::Scope scope = l_.walk_scope(call);
        if (scope.cabinet < 0)
            return refusal(call, ERR_NOT_FOUND, "No cabinet is open");
        std::int32_t total = 0;
        tables::StaticRecord record = doc_t {};
        // A prefix of 0 compares no key bytes, so the count and the walk below cover all documents
        // of the cabinet.
        l_.records.store.count(scope, table::documents_by_key, record, 0, total);
        ListFill fill(l_, call, *list, static_cast<std::size_t>(std::max(total, 0)));
        int rc = l_.records.store.first(scope, table::documents_by_key, record, 0, nullptr);
        while (rc == 0) {
            const doc_t& document = std::get<doc_t>(record);
            // Only the document half of the link is filled in. The prefix stops after it, so the
            // count takes in links to any folder, and a count of 0 means the document is filed
            // nowhere.
            fdi_t link;
            link.fdi_docid = document.doc_docid.view();
            link.fdi_docseq = document.doc_docseq;
            std::int32_t links = 0;
            l_.records.store.count(
                scope, table::links_by_document, link, table::document_prefix, links);
            tables::ListElement element;
            if (links == 0 && l_.element_for(call, LIST_DOCUMENTS, record, element) == 0)
                if (!fill.add(std::move(element)))
                    break;
            // Steps for filed documents as well, to match the total, which counts all documents of
            // the cabinet.
            if (!fill.step())
                break;
            rc = l_.records.store.next(scope, table::documents_by_key, record, 0, nullptr);
        }
        return fill.finish();
    }

    // SvrListCopy: source list id, target list id: the source's selected elements turned
    // into the target's kind, replacing the target's elements unless it appends.
    ErrorWord copy(RequestContext& call)
    {
        ServerList* source = l_.list_of(call, 0);
        // The target is looked up only when the source was found, so the reply text names the list
        // that was missing first.
        ServerList* target = source ? l_.list_of(call, 1) : nullptr;
        if (!source || !target)
            return error_word(ERR_OUT_OF_STEP);
        // The chosen elements are copied out before anything else happens. Source and target may
        // be the same list, and a target that does not append is emptied before the first element
        // is added.
        std::vector<tables::ListElement> chosen;
        std::copy_if(source->elements.begin(), source->elements.end(), std::back_inserter(chosen),
            selected);
        return copy_into(call, source->list_type, chosen, *target);
    }

    // Request 102: source list id, position, target list id: one element copied so.
    ErrorWord copy_one(RequestContext& call)
    {
        ServerList* source = l_.list_of(call, 0);
        ServerList* target = source ? l_.list_of(call, 2) : nullptr;
        if (!source || !target)
            return error_word(ERR_OUT_OF_STEP);
        const auto at = position(call, *source, 1);
        if (!at)
            return position_refused(call);
        // Copied by value for the same reason as in copy(): the target may be the source, and
        // filling it may empty it.
        const std::vector<tables::ListElement> chosen {source->elements[*at]};
        return copy_into(call, source->list_type, chosen, *target);
    }

private:
    // The position of argument n inside the list; nullopt outside it.
    static std::optional<std::size_t> position(
        RequestContext& call, const ServerList& list, std::size_t n)
    {
        // The sign is tested before the cast, as a negative number would turn into a huge index.
        // In an empty list no position is valid. What to answer is left to the caller: get()
        // reports the end, the others refuse.
        const std::int32_t at = call.request.word(n);
        if (at < 0 || static_cast<std::size_t>(at) >= list.elements.size())
            return std::nullopt;
        return static_cast<std::size_t>(at);
    }

    // The element argument n when it is of the list's kind; nullopt (1) otherwise.
    static std::optional<tables::ListElement> element_argument(
        RequestContext& call, const ServerList& list, std::size_t n)
    {
        auto element = variant_argument<tables::ListElement>(call.request, n);
        // Compares element codes and not list kinds, so kinds that share a code take each other's
        // elements. This check is what lets turn() fetch the type it expects from an element
        // without asking again.
        if (element && code_of(*element) != list.element_code) {
            call.reply.text = "The element is not of the list's kind";
            return std::nullopt;
        }
        return element;
    }

    static ErrorWord not_turned(RequestContext& call, const std::string& from, int to)
    {
        return refusal(call, ERR_NOT_AVAILABLE,
            "A " + from + " cannot be turned into a " + text_of(to) + " element here");
    }

    // True when the list's kind shows records of the key's type (a folder link shows a
    // document of the folder or a folder of the document).
    static bool shows(int list_type, const tables::StaticRecord& key)
    {
        // Links are settled first because they are not shown as themselves: element_for() looks
        // through them to the document or folder they lead to. For other records a trial
        // conversion without rights answers the question, and its result is thrown away.
        if (std::holds_alternative<fdi_t>(key))
            return list_type == LIST_DOCUMENTS || list_type == LIST_FOLDERS;
        return tables::record_to_element(list_type, key, {}).has_value();
    }

    // Builds the page key from a page element, or from a file element that names a document. The
    // empty text means no stored page: for other kinds, for a file element without a document, and
    // while no cabinet is open.
    std::string stored_page_file(RequestContext& call, const tables::ListElement& element)
    {
        image_t page;
        if (const auto* p = std::get_if<IPage>(&element)) {
            page.image_docid = p->docid.view();
            page.image_docseq = p->docseq;
            page.image_page = p->page;
        } else if (const auto* f = std::get_if<IFile>(&element)) {
            if (f->docid.empty())
                return {};
            page.image_docid = f->docid.view();
            page.image_docseq = f->docseq;
            page.image_page = f->page;
        } else {
            return {};
        }
        const tables::Scope scope = l_.walk_scope(call);
        if (scope.cabinet < 0)
            return {};
        return l_.records.page_file(scope.cabinet, page, false).string();
    }

    // The elements one source element turns into in the target's kind; 261 for a pair of
    // kinds the server cannot turn.
    using Turn = std::function<int(const tables::ListElement&, std::vector<tables::ListElement>&)>;

    // Picks the conversion once per copy and returns it as a function run for each chosen element.
    // The function adds what it makes to out: none, one or many. It refers to the call and this
    // object, so it must not outlive the request.
    std::optional<Turn> turn(RequestContext& call, int from, int to)
    {
        const ListTypeRole source = list_type_role(from);
        const ListTypeRole target = list_type_role(to);
        // Compares element codes, so two different kinds with the same element type are copied as
        // they are, marks included.
        if (source.element == target.element)
            return Turn([](const tables::ListElement& element, std::vector<tables::ListElement>& out) {
                out.push_back(element);
                return 0;
            });
        // Walks a table from a key record over the records of one document or folder, each
        // shown as an element of the kind.
        auto walk = [this, &call](int table, int shown_as) {
            // The table and the kind are captured by value, since the outer function has returned
            // by the time the walk runs. Both document and folder keys use the same prefix length
            // here.
            return [this, &call, table, shown_as](
                       const tables::StaticRecord& from_key, std::vector<tables::ListElement>& out) {
                const tables::Scope scope = l_.walk_scope(call);
                tables::StaticRecord record = from_key;
                int rc
                    = l_.records.store.first(scope, table, record, table::document_prefix, nullptr);
                while (rc == 0) {
                    tables::ListElement element;
                    if (l_.element_for(call, shown_as, record, element) == 0)
                        out.push_back(std::move(element));
                    rc = l_.records.store.next(
                        scope, table, record, table::document_prefix, nullptr);
                }
                // Reaching the end of the walk is success, and a source with no records simply
                // adds nothing, so the copy goes on with the next element.
                return 0;
            };
        };
        // Follows the links from the folder's side. Only the folder's id and sequence are set, and
        // the walk finds one link per document filed there.
        if (from == LIST_FOLDERS && to == LIST_DOCUMENTS) {
            auto documents = walk(table::links_by_folder, LIST_DOCUMENTS);
            return Turn([documents](const tables::ListElement& element, std::vector<tables::ListElement>& out) {
                const auto& folder = std::get<IFolder>(element);
                fdi_t link;
                link.fdi_folid = folder.folid.view();
                link.fdi_folseq = folder.folseq;
                return documents(link, out);
            });
        }
        // One table serves both targets; only the kind of element made from each page differs. The
        // page number in the key is left alone, as the walk goes over all pages of the document.
        if (from == LIST_DOCUMENTS && (to == LIST_PAGES || to == LIST_FILES)) {
            auto pages = walk(table::pages_by_key, to);
            return Turn([pages](const tables::ListElement& element, std::vector<tables::ListElement>& out) {
                const auto& document = std::get<IDocument>(element);
                image_t page;
                page.image_docid = document.docid.view();
                page.image_docseq = document.docseq;
                return pages(page, out);
            });
        }
        // The reverse of the folder case, through the link table ordered by document: a document
        // filed in three folders gives three elements.
        if (from == LIST_DOCUMENTS && to == LIST_FOLDERS) {
            auto folders = walk(table::links_by_document, LIST_FOLDERS);
            return Turn([folders](const tables::ListElement& element, std::vector<tables::ListElement>& out) {
                const auto& document = std::get<IDocument>(element);
                fdi_t link;
                link.fdi_docid = document.docid.view();
                link.fdi_docseq = document.docseq;
                return folders(link, out);
            });
        }
        // A page leads to exactly one document or one stored page, so a single read by full key
        // takes the place of a walk. Several pages of one document each give that document again;
        // duplicates are not merged.
        if (from == LIST_PAGES && (to == LIST_DOCUMENTS || to == LIST_FILES)) {
            return Turn([this, &call, to](const tables::ListElement& element, std::vector<tables::ListElement>& out) {
                const auto& page = std::get<IPage>(element);
                tables::StaticRecord record;
                if (to == LIST_DOCUMENTS) {
                    doc_t document;
                    document.doc_docid = page.docid.view();
                    document.doc_docseq = page.docseq;
                    record = document;
                } else {
                    image_t stored;
                    stored.image_docid = page.docid.view();
                    stored.image_docseq = page.docseq;
                    stored.image_page = page.page;
                    record = stored;
                }
                const int table
                    = to == LIST_DOCUMENTS ? table::documents_by_key : table::pages_by_key;
                if (int rc = l_.records.store.read(l_.walk_scope(call), table, record, nullptr);
                    rc != 0)
                    return 0; // gone since: nothing to show
                tables::ListElement made;
                if (l_.element_for(call, to, record, made) == 0)
                    out.push_back(std::move(made));
                return 0;
            });
        }
        if (from == LIST_FAX_STATUS && to == LIST_PHONE_BOOK) {
            // The phone-book entry of the job's number; its name stays empty while the
            // server keeps no phone book.
            return Turn([](const tables::ListElement& element, std::vector<tables::ListElement>& out) {
                const auto& job = std::get<IFaxStatus>(element);
                IPhoneBook entry;
                entry.text1 = job.text2.view();
                out.push_back(entry);
                return 0;
            });
        }
        // The caller turns this into a refusal that names both kinds. A new pair needs its own
        // case above.
        return std::nullopt;
    }

    // The conversion is settled before the ListFill is made, so a pair that cannot be turned
    // leaves the target as it was. Files of the source elements are not carried over, as add() is
    // called without one.
    ErrorWord copy_into(RequestContext& call, int from, const std::vector<tables::ListElement>& chosen,
        ServerList& target)
    {
        std::optional<Turn> turned = turn(call, from, target.list_type);
        if (!turned)
            return not_turned(call, text_of(from), target.list_type);
        ListFill fill(l_, call, target, chosen.size());
        std::vector<tables::ListElement> made;
        for (const tables::ListElement& element : chosen) {
            // The vector is reused, and without this the elements of earlier sources would be
            // added again.
            made.clear();
            if (int rc = (*turned)(element, made); rc != 0)
                return error_word(rc);
            bool room = true;
            // Leaving this loop early means that the target is full; room then ends the outer loop
            // too.
            for (tables::ListElement& each : made)
                if (!(room = fill.add(std::move(each))))
                    break;
            // Progress counts source elements, not what they turn into: a folder with 40 documents
            // is one step. A client can therefore cancel between folders but not in the middle of
            // one.
            if (!room || !fill.step())
                break;
        }
        return fill.finish();
    }

    // A plain reference; the functions bound in register_list_requests() hold the service and the
    // handlers together, which keeps it valid.
    ListService& l_;
};

} // namespace

// Creates the service and the handlers and ties their lifetime to the functions registered with
// the server.
ListService& register_list_requests(KelServer& server, RecordService& records)
{
    auto lists = std::make_shared<ListService>(server, records);
    auto handlers = std::make_shared<ListHandlers>(*lists);
    auto bind = [&](int request, std::function<ErrorWord(ListHandlers&, RequestContext&)> run) {
        // Each registered function holds both shared pointers, so the service lives as long as the
        // server keeps any of them. The reference returned at the end relies on that.
        server.handle(request, [lists, handlers, run](RequestContext& call) {
            return run(*handlers, call);
        });
    };
    using H = ListHandlers;
    using C = RequestContext;
    // Where requests differ only in a flag, a mark or a field, the small function fixes that value
    // and both share one method.
    bind(SvrListOpen, [](H& h, C& c) { return h.open(c); });
    bind(SvrListClose, [](H& h, C& c) { return h.close(c); });
    bind(SvrListCount, [](H& h, C& c) { return h.count(c, false); });
    bind(SvrListSelectedCount, [](H& h, C& c) { return h.count(c, true); });
    bind(SvrListSortOrder, [](H& h, C& c) { return h.property(c, &ServerList::sort); });
    bind(SvrListType, [](H& h, C& c) { return h.property(c, &ServerList::list_type); });
    bind(107, [](H& h, C& c) { return h.property(c, &ServerList::append); });
    bind(94, [](H& h, C& c) { return h.set_property(c, &ServerList::append); });
    bind(95, [](H& h, C& c) { return h.set_property(c, &ServerList::order); });
    bind(96, [](H& h, C& c) { return h.set_property(c, &ServerList::sort); });
    bind(123, [](H& h, C& c) { return h.resort(c); });
    bind(115, [](H& h, C& c) { return h.reread(c); });
    bind(SvrListGetPos, [](H& h, C& c) { return h.get(c); });
    bind(SvrListSetPos, [](H& h, C& c) { return h.set(c); });
    bind(SvrListAdd, [](H& h, C& c) { return h.add(c); });
    bind(SvrListSelectAll, [](H& h, C& c) { return h.mark_all(c, 1); });
    bind(SvrListDeselectAll, [](H& h, C& c) { return h.mark_all(c, 0); });
    bind(SvrListSelectOne, [](H& h, C& c) { return h.mark_one(c, 1); });
    bind(SvrListDeselectOne, [](H& h, C& c) { return h.mark_one(c, 0); });
    bind(SvrListNextSelected, [](H& h, C& c) { return h.walk_selected(c, true); });
    bind(SvrListPrevSelected, [](H& h, C& c) { return h.walk_selected(c, false); });
    bind(SvrListDeleteSelected, [](H& h, C& c) { return h.delete_selected(c); });
    bind(SvrListClear, [](H& h, C& c) { return h.clear(c); });
    bind(106, [](H& h, C& c) { return h.get_file(c); });
    bind(SvrListPutFile, [](H& h, C& c) { return h.put_file(c); });
    bind(SvrListFill, [](H& h, C& c) { return h.fill(c); });
    bind(SvrListUnfiledDocs, [](H& h, C& c) { return h.unfiled(c); });
    bind(SvrListCopy, [](H& h, C& c) { return h.copy(c); });
    bind(102, [](H& h, C& c) { return h.copy_one(c); });
    // A client may leave without closing its lists. Their files are removed here, and the walks
    // made under the session's own number are dropped; it must be the number walk_scope() gives
    // out.
    server.on_session_end([lists](Session& session) {
        for (const std::optional<ServerList>& list : session.lists)
            if (list)
                ListService::remove_files(*list);
        lists->records.store.forget_walks(
            own_walks + static_cast<tables::ConnectionId>(session.id));
    });
    return *lists;
}

} // namespace kelsvr
