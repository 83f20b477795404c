/*
 * Keeps the open connections to the three server kinds, one handle each, and picks which one the
 * next request travels on. Switching looks a host up by address among a handle's slots; when
 * KelSwitchSvr finds none it logs in, and connect_server dials, exchanges a handshake and checks
 * the version before it fills a slot. Used slots stay packed at the front of the array, and the
 * walks, inserts and removals rely on that. The handles, the text waiting for the next handshake
 * and the call timing share one process-wide state, which server_handles_reset returns to its
 * starting condition.
 */
#include "api/core/requests/server_handle.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/message_header.h"
#include "api/core/wire/packet_buffer.h"
#include "base/env_overlay.h"
#include "platform/net/socket.h"
#include "platform/sys/system_info.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t host_name_limit = 63;
// Stands in for the end time while a call is under way, so a reader of the timing can tell a
// running call from a finished one.
constexpr std::uint32_t call_running = 0xFFFFFFFF;

// Application ids allowed to talk to older servers by name.
constexpr std::string_view allowed_versions[] = {
    "qx.4.70=kelsvr.4.90",
    "qx.4.70=kelsvr.4.91",
    "qx.4.70=kelsvr.4.92",
};

struct ConnectionState {
    // The first field names the environment variable that overrides the default port. Its text is
    // also what server_name_of compares and what the connect error is built from, so renaming it
    // changes more than the port lookup.
    ServerHandle kel {"KELSVR_PORT", 7999, main_server_requests()};
    ServerHandle db {"DBSVR_PORT", 7998, database_server_requests()};
    ServerHandle om {"OMSVR_PORT", 7997, third_server_requests()};
    // Sent with the next handshake (set by KelSwitchSvr from its flags).
    std::string pending_host_text;
    // The outer optional tells whether the name was asked for, the inner one whether there was a
    // name. A failed lookup is therefore remembered too and not repeated until a reset.
    std::optional<std::optional<std::string>> this_host; // read once
    int depth = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // What KelGetCurrentCab hands out when no slot is current, so that it can return a reference
    // in every case.
    cab_t no_cabinet {};
};

ConnectionState& server_handle_state()
{
    static ConnectionState connections;
    return connections;
}

// The name a host is known by: this machine's own name for none or an empty one, else the
// name cut to 63 characters.
std::string host_name_of(std::optional<std::string_view> host)
{
    if (host && !host->empty())
        return std::string(host->substr(0, host_name_limit));
    ConnectionState& connections = server_handle_state();
    if (!connections.this_host)
        connections.this_host = KelGetThisHost();
    return connections.this_host->value_or(std::string());
}

ErrorWord unknown_host(const std::string& name)
{
    return kel_fail(ERR_HOST_NOT_FOUND, "Could not find IP address for " + name + ".");
}

// The address goes into s_addr unswapped, so it must already be in network byte order.
std::string address_text(std::uint32_t address)
{
    in_addr in {};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

// The mask keeps the low 16 bits of the variable's value: 70000 gives 4464. Text that does not
// start with a number gives 0, not the default port.
int port_of(const ServerHandle& handle)
{
    if (auto value = zun_getenv(handle.port_variable))
        return std::atoi(value->c_str()) & 0xFFFF;
    return handle.default_port & 0xFFFF;
}

// The slots in use: the walks stop at the first free place.
int used_slots(const ServerHandle& handle)
{
    int used = 0;
    while (
        used < connection_slot_count && handle.slots[static_cast<std::size_t>(used)].address != 0)
        ++used;
    return used;
}

// The socket, the place and the local-host flag change together here. The place must be a used
// one, since its address and socket are taken as they stand.
void make_current(ServerHandle& handle, int place)
{
    const ConnectionSlot& slot = handle.slots[static_cast<std::size_t>(place)];
    handle.current_socket = slot.socket;
    handle.current_slot = place;
    handle.host_is_local = KelIsAddressLocal(slot.address);
}

// Appends to the pending text, each setting closed by a semicolon: with KELNICE at 5 and
// KELINSTANCE at 2 the result ends in "KELNICE=5;KELINSTANCE=2;". Unset or empty variables add
// nothing.
std::string handshake_text(std::string pending)
{
    std::string text = std::move(pending);
    if (auto nice = zun_getenv("KELNICE"); nice && !nice->empty())
        text += "KELNICE=" + *nice + ";";
    if (auto instance = zun_getenv("KELINSTANCE"); instance && !instance->empty())
        text += "KELINSTANCE=" + *instance + ";";
    return text;
}

// A slot without a cabinet holds a value-initialised cab_t, so any difference from that counts as
// one being open.
bool has_cabinet(const ConnectionSlot& slot)
{
    return !(slot.cabinet == cab_t {});
}

// Only the id and the number identify a cabinet; differences in other fields do not matter.
bool same_cabinet(const cab_t& a, const cab_t& b)
{
    return a.cab_cabid == b.cab_cabid && a.cab_cabno == b.cab_cabno;
}

// The arguments of SvrLogin.
ErrorWord login(std::optional<std::string_view> host, std::optional<std::string_view> text,
    std::optional<std::string_view> user, std::optional<std::string_view> password, int flags)
{
    // The wire slots are given pointers to strings, so the views are first copied into locals that
    // outlive the api_send call. An absent argument becomes an empty slot, which keeps it distinct
    // from an empty string.
    auto own = [](std::optional<std::string_view> value) {
        return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    std::optional<std::string> host_text = own(host);
    std::optional<std::string> product = own(text);
    std::optional<std::string> user_text = own(user);
    std::optional<std::string> password_text = own(password);
    auto slot
        = [](std::optional<std::string>& value) { return value ? WireSlot(&*value) : WireSlot(); };
    return api_send(KelGetServerKel(), SvrLogin,
        {slot(host_text), slot(product), slot(user_text), slot(password_text), flags});
}

} // namespace

ServerHandle* KelGetServerKel()
{
    return &server_handle_state().kel;
}

ServerHandle* KelGetServerDb()
{
    return &server_handle_state().db;
}

ServerHandle* KelGetServerOm()
{
    return &server_handle_state().om;
}

std::uint32_t KelLastSvrCallBegInMS()
{
    return server_handle_state().begin;
}

std::uint32_t KelLastSvrCallEndInMS()
{
    return server_handle_state().end;
}

// Calls may nest. Each one restarts the begin time, while the end time stays at the running mark
// until the outermost call finishes.
void call_timing_begin()
{
    ConnectionState& connections = server_handle_state();
    ++connections.depth;
    connections.end = call_running;
    connections.begin = sys::tick_count();
}

void call_timing_end()
{
    ConnectionState& connections = server_handle_state();
    // An end without a matching begin is ignored, so the depth cannot drop below zero.
    if (connections.depth > 0 && --connections.depth == 0)
        connections.end = sys::tick_count();
}

// Compares addresses rather than names, so two names of one host find the same connection. Returns
// 0 once the connection is current, and ERR_END in the upper half of the word when there is none,
// which KelSwitchSvr takes as its cue to log in.
ErrorWord switch_svr(ServerHandle* handle, std::optional<std::string_view> host)
{
    const std::string name = host_name_of(host);
    const std::uint32_t address = KelGetHostAddress(name);
    if (address == 0)
        return unknown_host(name);
    const int used = used_slots(*handle);
    for (int place = 0; place < used; ++place) {
        if (handle->slots[static_cast<std::size_t>(place)].address == address) {
            make_current(*handle, place);
            return 0;
        }
    }
    // Not finding a connection is an answer, not a failure: no place is recorded.
    return static_cast<ErrorWord>(ERR_END) << 16;
}

// Opens a second connection to an address only if the walk below cannot see the first one.
// KelSwitchSvrByCab uses this: it puts a free place in front, so the walk counts no used slots and
// the new connection lands in place 0.
ErrorWord connect_server(ServerHandle* handle, std::optional<std::string_view> host)
{
    const std::string name = host_name_of(host);
    const std::uint32_t address = KelGetHostAddress(name);
    if (address == 0)
        return unknown_host(name);
    const int used = used_slots(*handle);
    for (int place = 0; place < used; ++place) {
        if (handle->slots[static_cast<std::size_t>(place)].address == address)
            return kel_fail(ERR_ALREADY_CONNECTED);
    }
    if (used == connection_slot_count)
        return kel_fail(ERR_NO_SLOT);

    const int port = port_of(*handle);
    net::Socket socket = net::connect_tcp(address_text(address), static_cast<std::uint16_t>(port));
    if (!socket) {
        const std::string_view variable = handle->port_variable;
        // Drops the "_PORT" ending for the message: "KELSVR_PORT" becomes "KELSVR".
        const std::string_view server
            = variable.substr(0, variable.size() >= 5 ? variable.size() - 5 : 0);
        char text[256];
        std::snprintf(text, sizeof text, "\n%.*s on %s port %hd", static_cast<int>(server.size()),
            server.data(), name.c_str(), static_cast<short>(port));
        return kel_fail(ERR_CONNECT, text);
    }

    handle->current_socket = socket.fd();
    MessageHeader hello;
    // The pending text is taken out as it is used, so it goes to this server only and a later
    // connection does not repeat it.
    hello.text = handshake_text(std::exchange(server_handle_state().pending_host_text, std::string()));
    PacketBuffer buffer(socket.fd());
    buffer.set_message_bounded(true);
    kel_pack_hdr(buffer, hello);
    MessageHeader answer;
    const bool exchanged = kel_send(buffer) && kel_receive(buffer);
    if (exchanged)
        answer = kel_unpack_hdr(buffer);
    // The buffer is asked after the header has been unpacked, so a reply that arrived but could
    // not be read also ends the attempt.
    if (!exchanged || buffer.broken()) {
        handle->current_socket = 0;
        return kel_fail(ERR_MESSAGE_IO);
    }
    // With an empty application name the list of allowed versions is not consulted; the version
    // prefix alone decides.
    if (ErrorWord error = KelCheckCompatibility(
            std::string_view(), client_version, server_name_of(handle), answer.text.view())) {
        handle->current_socket = 0;
        return error;
    }

    // The first free place is filled only after handshake and version check have passed, so a
    // failed attempt leaves no slot behind and the used ones stay packed.
    ConnectionSlot& slot = handle->slots[static_cast<std::size_t>(used)];
    slot = ConnectionSlot {};
    slot.address = address;
    // The slot takes over the descriptor here; from now on it is closed through close_socket or
    // server_handles_reset.
    slot.socket = socket.release();
    make_current(*handle, used);
    return 0;
}

// Because used slots are packed, an empty first place means the handle has no connection at all.
bool select_first_slot(ServerHandle* handle)
{
    if (handle->slots[0].address == 0) {
        handle->current_socket = 0;
        return false;
    }
    make_current(*handle, 0);
    return true;
}

// Closes the descriptor even if no slot holds it. If one does, the later slots move down to fill
// the gap: with three in use, closing place 0 moves 1 and 2 to 0 and 1, clears place 2, and a
// current place of 2 becomes 1. Closing the current place leaves none current. Places noted before
// this call may be out of date after it.
void close_socket(ServerHandle* handle, int socket)
{
    if (socket <= 0)
        return;
    net::Socket(socket).close();
    const int used = used_slots(*handle);
    for (int place = 0; place < used; ++place) {
        if (handle->slots[static_cast<std::size_t>(place)].socket != socket)
            continue;
        std::move(handle->slots.begin() + place + 1, handle->slots.begin() + used,
            handle->slots.begin() + place);
        handle->slots[static_cast<std::size_t>(used - 1)] = ConnectionSlot {};
        if (handle->current_slot == place)
            handle->current_slot = -1;
        else if (handle->current_slot > place)
            --handle->current_slot;
        break;
    }
    if (handle->current_socket == socket)
        handle->current_socket = 0;
}

int close_request_of(const ServerHandle* handle)
{
    return handle->signatures->kind == ServerKind::database ? DbServerClose : SvrLogout;
}

// The result becomes part of the key that KelCheckCompatibility looks up, so these spellings must
// match the ones in allowed_versions.
std::string_view server_name_of(const ServerHandle* handle)
{
    const std::string_view variable = handle->port_variable ? handle->port_variable : "";
    if (variable == "KELSVR_PORT")
        return "kelsvr";
    if (variable == "DBSVR_PORT")
        return "dbsvr";
    return "unknown";
}

void KelNoWSACleanup()
{
}

int KelCheckWSA()
{
    return 0;
}

// The size counts a terminating character, as for a C buffer: 64 leaves room for 63 characters. A
// size of 0 sets no limit.
std::optional<std::string> KelGetThisHost(std::size_t size)
{
    std::optional<std::string> name = sys::computer_name();
    if (name && size > 0 && name->size() > size - 1)
        name->resize(size - 1);
    return name;
}

ErrorWord KelSwitchSvr(std::optional<std::string_view> host, std::optional<std::string_view> text,
    std::optional<std::string_view> user, std::optional<std::string_view> password, int flags)
{
    const ErrorWord switched = switch_svr(KelGetServerKel(), host);
    // Only ERR_END leads on to a login. Success and an unknown host both go straight back to the
    // caller.
    if (KelErrNo(switched) != ERR_END)
        return switched;

    const auto base = (flags & 2) ? zun_getenv("KELBASE_HOST") : std::nullopt;
    const auto ss = (flags & 4) ? zun_getenv("SS_HOST") : std::nullopt;
    std::string pending;
    if (base)
        pending += "KELBASE_HOST=" + *base + ";";
    if (ss)
        pending += "SS_HOST=" + *ss + ";";
    // Must be stored before the login, because connect_server picks it up while the login request
    // opens the connection. With flags 6 and both variables set, it holds the KELBASE_HOST setting
    // followed by the SS_HOST one.
    server_handle_state().pending_host_text = pending;
    return login(host, text, user, password, flags);
}

// Allows several connections to one host, each with its own cabinet. It prefers the connection
// that already has this cabinet, then a new one in a free place, and only with all places taken
// reuses the last connection seen to that host.
ErrorWord KelSwitchSvrByCab(std::optional<std::string_view> host,
    std::optional<std::string_view> text, std::optional<std::string_view> user,
    std::optional<std::string_view> password, int flags, const cab_t& cabinet)
{
    ServerHandle* main = KelGetServerKel();
    const std::string name = host_name_of(host);
    const std::uint32_t address = KelGetHostAddress(name);
    if (address == 0)
        return unknown_host(name);

    int chosen = -1;
    int last_seen = -1;
    const int used = used_slots(*main);
    for (int place = 0; place < used; ++place) {
        const ConnectionSlot& slot = main->slots[static_cast<std::size_t>(place)];
        if (slot.address != address)
            continue;
        last_seen = place;
        if (same_cabinet(slot.cabinet, cabinet)) {
            chosen = place;
            break;
        }
    }
    if (chosen < 0)
        chosen = used < connection_slot_count ? used : last_seen;
    // Reached when the slots are full and none of them belongs to this host.
    if (chosen < 0)
        return kel_fail(ERR_MISSING_ARGUMENT);

    // The chosen place moves to the front, the places before it one further back.
    std::rotate(
        main->slots.begin(), main->slots.begin() + chosen, main->slots.begin() + chosen + 1);
    // Follows the rotation so that the same connection stays current: with place 2 chosen, a
    // current place of 2 becomes 0, 0 becomes 1, 1 becomes 2, and 3 or higher stays.
    if (main->current_slot == chosen)
        main->current_slot = 0;
    else if (main->current_slot >= 0 && main->current_slot < chosen)
        ++main->current_slot;

    // A socket in front means an existing connection was chosen. Otherwise the front place is the
    // free one, and the login fills it.
    if (main->slots[0].socket != 0) {
        make_current(*main, 0);
    } else if (ErrorWord error = login(host, text, user, password, flags)) {
        return error;
    }
    if (same_cabinet(main->slots[0].cabinet, cabinet))
        return 0;
    // A reused connection may still have another cabinet open, which is closed before the new one
    // is opened. The result of that close is not looked at.
    if (has_cabinet(main->slots[0]))
        api_send(main, SvrCloseCab, {});
    // The request takes a pointer to a cabinet it may modify, so it gets a copy instead of the
    // caller's const one.
    cab_t opened = cabinet;
    return api_send(main, SvrOpenCab, {&opened});
}

// Sockets are collected first and looked up again one by one, since a place number could point at
// another connection if slots move between requests. A socket that has left the slots in the
// meantime is skipped. The last connection handled stays current.
int KelCloseCabinets()
{
    ServerHandle* main = KelGetServerKel();
    std::vector<int> sockets;
    for (int place = 0; place < used_slots(*main); ++place) {
        const ConnectionSlot& slot = main->slots[static_cast<std::size_t>(place)];
        if (has_cabinet(slot))
            sockets.push_back(slot.socket);
    }
    for (int socket : sockets) {
        for (int place = 0; place < used_slots(*main); ++place) {
            if (main->slots[static_cast<std::size_t>(place)].socket == socket) {
                make_current(*main, place);
                api_send(main, SvrCloseCab, {});
                break;
            }
        }
    }
    return 0;
}

cab_t& KelGetCurrentCab()
{
    ServerHandle* main = KelGetServerKel();
    if (main->current_slot >= 0)
        return main->slots[static_cast<std::size_t>(main->current_slot)].cabinet;
    ConnectionState& connections = server_handle_state();
    connections.no_cabinet = cab_t {};
    return connections.no_cabinet;
}

ErrorWord KelCheckCompatibility(std::string_view application, std::string_view client,
    std::string_view server_name, std::string_view server_version)
{
    const std::string_view prefix = client.substr(0, client.empty() ? 0 : client.size() - 1);
    if (server_version.starts_with(prefix))
        return 0;
    if (application.empty())
        return kel_fail(ERR_VERSION);
    std::string key(application);
    key += ".";
    key += client;
    key += "=";
    key += server_name;
    key += ".";
    key += server_version;
    if (std::find(std::begin(allowed_versions), std::end(allowed_versions), key)
        != std::end(allowed_versions))
        return 0;
    return kel_fail(ERR_VERSION);
}

int KelSwitchJointCab(std::string_view, int)
{
    return 0;
}

int KelIsUsingJointCabs()
{
    return 0;
}

int KelSetUsingJointCabs(int)
{
    return 0;
}

int KelInitJointCab()
{
    return 0;
}

int KelSetJointCabForSearch(std::string_view, int)
{
    return 0;
}

int KelGetJointCabDescs()
{
    return 0;
}

int KelGetFirstCab()
{
    return 0;
}

int KelGetNextCab()
{
    return 0;
}

// Both outputs are overwritten, so the caller does not go on with values from before the call.
int KelGetCurrentJointCab(std::string& name, int& number)
{
    name.clear();
    number = 0;
    return 0;
}

int KelPopulateCabEnter()
{
    return 1;
}

void KelPopulateCabExit()
{
}

// Closes the descriptors directly and clears the slots afterwards, so nothing shifts during the
// walk. No logout or close request is sent to the servers. Forgetting this machine's name makes
// the next lookup ask the system again.
void server_handles_reset()
{
    ConnectionState& connections = server_handle_state();
    for (ServerHandle* handle : {&connections.kel, &connections.db, &connections.om}) {
        for (ConnectionSlot& slot : handle->slots) {
            if (slot.address != 0 && slot.socket > 0)
                net::Socket(slot.socket).close();
        }
        handle->slots = {};
        handle->current_socket = 0;
        handle->current_slot = -1;
        handle->host_is_local = 0;
    }
    connections.pending_host_text.clear();
    connections.this_host.reset();
    connections.depth = 0;
    connections.begin = 0;
    connections.end = 0;
}
