// The static-table requests (records, their description texts, walks, counts, elements)
// and the record lock.

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/login_policy.h"
#include "outside/kelsvr/server/record_service.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/server/row_files.h"
#include "outside/kelsvr/server/scanner_service.h"
#include "outside/kelsvr/server/table_numbers.h"
#include "outside/kelsvr/tables/elements.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <type_traits>
#include <variant>

namespace kelsvr {

namespace {

namespace fs = std::filesystem;

// Turns record requests into calls on the shared table store. A handler copies a typed record out
// of the request's arguments, works on that copy, and puts it back once the store has succeeded.
// Adding, updating and deleting a record pass a rights check first and then wait for the record
// lock; reads do not wait for it. Password scrambles are split off on the way in and filled in
// from the session on the way out. The registration at the end binds handlers to request numbers
// and shares one RecordService with the cabinet and list requests.
template <class T, class Variant> struct InVariant;
template <class T, class... A>
struct InVariant<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {
};

// The value of one of Variant's types that a request argument holds; nullopt when it holds
// none (or the client sent none).
template <class Variant>
std::optional<Variant> variant_argument(ServerRequest& request, std::size_t n)
{
    // The index is tested before the argument is touched, so a request with too few arguments
    // gives nullopt like one that left the argument out.
    if (n >= request.arguments.size() || !request.arguments[n].present)
        return std::nullopt;
    return std::visit(
        [](auto& value) -> std::optional<Variant> {
            using T = std::decay_t<decltype(value)>;
            // The test must be made at compile time: storage can hold types that Variant has no
            // alternative for, and the conversion in the other branch must not be compiled for
            // those.
            if constexpr (InVariant<T, Variant>::value)
                return Variant(value);
            else
                return std::nullopt;
        },
        request.arguments[n].storage);
}

// The result is a copy. What a handler changes in it reaches the client only through put_record.
std::optional<tables::StaticRecord> record_argument(ServerRequest& request, std::size_t n)
{
    return variant_argument<tables::StaticRecord>(request, n);
}

// Writes the record back into the argument it came from. If the request has no slot of the
// record's own type there, nothing is written and the caller is not told.
void put_record(ServerRequest& request, std::size_t n, const tables::StaticRecord& record)
{
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if (T* slot = request.value<T>(n))
                *slot = value;
        },
        record);
}

std::optional<tables::ListElement> element_argument(ServerRequest& request, std::size_t n)
{
    return variant_argument<tables::ListElement>(request, n);
}

// Unlike put_record this reports a missing slot, so that to_element can answer with an error
// instead of an element the client would not receive.
bool put_element(ServerRequest& request, std::size_t n, const tables::ListElement& element)
{
    return std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            T* slot = request.value<T>(n);
            if (slot)
                *slot = value;
            return slot != nullptr;
        },
        element);
}

// The text out argument n, when the client asked for it.
std::optional<std::string>* text_out(ServerRequest& request, std::size_t n)
{
    if (n >= request.arguments.size() || !request.arguments[n].present)
        return nullptr;
    return request.value<std::optional<std::string>>(n);
}

// User records never keep a password scramble: what a client writes there is hashed into
// the base host's credentials, and reads show it only to the session's own user.
void show_user(RequestContext& call, tables::StaticRecord& record)
{
    // A setup row may hold a policy value, so it goes through hide_policy_value for the session's
    // user before it leaves the server.
    if (auto* row = std::get_if<abva_t>(&record))
        hide_policy_value(*row, call.session.user, call.server.base_host_of(call.host));
    auto* user = std::get_if<ssuser_t>(&record);
    if (!user)
        return;
    // The scramble comes from the session because the stored column is blank. The name alone is
    // not enough: the session must also be logged in, otherwise the field is blanked.
    const bool own = call.session.logged_in && user->ssuser_userid.view() == call.session.user;
    user->ssuser_text2 = own ? call.session.scramble.c_str() : "";
}

// Moves the scramble out of a user record before the record is stored. Returns false when the base
// host's credentials could not be set, and true at once for other record types.
bool keep_user_password(
    RequestContext& call, tables::StaticRecord& record, const tables::StaticRecord* before)
{
    auto* user = std::get_if<ssuser_t>(&record);
    if (!user)
        return true;
    const std::string scramble = user->ssuser_text2.str();
    const auto* old = before ? std::get_if<ssuser_t>(before) : nullptr;
    // A blank scramble leaves the password alone, and so does one equal to the before image. With
    // old "abc", a new "abc" or "" sets nothing and "xyz" is set; with no before image any
    // scramble that is not blank is set.
    const bool changed = !scramble.empty() && (!old || old->ssuser_text2.view() != scramble);
    if (changed) {
        Host& base = call.server.base_host_of(call.host);
        if (!base.passwords.set(user->ssuser_userid.view(), scramble))
            return false;
        // Keeps the session in step with the new password, since show_user fills the user's own
        // record from the session.
        if (user->ssuser_userid.view() == call.session.user)
            call.session.scramble = scramble;
    }
    // Blanked even when nothing changed, so that the table row does not receive the scramble.
    user->ssuser_text2 = "";
    return true;
}

ErrorWord answer(int number)
{
    return error_word(number);
}

// 40 for a write the session may not make: a guarded setup row it may not write (see
// login_policy.h), as it writes it or as it is stored (the row replaced or deleted), and
// another user's password unless it is the administrator. The policy account sets no
// password: it only counts failed logins.
ErrorWord guard_write(RequestContext& call, const tables::StaticRecord& record,
    const tables::StaticRecord* before, const std::optional<tables::StaticRecord>& stored = {})
{
    // Rights are judged on the base host, the same one whose credentials keep_user_password
    // changes.
    Host& base = call.server.base_host_of(call.host);
    // The administrator passes here, before the setup rows and the password are looked at.
    if (host_administrator(base, call.session.user))
        return 0;
    // Both versions of a setup row must be writable. Checking the sent row alone would let a
    // session replace a guarded row by sending one that is not guarded. A null entry, for a row
    // that is not stored, is skipped.
    for (const tables::StaticRecord* written : {&record, stored ? &*stored : nullptr})
        if (const auto* row = written ? std::get_if<abva_t>(written) : nullptr)
            if (!policy_row_writable(base, *row, call.session.user))
                return error_word(ERR_RIGHT_REFUSED);
    if (const auto* user = std::get_if<ssuser_t>(&record)) {
        const auto* old = before ? std::get_if<ssuser_t>(before) : nullptr;
        // This must stay the same test as in keep_user_password: a write let through here as
        // setting no password must not set one there. So a user may send back another user's
        // record if its scramble is blank or equals the before image.
        const bool sets_password = !user->ssuser_text2.empty()
            && (!old || old->ssuser_text2.view() != user->ssuser_text2.view());
        if (sets_password && user->ssuser_userid.view() != call.session.user)
            return error_word(ERR_RIGHT_REFUSED);
    }
    return 0;
}

// After a write: the administrator's lockout row with a count of 0 unlocks the account (the
// policy account's does not: its password is no secret of the administrator's).
void after_write(RequestContext& call, const tables::StaticRecord& record)
{
    // Runs after the store has accepted the row, so a failed write unlocks nothing.
    const auto* row = std::get_if<abva_t>(&record);
    if (!row || row->abva_class.view() != "SSLOCKOUT")
        return;
    Host& base = call.server.base_host_of(call.host);
    // atoi gives 0 for text that does not start with a number, so a blank value unlocks as "0"
    // does, while "3" changes nothing.
    if (host_administrator(base, call.session.user) && std::atoi(row->abva_value.str().c_str()) == 0)
        count_successful_login(base, row->abva_key.view());
}

// A new password that the user has used before is refused.
ErrorWord refuse_remembered(RequestContext& call, const tables::StaticRecord& record,
    const tables::StaticRecord* before)
{
    // Needs the scramble still in the record, so it has to run before keep_user_password blanks
    // it. A blank scramble sets no password and passes.
    const auto* user = std::get_if<ssuser_t>(&record);
    if (!user || user->ssuser_text2.empty())
        return 0;
    const auto* old = before ? std::get_if<ssuser_t>(before) : nullptr;
    // A scramble sent back unchanged is not a new password, so it is not looked up among the
    // remembered ones.
    if (old && old->ssuser_text2.view() == user->ssuser_text2.view())
        return 0;
    if (!password_remembered(call.server.base_host_of(call.host), user->ssuser_userid.view(),
            user->ssuser_text2.view()))
        return 0;
    call.reply.text = "Password has been used.";
    return error_word(ERR_LOGIN_REFUSED);
}

// Each public method serves one request, or the four walks together, and returns 0 for success.
// The methods keep no state of their own: what they need comes from the call or from the shared
// service.
class Handlers {
public:
    explicit Handlers(RecordService& records)
        : r_(records)
    {
    }

    // SvrRecAdd: table, record in/out, text or null. A cabinet record gets its folders and
    // file set in the host's data root first.
    ErrorWord add(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        // Refused before the wait, so that a session without the right does not queue for the
        // record lock.
        if (ErrorWord refused = guard_write(call, *record, nullptr))
            return refused;
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        // The folders and tables are made before the row is added, so a failure here leaves no row
        // that names a cabinet without files.
        if (auto* cabinet = std::get_if<cab_t>(&*record))
            if (ErrorWord made = make_cabinet(call, *cabinet))
                return made;
        if (!keep_user_password(call, *record, nullptr))
            return answer(tables::error_add);
        // A copy of the row as sent, for after_write. The record itself goes on to the store and
        // show_user, which may change it.
        const tables::StaticRecord written = *record;
        const int rc
            = r_.store.add(r_.scope(call), call.request.word(0), *record, call.request.text(2));
        // On an error the client's own argument stays as it was sent, because put_record has not
        // run yet.
        if (rc != 0)
            return answer(rc);
        after_write(call, written);
        show_user(call, *record);
        put_record(call.request, 1, *record);
        return 0;
    }

    // Takes the table, the key record and the text. A text the client left out is stored as an
    // empty one.
    ErrorWord text_add(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        const std::string* text = call.request.text(2);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        return answer(
            r_.store.text_add(r_.scope(call), call.request.word(0), *record, text ? *text : ""));
    }

    // Takes the same arguments as text_add and also treats a missing text as empty.
    ErrorWord text_update(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        const std::string* text = call.request.text(2);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        return answer(
            r_.store.text_update(r_.scope(call), call.request.word(0), *record, text ? *text : ""));
    }

    // The text is read even when the client gave no argument to receive it, so the answer still
    // tells whether the read succeeded. The record is not written back.
    ErrorWord text_read(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        auto* out = text_out(call.request, 2);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        std::string text;
        if (int rc = r_.store.text_read(r_.scope(call), call.request.word(0), *record, text);
            rc != 0)
            return answer(rc);
        if (out)
            *out = std::move(text);
        return 0;
    }

    // SvrRecCount: table, key record, prefix length, count out.
    ErrorWord count(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        // The count is the whole result, so a request without a slot for it is refused, whereas a
        // missing text argument in read is accepted.
        auto* out = call.request.value<std::int32_t>(3);
        if (!record || !out)
            return answer(ERR_OUT_OF_STEP);
        return answer(r_.store.count(
            r_.scope(call), call.request.word(0), *record, call.request.word(2), *out));
    }

    ErrorWord remove(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        // Fetched before the delete, because afterwards the row can no longer be read. The stored
        // row, not the client's copy of it, decides the rights and which files are removed.
        const std::optional<tables::StaticRecord> stored = stored_setup_row(call, *record);
        if (ErrorWord refused = guard_write(call, *record, nullptr, stored))
            return refused;
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        // A delete that fails returns here, so the row's files stay as long as the row does.
        if (int rc = r_.store.remove(r_.scope(call), call.request.word(0), *record); rc != 0)
            return answer(rc);
        // The files a row owns go with it.
        if (stored)
            remove_row_files(call.host, std::get<abva_t>(*stored));
        return 0;
    }

    // SvrRecRead: table, key record in/out, text out or null.
    ErrorWord read(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        auto* out = text_out(call.request, 2);
        std::string text;
        // A null text tells the store that the client asked for none.
        const int rc
            = r_.store.read(r_.scope(call), call.request.word(0), *record, out ? &text : nullptr);
        return deliver(call, rc, *record, out, std::move(text));
    }

    // SvrRecFirst, SvrRecLast, SvrRecNext, SvrRecPrev: table, record in/out, prefix length,
    // text out or null.
    ErrorWord walk(RequestContext& call, int request)
    {
        auto record = record_argument(call.request, 1);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        auto* out = text_out(call.request, 3);
        std::string text;
        std::string* wanted = out ? &text : nullptr;
        // The scope carries the session's id as the connection and the handle of its open cabinet,
        // if it has one. The walks the store keeps are tied to that connection.
        const tables::Scope scope = r_.scope(call);
        const int table = call.request.word(0);
        const int prefix = call.request.word(2);
        int rc = 0;
        switch (request) {
        case SvrRecFirst:
            rc = r_.store.first(scope, table, *record, prefix, wanted);
            break;
        case SvrRecLast:
            rc = r_.store.last(scope, table, *record, prefix, wanted);
            break;
        case SvrRecNext:
            rc = r_.store.next(scope, table, *record, prefix, wanted);
            break;
        // This is SvrRecPrev: the registration binds this method to the four walk requests and
        // nothing else.
        default:
            rc = r_.store.prev(scope, table, *record, prefix, wanted);
            break;
        }
        return deliver(call, rc, *record, out, std::move(text));
    }

    // SvrRecAtPercent: table, record out, prefix length, percentage.
    ErrorWord at_percent(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        // The percentage is cut to its low 16 bits, as a signed number: a word of 65586 counts as
        // 50 and 65535 as -1.
        const int rc = r_.store.at_percent(r_.scope(call), call.request.word(0), *record,
            call.request.word(2), static_cast<std::int16_t>(call.request.word(3)));
        return deliver(call, rc, *record, nullptr, {});
    }

    // SvrRecUpdate: table, record in/out, before image or null, text or null.
    ErrorWord update(RequestContext& call)
    {
        auto record = record_argument(call.request, 1);
        auto before = record_argument(call.request, 2);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        // The before image holds the key the row is stored under. When an update changes the key
        // from A to B, looking up B would miss the row being replaced, so the new record serves as
        // the key only when no before image came.
        const std::optional<tables::StaticRecord> stored
            = stored_setup_row(call, before ? *before : *record);
        if (ErrorWord refused = guard_write(call, *record, before ? &*before : nullptr, stored))
            return refused;
        // A lexicon's or training's key names its files: only its description changes.
        if (const auto* row = std::get_if<abva_t>(&*record); row && row_keeps_its_key(*row)) {
            if (!stored)
                return answer(tables::error_not_found);
            // The row is rebuilt from the stored one and takes nothing but the value from the
            // client, so a changed key or any other changed column in the request is dropped.
            abva_t kept = std::get<abva_t>(*stored);
            kept.abva_value = row->abva_value.view();
            record = kept;
            // The client's before image is dropped too, as it may not match the stored row the
            // update now starts from. The steps below then run without one.
            before.reset();
        }
        // Must come before keep_user_password, which blanks the scramble this looks at.
        if (ErrorWord used = refuse_remembered(call, *record, before ? &*before : nullptr))
            return used;
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        const tables::StaticRecord written = *record;
        if (!keep_user_password(call, *record, before ? &*before : nullptr))
            return answer(tables::error_update);
        // The before image is compared with itself, so no password counts as changed and the call
        // just blanks its scramble, to match the blank column in the table. It must follow the
        // call above, which still needs the old scramble to compare with.
        if (before)
            keep_user_password(call, *before, &*before);
        // The text is argument 3 here, not 2 as in add, because the before image takes argument 2.
        const int rc = r_.store.update(r_.scope(call), call.request.word(0), *record,
            before ? &*before : nullptr, call.request.text(3));
        if (rc != 0)
            return answer(rc);
        after_write(call, written);
        show_user(call, *record);
        put_record(call.request, 1, *record);
        return 0;
    }

    // SvrRecToObject: table, list kind, mark, record, element out. A non-zero mark makes
    // the element a selected one, as a client appending it to a list to copy from wants.
    ErrorWord to_element(RequestContext& call)
    {
        auto record = record_argument(call.request, 3);
        if (!record)
            return answer(ERR_OUT_OF_STEP);
        const int list_type = call.request.word(1);
        // Stays 0 for all records but cabinets, whose elements carry the rights folded for the
        // session's user.
        std::int32_t rights = 0;
        if (const auto* cabinet = std::get_if<cab_t>(&*record)) {
            Host& base = call.server.base_host_of(call.host);
            rights = static_cast<std::int32_t>(
                fold_rights(*base.tables, call.session.user, "C", cabinet->cab_cabid.view()));
        }
        tables::ListElement element;
        if (int rc
            = tables::element_of(r_.store, r_.scope(call), list_type, *record, rights, element);
            rc != 0)
            return answer(rc);
        // The visitor compiles only while each element type has a selected field, so a new type in
        // ListElement needs one too.
        if (call.request.word(2) != 0)
            std::visit([](auto& value) { value.selected = 1; }, element);
        return put_element(call.request, 4, element) ? 0 : answer(tables::error_not_found);
    }

    // SvrObjectToRecord: list kind, element, record out.
    ErrorWord to_record(RequestContext& call)
    {
        auto element = element_argument(call.request, 1);
        if (!element)
            return answer(ERR_OUT_OF_STEP);
        tables::StaticRecord record;
        if (int rc
            = tables::record_of(r_.store, r_.scope(call), call.request.word(0), *element, record);
            rc != 0)
            return answer(rc);
        // The record is filled in by the server, so it needs the same hiding as one that was read.
        show_user(call, record);
        put_record(call.request, 2, record);
        return 0;
    }

    // The lock belongs to the session's id, not to this request, so it outlasts the call until
    // unlock or the end of the session. While it is held, the store gathers writes into one batch.
    // A call with nothing in serving to wait with answers 0 and takes no lock.
    ErrorWord lock(RequestContext& call)
    {
        if (!call.serving)
            return 0;
        return answer(
            r_.locks.lock(static_cast<tables::ConnectionId>(call.session.id), *call.serving));
    }

    // Answers 0 whether or not the session held the lock. Releasing it ends the batch that was
    // begun when it was taken.
    ErrorWord unlock(RequestContext& call)
    {
        r_.locks.unlock(static_cast<tables::ConnectionId>(call.session.id));
        return 0;
    }

private:
    // The setup row a write replaces or deletes, as it is stored (found by the key of the
    // record given); nullopt for other records and rows that are not stored.
    std::optional<tables::StaticRecord> stored_setup_row(
        RequestContext& call, const tables::StaticRecord& key)
    {
        if (!std::holds_alternative<abva_t>(key))
            return std::nullopt;
        tables::Scope scope = r_.scope(call);
        scope.connection = 0; // the server's own walk, not the client's
        // The copy goes in as the key and comes back as the stored row, so the caller's record is
        // left alone.
        tables::StaticRecord found = key;
        // Reads through the fixed table that is ordered by key, whatever table number the client
        // sent.
        if (r_.store.read(scope, table::setup_rows_by_key, found, nullptr) != 0)
            return std::nullopt;
        return found;
    }

    // The common end of read, walk and at_percent. On an error nothing is written back. Hiding
    // comes before put_record, since what that copies into the argument is what the client gets.
    ErrorWord deliver(RequestContext& call, int rc, tables::StaticRecord& record,
        std::optional<std::string>* out, std::string text)
    {
        if (rc != 0)
            return answer(rc);
        show_user(call, record);
        put_record(call.request, 1, record);
        if (out)
            *out = std::move(text);
        return 0;
    }

    // A new cabinet's folders (its own and its buffer folder) and its tables.
    ErrorWord make_cabinet(RequestContext& call, const cab_t& cabinet)
    {
        // A blank path gives a folder under "cabinets" named from the cabinet's id and number,
        // such as ABC.3; any other path is confined to the host's root. Without a folder the
        // cabinet is refused.
        const auto folder = r_.cabinet_folder(call.host, cabinet);
        if (!folder)
            return answer(ERR_CANNOT_CREATE);
        const fs::path root = call.host.settings.root;
        if (!make_folders_in_root(root, *folder))
            return answer(ERR_CANNOT_CREATE);
        // A blank second path must be skipped: cabinet_folder would turn it into the default
        // folder.
        if (!cabinet.cab_path2.empty()) {
            // cabinet_folder looks at cab_path, so a copy of the record carries the second path
            // there and gets the same confinement to the root.
            const auto buffer = r_.cabinet_folder(call.host, [&] {
                cab_t other = cabinet;
                other.cab_path = cabinet.cab_path2.view();
                return other;
            }());
            if (!buffer || !make_folders_in_root(root, *buffer))
                return answer(ERR_CANNOT_CREATE);
        }
        // Checks that the table files fit under the descriptor limit with 16 to spare. With 1000
        // in use, 20 needed and a limit of 1024 the sum is 1036, so the cabinet is refused and the
        // reply text says why.
        if (ErrorWord refused = r_.room_for_cabinet(call, *folder, ERR_CANNOT_CREATE))
            return refused;
        int handle = -1;
        if (r_.store.open_cabinet(folder->string(), handle) != 0)
            return answer(ERR_CANNOT_CREATE);
        // The tables were opened just to set them up. No session is tied to this handle, so
        // nothing else would close it and its descriptors would stay in use.
        r_.store.close_cabinet(handle);
        return 0;
    }

    // A plain reference, so the service must outlive the handlers. The registered lambdas see to
    // that by holding both.
    RecordService& r_;
};

// The first host's setting serves the whole server; with no host, or a missing or blank setting,
// the wait is 10 seconds.
std::chrono::milliseconds lock_wait_of(KelServer& server)
{
    if (server.hosts().empty())
        return std::chrono::seconds(10);
    const auto text = server.hosts().front()->settings.ini.value("Server", "LockWait");
    if (!text || text->empty())
        return std::chrono::seconds(10);
    // The setting is in milliseconds: "2500" means two and a half seconds. Text that does not
    // start with a number gives 0.
    return std::chrono::milliseconds(std::strtol(std::string(*text).c_str(), nullptr, 10));
}

} // namespace

void register_cabinet_requests(KelServer& server, const std::shared_ptr<RecordService>& records);

RecordService& register_record_requests(KelServer& server)
{
    auto records = std::make_shared<RecordService>(server.table_store(), lock_wait_of(server));
    auto handlers = std::make_shared<Handlers>(*records);
    // Each lambda holds the service as well as the handlers, because Handlers keeps just a
    // reference to it.
    auto bind = [&](int request, ErrorWord (Handlers::*method)(RequestContext&)) {
        server.handle(request, [records, handlers, method](RequestContext& call) {
            return ((*handlers).*method)(call);
        });
    };
    bind(SvrRecAdd, &Handlers::add);
    bind(SvrRecTextAdd, &Handlers::text_add);
    bind(SvrRecCount, &Handlers::count);
    bind(SvrRecDelete, &Handlers::remove);
    bind(SvrRecRead, &Handlers::read);
    bind(SvrRecTextRead, &Handlers::text_read);
    bind(SvrRecAtPercent, &Handlers::at_percent);
    bind(SvrRecUpdate, &Handlers::update);
    bind(SvrRecTextUpdate, &Handlers::text_update);
    bind(SvrRecToObject, &Handlers::to_element);
    bind(SvrObjectToRecord, &Handlers::to_record);
    bind(SvrLock, &Handlers::lock);
    bind(SvrUnlock, &Handlers::unlock);
    // The four walks share one method, so the request number is captured to tell them apart.
    for (int request : {SvrRecFirst, SvrRecLast, SvrRecNext, SvrRecPrev})
        server.handle(request, [records, handlers, request](RequestContext& call) {
            return handlers->walk(call, request);
        });
    // Closes the session's cabinet, forgets its walks and releases its lock. Without this a client
    // that went away while holding the lock would keep it, with the batch still open.
    server.on_session_end([records](Session& session) { records->end_session(session.id); });
    register_cabinet_requests(server, records);
    // The list requests come before the registrations below, which need the ListService returned
    // here.
    ListService& lists = register_list_requests(server, *records);
    register_store_requests(server, lists);
    register_search_requests(server, lists);
    register_filing_requests(server, lists);
    register_report_requests(server, lists);
    register_scanner_requests(server, lists);
    // The reference stays valid after the local pointer is gone, for as long as the server keeps
    // the handlers that share ownership.
    return *records;
}

} // namespace kelsvr
