// What the static-table, cabinet, host-file, page and form requests share: the table store
// with one block of tables per host and per open cabinet, the record lock, the cabinet each
// session has open, and where a cabinet keeps its page files. Lives as long as the server;
// used only while a request (or a session's end) holds the server's serving mutex.
//
//   auto& records = register_record_requests(server);   // in the server's constructor
#pragma once

#include "outside/kelsvr/server/server.h"
#include "outside/kelsvr/tables/table_locks.h"
#include "outside/kelsvr/tables/table_store.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

namespace kelsvr {

// A failed read or write of a host file or page file.
inline constexpr int ERR_NO_FILE = 3;
inline constexpr int ERR_NOTHING_MORE = 230;
inline constexpr int ERR_CANNOT_CREATE = 103;
// Form refresh notice: a form file the client should hold locally.
inline constexpr int FORM_REFRESH_NOTICE = 274;

class RecordService {
public:
    // The store is the server's (KelServer::table_store), which also holds the hosts'
    // tables, so that one engine keeps every table file of the process.
    RecordService(tables::TableStore& table_store, std::chrono::milliseconds lock_wait);

    struct OpenCabinet {
        int handle = -1;
        cab_t record;
    };

    tables::TableStore& store;
    tables::TableLocks locks;

    // The store's handle of the host's tables (opened when the server started).
    int host_handle(Host& host);
    tables::Scope scope(RequestContext& call);
    // The session's open cabinet; null when it has none.
    OpenCabinet* cabinet_of(int session);
    // Opens the cabinet's tables for the session, closing the one it had. 0, or the error
    // word of the reply (108; with a text saying so when the server has no descriptors left
    // for the cabinet's files).
    ErrorWord open_cabinet(
        RequestContext& call, const cab_t& record, const std::filesystem::path& folder);
    // 0 when the cabinet's table files can be opened with descriptors to spare for the
    // requests; else the error word (with number) and the reply's text saying why.
    ErrorWord room_for_cabinet(
        RequestContext& call, const std::filesystem::path& folder, int number);
    void close_cabinet(int session);
    // Gives up what a session holds: its cabinet, its walks and the record lock.
    void end_session(int session);

    // The folder of a cabinet record inside the host's data root; nullopt when its path
    // leads outside.
    std::optional<std::filesystem::path> cabinet_folder(
        const Host& host, const cab_t& record) const;
    // Where a page's image (text: its text file) is kept in the cabinet of a store handle.
    std::filesystem::path page_file(int cabinet, const image_t& page, bool text) const;
    // The same inside a cabinet's folder.
    static std::filesystem::path page_file_in(
        const std::filesystem::path& folder, const image_t& page, bool text);
    // The record lock's check before a write: 0, or 107 after the waiting time.
    ErrorWord may_write(RequestContext& call);

private:
    void page_changed(int cabinet, const image_t& old, const image_t* now);

    std::map<Host*, int> hosts_;
    std::map<int, OpenCabinet> sessions_; // session id -> its cabinet
    std::map<int, std::filesystem::path> folders_; // cabinet handle -> folder
};

// Makes folder and the folders on the way to it inside root, following no link below the root
// (one there fails); each folder made is on disk when this returns. False on failure.
bool make_folders_in_root(const std::filesystem::path& root, const std::filesystem::path& folder);

// Copies a file of the server's own to `to` inside root as store_received_file stores what a
// client sent (folders made through no link, the file never written through one, on disk
// when this returns). False on failure.
bool copy_into_root(
    const std::filesystem::path& from, const std::filesystem::path& root, const std::filesystem::path& to);

// Copies a file a client sent into place at `to` inside root (its folders made). The folder
// is opened beneath the root, so that no link swapped in leads out of it, and the file itself
// is never a link. A file received here is then deleted; a path is taken only from a client
// on this machine, and only for a regular file.
bool store_received_file(RequestContext& call, const std::string& received,
    const std::filesystem::path& root, const std::filesystem::path& to);

// Registers the requests of static tables, locks, cabinets, host files, pages and forms,
// and the end-of-session hook that frees what a session held. The record lock's waiting
// time is [Server] LockWait (milliseconds) of the first host, 10 seconds by default.
RecordService& register_record_requests(KelServer& server);

} // namespace kelsvr
