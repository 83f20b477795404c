/*
 * Serves database requests by calling into a plug-in library loaded at run time. Plugin binds the
 * entry points and is usable only when every required one is found; DatabaseHost then ties each
 * connection to a plug-in user record, held through connection.user_data. A request first makes
 * that user current, then goes either to one of the table or server cases in run or to run_body,
 * which replaces the connection's table numbers by the plug-in's own. Descriptors kept per
 * connection give table_at its answers, and a thread-local pointer leads the trap back to the
 * running request.
 */
#include "outside/dbsvr/database_host.h"

#include "api/core/requests/request_catalogue.h"
#include "base/log.h"
#include "platform/net/peer_user.h"
#include "platform/sys/install_layout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace dbsvr {

namespace {

constexpr std::uint16_t ipv4_family = 2;

// The request being answered on this thread, for the trap: each connection is served on a
// thread of its own, and a request waiting for a call-back's answer lets others run.
kelsvr::Exchange*& running_exchange()
{
    thread_local kelsvr::Exchange* exchange = nullptr;
    return exchange;
}

// Function is deduced from the Plugin member passed as target, so that member's declaration must
// match the library's function. Names not found are joined in missing, so one load attempt reports
// them all, as in "lacks DbsServerStop, _DbsUserSave".
template <class Function>
bool resolve(sys::SharedLibrary& library, Function& target, const char* name, std::string& missing)
{
    target = library.function<Function>(name);
    if (!target)
        missing += std::string(missing.empty() ? "" : ", ") + name;
    return target != nullptr;
}

// Every refusal made here carries the same error number; only the text tells them apart.
ErrorWord refuse(std::string_view text)
{
    return kel_fail(ERR_MISSING_ARGUMENT, text);
}

// Compares in a time that depends on the lengths only.
bool same_secret(std::string_view given, std::string_view kept)
{
    // An empty kept key matches nothing, and returning here also keeps the modulo below from
    // dividing by zero.
    if (kept.empty())
        return false;
    // The XORs can only add bits to this start value, so unequal lengths stay a mismatch. Without
    // it a given "abab" would match a kept "ab", because the index into kept wraps around.
    unsigned char differ = given.size() == kept.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ kept[i % kept.size()]);
    return differ == 0;
}

} // namespace

Plugin::Plugin(const std::string& file)
    : library_(sys::installed_library(file))
{
    if (!library_.loaded()) {
        error_ = "cannot load " + file + ": " + library_.error();
        return;
    }
    std::string missing;
    resolve(library_, server_init, "_DbsServerInit", missing);
    resolve(library_, server_stop, "DbsServerStop", missing);
    resolve(library_, server_close, "DbsServerClose", missing);
    resolve(library_, init_trap, "DbsInitTrap", missing);
    resolve(library_, user_open, "_DbsUserOpen", missing);
    resolve(library_, user_close, "_DbsUserClose", missing);
    resolve(library_, user_switch, "_DbsUserSwitch", missing);
    resolve(library_, user_table_open, "_DbsUserTableOpen", missing);
    resolve(library_, user_table_close, "_DbsUserTableClose", missing);
    resolve(library_, user_table_delete, "_DbsUserTableDelete", missing);
    resolve(library_, user_get_datno, "_DbsUserGetDatno", missing);
    resolve(library_, user_restore, "_DbsUserRestore", missing);
    resolve(library_, user_save, "_DbsUserSave", missing);
    resolve(library_, table_create, "DbsTableCreate", missing);
    resolve(library_, table_rebuild, "DbsTableRebuild", missing);
    if (!missing.empty()) {
        error_ = file + " lacks " + missing;
        return;
    }
    // Request bodies are optional: an absent one leaves the plug-in usable, and run_body asks
    // has(code) before calling.
    bodies.resolve(library_);
    usable_ = true;
}

// One connection: its record in the plug-in, and the descriptors its client opened tables
// with, by connection number (their records travel in those layouts).
struct DatabaseHost::Client {
    DbsUser* user = nullptr;
    std::map<int, DtTableBlock> tables;
    // The connection numbers the running body's tables were restored from.
    std::vector<std::int16_t> restored;

    // A table answers for its own number and for one number per index after it. With a table of
    // two indexes opened as 5, the numbers 5, 6 and 7 find it; 8 gives null unless another table
    // starts there.
    const DT_TABLE* table_at(int number) const
    {
        // upper_bound gives the first table starting after number, so the one before it is the
        // only candidate; at begin() there is none to step back to.
        auto found = tables.upper_bound(number);
        if (found == tables.begin())
            return nullptr;
        --found;
        const DT_TABLE* table = found->second.get();
        const int last = found->first + static_cast<int>(table->indexes.size());
        return number <= last ? table : nullptr;
    }
};

DatabaseHost::DatabaseHost(Plugin& plugin, StopPolicy stop, std::function<void()> on_stop)
    : plugin_(plugin)
    , stop_(std::move(stop))
    , on_stop_(std::move(on_stop))
{
}

DatabaseHost::~DatabaseHost()
{
    finish();
}

ErrorWord DatabaseHost::start()
{
    if (ErrorWord error = plugin_.server_init())
        return error;
    // Set before the trap is installed, so that finish() still stops the engine when init_trap
    // fails.
    started_ = true;
    return plugin_.init_trap(&DatabaseHost::trap);
}

void DatabaseHost::finish()
{
    // Covers a start() that failed in server_init as well as a second call, such as the
    // destructor's after an explicit finish().
    if (!started_)
        return;
    started_ = false;
    plugin_.server_stop();
}

ErrorWord DatabaseHost::trap(ErrorWord word, const char* text)
{
    // No exchange is set on this thread outside on_request, for example while a user is opened or
    // closed; the plug-in then gets its own word back as the answer.
    kelsvr::Exchange* exchange = running_exchange();
    if (!exchange)
        return word;
    return exchange->call_back(word, text ? text : "");
}

bool DatabaseHost::on_connect(kelsvr::Connection& connection)
{
    auto client = std::make_shared<Client>();
    if (ErrorWord error = plugin_.user_open(&client->user)) {
        zun_logerr("dbsvr: connection from %s refused: error %u", connection.peer().address.c_str(),
            static_cast<unsigned>(error >> 16));
        return false;
    }
    DbsClientAddress& address = client->user->client_address;
    address = DbsClientAddress {};
    address.family = ipv4_family;
    // Swaps the two port bytes: 8080, which is 0x1F90, is stored as 0x901F. The cast drops the
    // bits shifted above 16.
    address.port
        = static_cast<std::uint16_t>((connection.peer().port >> 8) | (connection.peer().port << 8));
    std::memcpy(address.ipv4, &connection.peer().network_order, sizeof address.ipv4);
    const std::string instance = connection.hello_value("KELINSTANCE");
    // -1 stands for a client that named no instance; text that is not a number becomes 0 through
    // atoi.
    client->user->instance = instance.empty() ? -1 : std::atoi(instance.c_str());

    // The raw pointer stays valid because connection.user_data, set below, shares ownership of the
    // client; replacing user_data would leave this callback dangling.
    Client* raw = client.get();
    connection.read_options.tables = [raw](int number) { return raw->table_at(number); };
    connection.user_data = client;
    return true;
}

void DatabaseHost::on_disconnect(kelsvr::Connection& connection)
{
    auto client = std::static_pointer_cast<Client>(connection.user_data);
    // Nothing to close when on_connect refused the connection before setting user_data, or when
    // the user was already closed and cleared below.
    if (!client || !client->user)
        return;
    if (ErrorWord error = plugin_.user_close(client->user))
        zun_logerr("dbsvr: closing the connection from %s failed: error %u",
            connection.peer().address.c_str(), static_cast<unsigned>(error >> 16));
    client->user = nullptr;
}

void DatabaseHost::on_request(kelsvr::Exchange& exchange)
{
    auto client = std::static_pointer_cast<Client>(exchange.connection().user_data);
    running_exchange() = &exchange;
    exchange.reply.error = run(exchange, *client);
    running_exchange() = nullptr;
}

ErrorWord DatabaseHost::run_body(kelsvr::Exchange& exchange, Client& client)
{
    ServerRequest& request = exchange.request();
    const int code = exchange.code();
    if (!plugin_.bodies.has(code))
        return refuse("request " + std::to_string(code) + " is not served here");
    // One entry per request argument, -1 wherever no table number was mapped. If argument 2 is
    // table 5 and the plug-in maps it to 12, the body gets {-1, -1, 12}.
    std::vector<int> shared(request.arguments.size(), -1);
    std::vector<std::int16_t>& restored = client.restored;
    restored.clear();
    ErrorWord result = 0;
    for (const TableArgument& argument : table_arguments(code)) {
        const auto number = static_cast<std::int16_t>(request.word(argument.place));
        if (argument.may_be_none && number == -1)
            continue;
        if ((result = plugin_.user_restore(client.user, number)) != 0)
            break;
        // Recorded as soon as the restore succeeds, so the table is saved again even if mapping
        // its number fails. If 3 restores and 7 does not, only 3 is saved and the body is skipped.
        restored.push_back(number);
        std::int16_t mapped = number;
        if ((result = plugin_.user_get_datno(client.user, &mapped)) != 0)
            break;
        shared.at(argument.place) = mapped;
    }
    // While a call-back of the body waits for its client, other connections' requests run:
    // this connection's current records are saved before and it is made current again, its
    // tables restored, after, as around the body itself.
    exchange.set_wait_switch(
        [this, &client] {
            for (std::int16_t number : client.restored)
                plugin_.user_save(client.user, number);
        },
        [this, &client] {
            plugin_.user_switch(client.user);
            for (std::int16_t number : client.restored)
                plugin_.user_restore(client.user, number);
        });
    if (result == 0)
        result = plugin_.bodies.call(code, request, shared);
    // The switches refer to this client and its restored list, so they are removed before the
    // saves and the clearing below.
    exchange.set_wait_switch({}, {});
    for (std::int16_t number : restored) {
        const ErrorWord saved = plugin_.user_save(client.user, number);
        // The first error wins: a failed save is reported only if nothing failed before it, and
        // the remaining tables are still saved.
        result = result ? result : saved;
    }
    restored.clear();
    return result;
}

ErrorWord DatabaseHost::open_table(kelsvr::Exchange& exchange, Client& client)
{
    RequestArgument& argument = exchange.request().arguments.at(0);
    auto* received = std::get_if<DtTableBlock>(&argument.storage);
    if (!received || !*received)
        return refuse("DbTableOpen: no table descriptor");
    DT_TABLE* table = received->get();
    if (ErrorWord error = plugin_.user_table_open(client.user, &table))
        return error;
    // The descriptor stays with the connection; the reply takes its number from it.
    const int number = received->get()->datno;
    // The number is read above, before the block is moved out of the request. It becomes the key
    // that table_at searches; an earlier descriptor under the same number is replaced.
    DtTableBlock& kept = client.tables[number] = std::move(*received);
    // The storage the slot referred to has been moved away, so the slot must point at the kept
    // descriptor for the reply.
    argument.slot = kept.get();
    return 0;
}

ErrorWord DatabaseHost::check_stop(kelsvr::Exchange& exchange)
{
    const kelsvr::Connection& connection = exchange.connection();
    const std::string& peer = connection.peer().address;
    std::string why;
    // The address must equal a list entry as text; being listed is necessary but not enough, since
    // the user or key test must pass too.
    if (std::find(stop_.addresses.begin(), stop_.addresses.end(), peer) == stop_.addresses.end()) {
        why = "the address is not on the stop list";
    } else {
        const std::optional<uid_t> user = net::loopback_peer_user(connection.socket());
        const std::string* text = exchange.request().text(0);
        if (user && *user == ::geteuid())
            return 0;
        if (!stop_.key.empty() && text && same_secret(*text, stop_.key))
            return 0;
        why = "the client is neither this server's user nor did it send the stop key";
    }
    zun_logerr("dbsvr: stop request from %s:%u refused: %s", peer.c_str(),
        static_cast<unsigned>(connection.peer().port), why.c_str());
    return refuse("stop refused for " + peer);
}

ErrorWord DatabaseHost::run(kelsvr::Exchange& exchange, Client& client)
{
    ServerRequest& request = exchange.request();
    // Comes before every case, so the plug-in calls below act for this connection's user; on
    // failure nothing of the request runs.
    if (ErrorWord error = plugin_.user_switch(client.user))
        return error;
    const int code = exchange.code();
    const auto number = static_cast<std::int16_t>(request.word(0));
    switch (code) {
    case DbTableOpen:
        return open_table(exchange, client);
    case DbTableClose:
    case DbTableDelete: {
        const ErrorWord error = code == DbTableClose
            ? plugin_.user_table_close(client.user, number)
            : plugin_.user_table_delete(client.user, number);
        // The descriptor is dropped only on success, so a table that failed to close can still be
        // looked up. Only the number it was opened under matches, not one of its index numbers.
        if (error == 0)
            client.tables.erase(number);
        return error;
    }
    case DbTableCreate:
    case DbTableRebuild: {
        auto* block = request.value<DtTableBlock>(0);
        if (!block || !*block)
            return refuse("no table descriptor");
        // Both calls work on the descriptor inside the request; unlike open_table, nothing is
        // added to client.tables.
        return code == DbTableCreate ? plugin_.table_create(block->get())
                                     : plugin_.table_rebuild(block->get(), request.word(1));
    }
    case DbServerClose:
        return plugin_.server_close();
    case DbServerStop:
        if (ErrorWord refused = check_stop(exchange))
            return refused;
        // Stopping is left to after_reply so that the client still gets its answer.
        exchange.after_reply = on_stop_;
        return 0;
    default:
        break;
    }
    return run_body(exchange, client);
}

} // namespace dbsvr
