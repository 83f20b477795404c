/*
 * Carries out one numbered request against a server from start to end. Arguments are checked
 * against the catalogue signature, a connection is picked or opened, the request is packed,
 * call-backs are answered until the final reply comes, and the received values are stored. The
 * check yields one ArgumentPlan per argument, and both the packing and the reading loop walk these
 * plans in signature order. Shared state is a busy flag, set just around the exchange, and the
 * registry of open tables, changed after a successful reply. Because the flag is cleared first,
 * the later steps can call api_send themselves.
 */
#include "api/core/requests/api_send.h"

#include "api/core/wire/argument_roles.h"
#include "api/core/wire/column_types.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/file_transfer.h"
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_items.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/wire/user_tables.h"
#include "base/env_overlay.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Numbers that KelErrNo takes out of a call-back's error word. Call-backs with these two are
// handled here; any other number goes to KelHandleError.
constexpr int callback_form_refresh = 274;
constexpr int callback_auto_sequence = 295;
// With this outcome number the final reply still carries its values, so they are read before the
// error is returned.
constexpr int reply_keeps_values = 28;

// One flag serves every ServerHandle, so a request running on one handle makes api_send refuse a
// call on another too.
struct ApiSendState {
    bool busy = false;
};

ApiSendState& state()
{
    static ApiSendState sending;
    return sending;
}

// Ends the call timing once, on whichever way the call leaves.
class CallTiming {
public:
    CallTiming() { call_timing_begin(); }
    ~CallTiming() { end(); }
    CallTiming(const CallTiming&) = delete;
    CallTiming& operator=(const CallTiming&) = delete;
    // May be called twice: the second call finds running_ false and does nothing. api_send relies
    // on this when it ends the timing early and the destructor follows.
    void end()
    {
        if (running_)
            call_timing_end();
        running_ = false;
    }

private:
    bool running_ = true;
};

// Gives nullopt for a null pointer or a slot of another type, but an empty view for an empty
// string; closing depends on that difference. The view points into the caller's string.
std::optional<std::string_view> host_in(const WireSlot& slot)
{
    if (std::string* const* text = std::get_if<std::string*>(&slot); text && *text)
        return std::string_view(**text);
    return std::nullopt;
}

std::string request_text(int request, std::string_view what)
{
    return "request " + std::to_string(request) + ": " + std::string(what);
}

// What one argument is for the request under way.
struct ArgumentPlan {
    ArgumentPair pair;
    // Wire codes for the two directions. A negative code stands for a record of table number
    // -code, and WIRE_NOTHING means that the type could not be worked out.
    int request_code = 0;
    int reply_code = 0;
    bool zero = false; // travels as presence byte 1 alone
    int element_type = 0; // element type remembered where the argument stands
};

// Checks the arguments against the signature and works out how each one travels, without
// any side effect. The element and record types come from the arguments before each one.
ErrorWord plan_arguments(const RequestEntry& entry, std::span<const WireSlot> arguments,
    std::vector<ArgumentPlan>& plans)
{
    const auto pairs = entry.signature.arguments();
    // The count must match exactly, so a caller that leaves out a value still passes an empty slot
    // for it. A request with the notation "none" takes no slots.
    if (arguments.size() != pairs.size()) {
        return kel_fail(ERR_MISSING_ARGUMENT,
            request_text(entry.number,
                "takes " + std::to_string(pairs.size()) + " arguments, not "
                    + std::to_string(arguments.size())));
    }
    ArgumentTypes types;
    plans.clear();
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        const ArgumentPair pair = pairs[at];
        const WireSlot& slot = arguments[at];
        ArgumentPlan plan {pair, types.code_for(pair, Travel::request),
            types.code_for(pair, Travel::reply), wire_slot_is_zero(slot), types.element_type()};
        const std::string which = "argument " + std::to_string(at + 1);
        // Both codes are checked for every argument, whichever way it travels. A received-only
        // argument of unknown type passes and is skipped in the reply pass; a sent one fails
        // unless it is zero, since then just its presence byte goes out.
        for (int code : {plan.request_code, plan.reply_code}) {
            // An element or record whose type is not known is neither packed nor read; one
            // that would travel out would leave the server reading the wrong bytes.
            if (code == WIRE_NOTHING) {
                if (!plan.zero && pair.sent())
                    return kel_fail(ERR_MISSING_ARGUMENT,
                        request_text(entry.number, which + " has no known type"));
                continue;
            }
            if (!wire_slot_fits(code, slot))
                return kel_fail(ERR_MISSING_ARGUMENT,
                    request_text(entry.number, which + " is not of its type"));
            // Code -7, for example, stands for a record of table 7, which must be open. A zero
            // argument has no record to convert and passes.
            if (code < 0 && !plan.zero && !KelGetTable(-code))
                return kel_fail(ERR_MISSING_ARGUMENT,
                    request_text(entry.number, which + " is a record of a table that is not open"));
        }
        // Must stay after the code_for calls, since each argument is typed by those before it. In
        // SvrObjectToRecord, "5> listtype, 2> elem, 2< rec", noting the first argument is what
        // gives the second its element type.
        types.note(pair, wire_slot_word(slot));
        plans.push_back(plan);
    }
    return 0;
}

// A connection failure ends the call; unless it was "already connected" the first
// connection becomes current again.
ErrorWord connect_or_select_first(ServerHandle* handle, std::optional<std::string_view> host)
{
    const ErrorWord error = connect_server(handle, host);
    if (error && KelErrNo(error) != ERR_ALREADY_CONNECTED)
        select_first_slot(handle);
    return error;
}

// A result of 0 from switch_svr means that a connection to the host was found and made current, so
// no new one is opened.
ErrorWord select_or_connect(ServerHandle* handle, std::optional<std::string_view> host)
{
    if (switch_svr(handle, host) == 0)
        return 0;
    return connect_or_select_first(handle, host);
}

std::optional<std::string_view> table_host(const DT_TABLE& table)
{
    return table.host.view();
}

// Picks the current connection by the arguments' connection roles.
ErrorWord choose_connection(
    ServerHandle* handle, std::span<const ArgumentPlan> plans, std::span<const WireSlot> arguments)
{
    // Arguments are taken in signature order and a later one can switch the connection again, so
    // the last choice stands. A request without such arguments goes out on the connection that is
    // already current.
    for (std::size_t at = 0; at < plans.size(); ++at) {
        const ArgumentPair pair = plans[at].pair;
        const WireSlot& slot = arguments[at];
        const ArgumentRole role = pair.role();
        if (pair.type == WIRE_TEXT) {
            const auto host = host_in(slot);
            // These two roles insist on a new connection: connect_server is called at once, and
            // its already-connected error ends the call as well. ROLE_SELECT below first accepts
            // an existing connection.
            if (role == ROLE_OPEN || role == ROLE_CONNECT) {
                if (ErrorWord error = connect_or_select_first(handle, host))
                    return error;
            } else if (role == ROLE_SELECT) {
                if (ErrorWord error = select_or_connect(handle, host))
                    return error;
            } else if (role == ROLE_CLOSE) {
                // Closing does not connect. With no host the connection found by select_first_slot
                // is taken, and ERR_END tells that none is left; with a host, that host must
                // already be connected.
                if (!host) {
                    if (!select_first_slot(handle))
                        return kel_fail(ERR_END);
                } else if (ErrorWord error = switch_svr(handle, host)) {
                    return error;
                }
            }
        } else if (pair.type == WIRE_DT_TABLE && (role == ROLE_OPEN || role == ROLE_SELECT)) {
            if (const DT_TABLE* table = wire_slot_descriptor(slot)) {
                if (ErrorWord error = select_or_connect(handle, table_host(*table)))
                    return error;
            }
        } else if (pair.type == WIRE_TABLE_HOST && wire_slot_word(slot) != -1) {
            // -1 names the database server's word-token table by its name; the request's
            // other table, or the current connection, routes it.
            const DT_TABLE* table = KelGetTable(wire_slot_word(slot));
            // A table number leads to the connection of its host but does not open one, unlike the
            // descriptor above. A table that is still registered while its host is no longer
            // connected therefore fails here.
            if (!table || switch_svr(handle, table_host(*table)) != 0)
                return kel_fail(ERR_MISSING_ARGUMENT,
                    "table " + std::to_string(wire_slot_word(slot)) + " is not open");
        }
    }
    return 0;
}

int index_count(const DT_TABLE& table)
{
    return static_cast<int>(table.indexes.size());
}

// The lowest run of free registry places for the table and its indexes; -1 when none.
int free_registry_run(const DT_TABLE& table)
{
    // The run covers count + 1 places, one for the table and one per index. With 2 indexes and
    // place 0 taken, first = 0 fails at once, and 1 is returned if places 1, 2 and 3 are free. The
    // loop bound keeps first + count below table_registry_size.
    const int count = index_count(table);
    for (int first = 0; first < table_registry_size - count; ++first) {
        bool free = true;
        for (int place = first; place <= first + count && free; ++place)
            free = KelGetTable(place) == nullptr;
        if (free)
            return first;
    }
    return -1;
}

// The run includes place first + count, hence the strict comparison. In a registry of 100 places,
// first = 97 with 2 indexes ends at 99 and fits, while 98 would end at 100 and does not.
bool in_registry(int first, int count)
{
    return first >= 0 && first + count < table_registry_size;
}

// Enters the table at places first to first + count, or clears them (table null). Every
// place must be empty to enter and taken to clear; otherwise nothing changes.
ErrorWord update_registry(int first, int count, DT_TABLE* table)
{
    // The whole run is checked before anything is written, so a mismatch in one place leaves the
    // registry as it was. The test is true when a place is taken while entering, or empty while
    // clearing.
    for (int place = first + count; place >= first; --place) {
        if ((KelGetTable(place) != nullptr) == (table != nullptr))
            return kel_fail(ERR_MISSING_ARGUMENT, "the registry of open tables is out of step");
    }
    for (int place = first + count; place >= first; --place)
        KelSetTable(place, table);
    return 0;
}

std::optional<long long> leading_number(std::string_view text)
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped here; a
    // minus sign it reads itself. Text after the digits is ignored, so " +42x" gives 42. No
    // digits, or a number too large for long long, gives nullopt.
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    long long value = 0;
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (result.ec != std::errc())
        return std::nullopt;
    return value;
}

// Call-back 295: "column|value" for a column that the server numbered while adding the
// record. Only short and long columns it may number take the value.
void store_auto_sequence(std::string_view text, const DT_TABLE* table, std::span<std::byte> record)
{
    if (!table || record.empty())
        return;
    const std::size_t bar = text.find('|');
    const auto column = leading_number(text.substr(0, bar));
    // "3|1204" means column 3, counted from 0, and value 1204. Without a bar the whole text is
    // read as the column and the value is 0. A value that does not read is 0 as well, while a
    // column that does not read stores nothing.
    const long long value
        = bar == std::string_view::npos ? 0 : leading_number(text.substr(bar + 1)).value_or(0);
    // Where the table has a layout_base, both the column number and the offset refer to that
    // layout.
    const DT_TABLE& layout = table->layout_base ? *table->layout_base : *table;
    if (!column || *column < 0 || *column >= static_cast<long long>(layout.columns.size()))
        return;
    const DT_COLUMN& target = layout.columns[static_cast<std::size_t>(*column)];
    const auto offset = static_cast<std::size_t>(std::max<int>(target.offset, 0));
    // The field must lie wholly inside the record; otherwise, and for other column types, the
    // record stays unchanged. The value is narrowed to the column's width, and memcpy copes with
    // an offset that is not aligned for the integer.
    if (target.type == COLUMN_SERVER_SHORT && offset + 2 <= record.size()) {
        const auto number = static_cast<std::int16_t>(value);
        std::memcpy(record.data() + offset, &number, sizeof number);
    } else if (target.type == COLUMN_SERVER_LONG && offset + 4 <= record.size()) {
        const auto number = static_cast<std::int32_t>(value);
        std::memcpy(record.data() + offset, &number, sizeof number);
    }
}

// The form folder: ROZIRERU, else OMRA.
std::optional<std::string> form_root()
{
    if (auto root = zun_getenv("ROZIRERU"))
        return root;
    return zun_getenv("OMRA");
}

// Brings the local copies of the form files the server named up to date.
ErrorWord refresh_forms(ServerHandle* handle, const std::deque<std::string>& notices)
{
    for (const std::string& notice : notices) {
        int checksum = 0;
        char group[256] = {};
        char name[256] = {};
        char remote_host[256] = {};
        char remote_path[256] = {};
        // A notice reads "checksum;group;name;host;path;". The width of 255 leaves room for the
        // terminating null in each 256-byte array. %[^;] needs at least one character, so an empty
        // field brings the count below 5 and the refresh stops.
        if (std::sscanf(notice.c_str(), "%d;%255[^;];%255[^;];%255[^;];%255[^;];", &checksum, group,
                name, remote_host, remote_path)
            != 5)
            return kel_fail(ERR_MISSING_ARGUMENT, notice);
        // The group and the name become folder and file names below the form folder.
        if (!is_single_name(group) || !is_single_name(name))
            return kel_fail(ERR_MISSING_ARGUMENT, notice);
        const auto root = form_root();
        if (!root)
            return kel_fail(ERR_ENVIRONMENT, "OMRA");
        std::string local = *root + "\\coldform\\" + group + "\\" + name;
        fix_dir_slash(local);
        if (get_check_sum(local) == static_cast<std::uint32_t>(checksum))
            continue;

        if (ErrorWord error = KelParentDir(local))
            return error;
        std::string host = remote_host;
        std::string path = remote_path;
        std::string received;
        char temporary = 0;
        // Calls api_send again, which works because the outer call has already cleared the busy
        // flag. SvrGetFile has no connection role, so it goes over the handle's current
        // connection.
        if (ErrorWord error
            = api_send(handle, SvrGetFile, {&host, &path, 0, 0, &received, &temporary}))
            return error;
        // A server on this machine may hand over the local form itself.
        if (is_same_file(received, local))
            continue;
        if (ErrorWord error = KelFileCopy(received, local)) {
            // A failed copy may leave an incomplete form, so it is removed. With the error_code
            // overload a failed removal does not throw, and the error of the copy is still
            // returned.
            std::error_code ignored;
            std::filesystem::remove(local, ignored);
            return error;
        }
        // The flag says that the received file is a temporary copy, which has to go once it is
        // used. If it cannot be deleted, the new local form is removed too and the refresh fails.
        if (temporary && !delete_temporary_copy(received)) {
            std::error_code ignored;
            std::filesystem::remove(local, ignored);
            return kel_fail(ERR_RENAME, received);
        }
    }
    return 0;
}

} // namespace

ErrorWord api_send(ServerHandle* handle, int request, std::initializer_list<WireSlot> arguments)
{
    // The array behind an initializer list lives until the caller's full expression ends, so the
    // span stays valid throughout the call.
    return api_send(
        handle, request, std::span<const WireSlot>(arguments.begin(), arguments.size()));
}

ErrorWord api_send(ServerHandle* handle, int request, std::span<const WireSlot> given)
{
    CallTiming timing;
    ApiSendState& sending = state();
    if (sending.busy)
        return kel_fail(ERR_BUSY);

    // Numbers mean different requests on different kinds of server, so the lookup goes through the
    // handle's own catalogue. A null handle ends in the same error as an unknown number.
    const RequestEntry* entry = handle ? handle->signatures->find(request) : nullptr;
    if (!entry)
        return kel_fail(ERR_MISSING_ARGUMENT, request_text(request, "is not in the catalogue"));
    std::vector<ArgumentPlan> plans;
    if (ErrorWord error = plan_arguments(*entry, given, plans))
        return error;
    // Values passed by value are read back into copies of their slots.
    std::vector<WireSlot> arguments(given.begin(), given.end());

    // Comes after the check of the arguments because it may connect or switch, and neither is
    // undone when a later step fails.
    if (ErrorWord error = choose_connection(handle, plans, arguments))
        return error;
    if (handle->current_socket == 0)
        return kel_fail(ERR_NOT_CONNECTED);

    // Request pass.
    const int socket = handle->current_socket;
    const bool host_is_local = handle->host_is_local != 0;
    PacketBuffer buffer(socket);
    buffer.set_message_bounded(true);
    MessageHeader header;
    header.code = request;
    // The text is set when the variable is exactly "Y"; unset or any other value, "y" included,
    // leaves the header text alone.
    if (zun_getenv("KELCLIENT_IS_NOTLOCAL") == "Y")
        header.text = "KelCLIENT_IS_NOTLOCAL";
    kel_pack_hdr(buffer, header);

    // Where the number from call-back 295 goes: the table that this request opens or names, and
    // its first record argument. The span shares the caller's bytes, so the number reaches the
    // caller even when the signature only sends the record.
    const DT_TABLE* sequence_table = nullptr;
    std::span<std::byte> sequence_record;
    for (std::size_t at = 0; at < plans.size(); ++at) {
        const ArgumentPlan& plan = plans[at];
        WireSlot& slot = arguments[at];
        if (plan.pair.type == WIRE_DT_TABLE && plan.pair.role() == ROLE_OPEN) {
            if (DT_TABLE* table = wire_slot_descriptor(slot)) {
                // A datno of -1 means that the table has no number yet. A free run is chosen
                // before the descriptor is packed, but its places are entered in the reply pass,
                // once the open has succeeded.
                if (table->datno == -1) {
                    const int first = free_registry_run(*table);
                    if (first < 0)
                        return kel_fail(
                            ERR_MISSING_ARGUMENT, "no free places for table " + table->name.str());
                    table->datno = first;
                }
                sequence_table = table;
            }
        } else if (plan.pair.type == WIRE_TABLE_HOST && !sequence_table) {
            sequence_table = KelGetTable(wire_slot_word(slot));
        }
        if (plan.pair.role() == ROLE_RECORD && sequence_record.empty()) {
            if (auto* record = std::get_if<std::span<std::byte>>(&slot))
                sequence_record = *record;
        }
        // Each argument gets a presence byte, received-only ones as well; a value follows just for
        // a sent argument that is not zero. SvrListCount, "16>, 6<", called with a list id and an
        // address, packs 0, the id, 0.
        kel_pack_ch(buffer, plan.zero ? 1 : 0);
        if (plan.zero || !plan.pair.sent())
            continue;
        // Has to come after the presence byte and directly before the value, since the mark is for
        // the next item.
        if (entry->secret_argument == static_cast<int>(at))
            buffer.mark_next_item_secret();
        kel_pack_type(buffer, host_is_local, plan.request_code, slot);
    }

    // Exchange: call-backs are answered until the final reply comes.
    auto exchange_failed = [&] {
        // After a failure the stream may stop in the middle of a message, so the connection is
        // closed and not reused. The flag must be cleared here as well, or each later call would
        // get ERR_BUSY.
        close_socket(handle, socket);
        sending.busy = false;
        return kel_fail(ERR_MESSAGE_IO);
    };
    std::deque<std::string> refresh_notices;
    MessageHeader reply;
    sending.busy = true;
    for (;;) {
        // One buffer serves both directions. The first turn sends the request, each later turn the
        // answer packed at the end of the loop body.
        if (!kel_send(buffer) || !kel_receive(buffer))
            return exchange_failed();
        reply = kel_unpack_hdr(buffer);
        if (buffer.broken())
            return exchange_failed();
        if (reply.code != 0)
            break;
        // The answer starts as a copy of the call-back, so what is not set below goes back
        // unchanged, such as the error word of call-back 295.
        MessageHeader answer = reply;
        const int number = KelErrNo(reply.error);
        if (number == callback_form_refresh) {
            // The notice is just kept for now: fetching the form takes a request of its own, which
            // the busy flag refuses until this exchange has ended.
            refresh_notices.push_back(reply.text.str());
            answer.text = "";
            answer.error = kel_fail(ERR_GO_ON);
        } else if (number == callback_auto_sequence) {
            store_auto_sequence(reply.text.view(), sequence_table, sequence_record);
        } else {
            std::string text = reply.text.str();
            answer.error = KelHandleError(reply.error, text);
            answer.text = text;
        }
        answer.code = 0;
        kel_pack_hdr(buffer, answer);
    }
    sending.busy = false;
    const ErrorWord outcome = reply.error;
    if (outcome != 0)
        KelErr(reply.file.view(), reply.line, reply.text.view(), 0);

    // Reply pass.
    const bool values_follow = outcome == 0 || KelErrNo(outcome) == reply_keeps_values;
    // Values come in signature order without presence bytes, so skipping one that the server
    // packed would shift those after it. The loop runs on a failed outcome too, because
    // connections may still have to be closed by role.
    for (std::size_t at = 0; at < plans.size(); ++at) {
        const ArgumentPlan& plan = plans[at];
        const ArgumentPair pair = plan.pair;
        WireSlot& slot = arguments[at];
        bool read = false;
        if (!plan.zero && pair.received() && values_follow && plan.reply_code != WIRE_NOTHING) {
            // For a descriptor the reply holds just the table number. It replaces the one chosen
            // in the request pass, and the registry entry below uses it.
            if (plan.reply_code == WIRE_DT_TABLE) {
                const std::int32_t datno = kel_unpack_int(buffer);
                if (DT_TABLE* table = wire_slot_descriptor(slot))
                    table->datno = datno;
            } else {
                kel_unpack_type(buffer, host_is_local, plan.reply_code, slot);
            }
            // Values missing from the reply are never handed over as if they had come.
            if (buffer.broken()) {
                close_socket(handle, socket);
                return kel_fail(ERR_MESSAGE_IO);
            }
            read = true;
        }

        const ArgumentRole role = pair.role();
        const int number = KelErrNo(outcome);
        // The connection is given up after a close, after a request that connected just for
        // itself, and after a failed open. Two outcomes of a failed open leave it standing:
        // ERR_ALREADY_CONNECTED and 21.
        if (pair.type == WIRE_TEXT
            && (role == ROLE_CLOSE || role == ROLE_CONNECT
                || (role == ROLE_OPEN && outcome != 0 && number != ERR_ALREADY_CONNECTED
                    && number != 21))) {
            close_socket(handle, handle->current_socket);
            // With no host, the handle's close request is sent with an empty slot, which picks the
            // next remaining connection. This repeats until select_first_slot finds none; the
            // ERR_END of the innermost call is dropped.
            if (!host_in(slot))
                api_send(handle, close_request_of(handle), {WireSlot()});
            else
                select_first_slot(handle);
        } else if (pair.type == WIRE_LIST_ID_OUT && read) {
            // Ties the new list id to the element type gathered from the arguments before it. The
            // id is valid just when it was read from this reply, hence the test of read.
            if (std::int16_t* const* list_id = std::get_if<std::int16_t*>(&slot))
                set_list_wire_type(**list_id, plan.element_type);
        } else if (pair.type == WIRE_CABINET && role == ROLE_OPEN && outcome == 0) {
            cab_t* const* cabinet = std::get_if<cab_t*>(&slot);
            if (cabinet && *cabinet && handle->current_slot >= 0)
                handle->slots[static_cast<std::size_t>(handle->current_slot)].cabinet = **cabinet;
        } else if (pair.type == WIRE_DT_TABLE && outcome == 0
            && (role == ROLE_OPEN || role == ROLE_CLOSE)) {
            // A number outside the registry is passed over without an error. If the registry is
            // out of step, the call ends with an error although the server has already opened or
            // closed the table.
            if (DT_TABLE* table = wire_slot_descriptor(slot);
                table && in_registry(table->datno, index_count(*table))) {
                if (ErrorWord error = update_registry(
                        table->datno, index_count(*table), role == ROLE_OPEN ? table : nullptr))
                    return error;
            }
        } else if (pair.type == WIRE_TABLE_HOST && role == ROLE_CLOSE && outcome == 0) {
            // The caller gives just a number here, so the index count comes from the registered
            // table and must be read before the run is cleared.
            const int first = wire_slot_word(slot);
            const DT_TABLE* table = KelGetTable(first);
            const int count = table ? index_count(*table) : 0;
            if (in_registry(first, count)) {
                if (ErrorWord error = update_registry(first, count, nullptr))
                    return error;
            }
        }
    }

    // SvrCloseCab takes no arguments, so the loop above cannot do this. The handle is compared
    // because numbers repeat between catalogues: 29 is SvrCloseCab on the main server and
    // DbTokenGetExceptions on the database server.
    if (outcome == 0 && request == SvrCloseCab && handle == KelGetServerKel()
        && handle->current_slot >= 0)
        handle->slots[static_cast<std::size_t>(handle->current_slot)].cabinet = cab_t {};

    timing.end();
    // Form notices gathered during a failed request are dropped. After a successful one, an error
    // from refresh_forms becomes the result although the received values are already stored.
    if (outcome != 0)
        return outcome;
    return refresh_forms(handle, refresh_notices);
}

int KelIsServerBusy()
{
    return state().busy ? 1 : 0;
}

void api_send_reset()
{
    state() = ApiSendState {};
}
