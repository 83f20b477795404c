// Server handles and their connections. Each kind of server (the main server, the database
// server, the third server) has one handle that keeps up to ten open connections, one per
// host (or one per cabinet), and names the current one. Connecting sends the handshake and
// checks the server's version; requests go to the current connection, which api_send picks
// by its arguments' roles or the program picks by host or cabinet.
//
//   ServerHandle* main = KelGetServerKel();
//   if (ErrorWord error = KelSwitchSvr("archive1", "viewer", user, password, 0)) ...
#pragma once

#include "api/core/services/errors.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/static_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One open connection: the host's IPv4 address (network order; 0 marks a free place), its
// socket and the cabinet opened over it (all zero when none).
struct ConnectionSlot {
    std::uint32_t address = 0;
    int socket = 0;
    cab_t cabinet {};
};

inline constexpr int connection_slot_count = 10;

struct ServerHandle {
    ServerHandle(const char* port_variable, int default_port, const RequestCatalogue& signatures)
        : port_variable(port_variable)
        , default_port(default_port)
        , signatures(&signatures)
    {
    }

    const char* port_variable; // environment variable that may hold the port
    int default_port; // low 16 bits used
    const RequestCatalogue* signatures;
    int host_is_local = 0; // 1 when the current connection's host is this machine
    int current_socket = 0; // 0: none
    int current_slot = -1; // place in slots of the current connection; -1: none
    // Used from the first place on without gaps; removing one moves the later ones down.
    std::array<ConnectionSlot, connection_slot_count> slots {};
};

ServerHandle* KelGetServerKel();
ServerHandle* KelGetServerDb();
ServerHandle* KelGetServerOm();

// Tick counts (milliseconds) at the start of the last api_send, and at the end of the last
// outermost one: all bits set while one runs, 0 before the first.
std::uint32_t KelLastSvrCallBegInMS();
std::uint32_t KelLastSvrCallEndInMS();

// Makes the open connection to the host current (no host or an empty one: this machine).
// Returns 0; number 230 without recording a place when no connection to it is open; 19 with
// "Could not find IP address for %s." when the name does not resolve.
ErrorWord switch_svr(ServerHandle* handle, std::optional<std::string_view> host);

// Opens a connection to the host at the first free place and makes it current: the
// handshake carries the pending host text of KelSwitchSvr and KELNICE and KELINSTANCE when
// they are set and not empty, and the server's answer must name a compatible version.
// Returns 0; 19 unknown host; 55 already connected to it; 60 every place in use; 31 refused
// ("\n<server> on <host> port <port>"); 75 handshake failed; 237 incompatible version.
ErrorWord connect_server(ServerHandle* handle, std::optional<std::string_view> host);

// Makes the connection at the first place current. False (and no current socket) when the
// first place is free.
bool select_first_slot(ServerHandle* handle);

// Closes the socket, removes its place (the later ones move down) and clears the handle's
// current socket when it was this one.
void close_socket(ServerHandle* handle, int socket);

// The request that closes a connection of this handle: the database server's 12, every
// other server's 30.
int close_request_of(const ServerHandle* handle);

// The name the version check gives the handle's server: "kelsvr", "dbsvr" or "unknown".
std::string_view server_name_of(const ServerHandle* handle);

// The sockets layer needs no starting on this system: these keep their callers' contract.
void KelNoWSACleanup();
// 1 when the sockets layer had to be started again; it never has to here.
int KelCheckWSA();

// This machine's host name up to its first '.', cut to fit size - 1 characters; nullopt when
// it cannot be read.
std::optional<std::string> KelGetThisHost(std::size_t size = 64);

// Makes the main handle's connection to the host current, logging in first (SvrLogin) when
// there is none. Flags bit value 2 sends KELBASE_HOST and bit value 4 SS_HOST with the new
// connection's handshake, when they are set.
ErrorWord KelSwitchSvr(std::optional<std::string_view> host, std::optional<std::string_view> text,
    std::optional<std::string_view> user, std::optional<std::string_view> password, int flags);

// Makes current a connection of the main handle that has the cabinet open: the one that has
// it, else a new one at a free place (logged in), else the host's last connection with its
// cabinet replaced. Returns 0, the login's or SvrOpenCab's error, 19 for an unknown host, or
// 1 when no place can be used.
ErrorWord KelSwitchSvrByCab(std::optional<std::string_view> host,
    std::optional<std::string_view> text, std::optional<std::string_view> user,
    std::optional<std::string_view> password, int flags, const cab_t& cabinet);

// Sends SvrCloseCab over every connection of the main handle that has a cabinet open; the
// last one so used stays current. Returns 0.
int KelCloseCabinets();

// The cabinet of the main handle's current connection, which callers may change in place; a
// record of zeros while no connection is current.
cab_t& KelGetCurrentCab();

// Compatible (0) when the server's version begins with the client's version less its last
// character. Otherwise an application id may still be allowed a server version by name
// ("qx.4.70=kelsvr.4.90"); else number 237.
ErrorWord KelCheckCompatibility(std::string_view application, std::string_view client_version,
    std::string_view server_name, std::string_view server_version);

// The version this client announces.
inline constexpr std::string_view client_version = "4.93";

// Joint cabinets and cabinet population are not used by this system; the entry points stay
// for their callers and do nothing.
int KelSwitchJointCab(std::string_view name, int number);
int KelIsUsingJointCabs();
int KelSetUsingJointCabs(int on);
int KelInitJointCab();
int KelSetJointCabForSearch(std::string_view name, int number);
int KelGetJointCabDescs();
int KelGetFirstCab();
int KelGetNextCab();
// Stores an empty name and the number 0.
int KelGetCurrentJointCab(std::string& name, int& number);
int KelPopulateCabEnter();
void KelPopulateCabExit();

// The call timing of api_send.
void call_timing_begin();
void call_timing_end();

// Closes every connection of every handle and forgets the pending host text, this host's
// name and the call timing.
void server_handles_reset();
