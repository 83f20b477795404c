#include "outside/kelsvr/server/record_service.h"

#include "api/core/services/file_transfer.h"
#include "api/core/services/temp_name.h"
#include "base/log.h"
#include "outside/kelsvr/server/client_paths.h"
#include "platform/net/descriptor.h"
#include "platform/sys/atomic_file.h"
#include "platform/sys/beneath.h"
#include "platform/sys/descriptor_limit.h"

#include <fcntl.h>
#include <fstream>
#include <span>
#include <sys/stat.h>
#include <system_error>

namespace kelsvr {

namespace fs = std::filesystem;

namespace {

// Descriptors kept free for what requests open for a moment (page files, connections) when a
// cabinet's tables are opened.
constexpr long spare_descriptors = 16;

// True for a file the request's contents were received into (a temporary file of ours),
// false for a path that a client on this machine sent.
bool received_here(const fs::path& file)
{
    std::string probe;
    if (KelTemp(probe, "tmp") != 0)
        return false;
    std::error_code ec;
    const bool ours = fs::path(probe).parent_path() == file.parent_path()
        && file.filename().string().starts_with("tmp");
    fs::remove(probe, ec);
    return ours;
}

// Writes the bytes of from as the file at `to` inside root (only the bytes first to last, both
// included, when last is not 0). The folder is opened beneath the root, so that no link
// swapped in leads out of it; the bytes go to a fresh file that then takes the name (a link
// at the name is refused; one planted meanwhile is replaced, never followed). The file and the
// entry that names it are on disk when this returns, so that no record acknowledged after it
// names a file a power loss could take back.
bool copy_beneath(const fs::path& from, const fs::path& root, const fs::path& to,
    std::int64_t first = 0, std::int64_t last = 0)
{
    if (last != 0 && (first < 0 || last < first))
        return false;
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec)
        return false;
    std::string name;
    const sys::UniqueFd folder = sys::open_parent_beneath(real_root.string(), to.string(), name);
    if (!folder)
        return false;
    struct stat there { };
    if (::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(there.st_mode))
        return false;
    sys::AtomicFileWriter out;
    std::ifstream in(from, std::ios::binary);
    if (!in || !out.open(folder.get(), to.parent_path().string(), name))
        return false;
    std::int64_t left = -1;
    if (last != 0) {
        in.seekg(first);
        left = last - first + 1;
    }
    char chunk[65536];
    while (left != 0
        && (in.read(chunk, left < 0 ? std::streamsize(sizeof chunk)
                                    : std::min<std::streamsize>(std::streamsize(sizeof chunk), left))
            || in.gcount() > 0)) {
        if (left > 0)
            left -= in.gcount();
        const std::span<const std::uint8_t> piece(
            reinterpret_cast<const std::uint8_t*>(chunk), static_cast<std::size_t>(in.gcount()));
        if (net::write_all(out.fd(), piece) != static_cast<std::ptrdiff_t>(piece.size()))
            return false;
    }
    return !in.bad() && out.commit(sys::ExistingFile::replace);
}

} // namespace

bool make_folders_in_root(const fs::path& root, const fs::path& folder)
{
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(root, ec);
    return !ec && sys::make_folders_beneath(real_root.string(), folder.string(), 0777);
}

bool copy_into_root(const fs::path& from, const fs::path& root, const fs::path& to)
{
    return make_folders_in_root(root, to.parent_path()) && copy_beneath(from, root, to);
}

bool store_received_file(
    RequestContext& call, const std::string& received, const fs::path& root, const fs::path& to)
{
    // A client on this machine may name a part of a file: ":first,last,path".
    const SubFileRange part = KelSubFile(received);
    const bool sub_file = part.path.size() != received.size();
    std::error_code regular;
    if (!fs::is_regular_file(part.path, regular))
        return false;
    const bool temporary = !sub_file && received_here(received);
    if (!temporary && call.session.peer != "local")
        return false;
    std::error_code ec;
    if (!make_folders_in_root(root, to.parent_path())
        || !copy_beneath(part.path, root, to, part.first, part.last))
        return false;
    if (temporary)
        fs::remove(received, ec);
    return true;
}


RecordService::RecordService(tables::TableStore& table_store, std::chrono::milliseconds lock_wait)
    : store(table_store)
    , locks(lock_wait)
{
    // The holder's writes are gathered into one engine transaction until it unlocks.
    locks.set_transition_hook([this](bool taken) {
        if (taken)
            store.begin_batch();
        else
            store.end_batch();
    });
    store.set_page_hook([this](int cabinet, const image_t& old, const image_t* now) {
        page_changed(cabinet, old, now);
    });
}

int RecordService::host_handle(Host& host)
{
    return host.table_handle;
}

tables::Scope RecordService::scope(RequestContext& call)
{
    tables::Scope scope;
    scope.host = host_handle(call.host);
    scope.connection = static_cast<tables::ConnectionId>(call.session.id);
    if (const OpenCabinet* cabinet = cabinet_of(call.session.id))
        scope.cabinet = cabinet->handle;
    return scope;
}

RecordService::OpenCabinet* RecordService::cabinet_of(int session)
{
    auto found = sessions_.find(session);
    return found == sessions_.end() ? nullptr : &found->second;
}

ErrorWord RecordService::room_for_cabinet(
    RequestContext& call, const fs::path& folder, int number)
{
    const long needed = store.files_to_open_cabinet(folder.string());
    const sys::DescriptorLimit limit = sys::descriptor_limit();
    const long in_use = sys::descriptors_in_use();
    if (needed == 0 || in_use < 0 || limit.soft <= 0
        || in_use + needed + spare_descriptors <= limit.soft)
        return 0;
    const std::string why = "The server has no file descriptors left for the cabinet's "
        + std::to_string(needed) + " table files: " + std::to_string(in_use) + " of its limit of "
        + std::to_string(limit.soft) + " are in use";
    call.reply.text = why;
    zun_logerr("kelsvr: cabinet in %s not opened: %s", folder.c_str(), why.c_str());
    return error_word(number);
}

ErrorWord RecordService::open_cabinet(
    RequestContext& call, const cab_t& record, const fs::path& folder)
{
    if (ErrorWord refused = room_for_cabinet(call, folder, tables::error_open))
        return refused;
    int handle = -1;
    if (store.open_cabinet(folder.string(), handle) != 0) {
        // Descriptors other requests took meanwhile are named as the cause too.
        if (ErrorWord refused = room_for_cabinet(call, folder, tables::error_open))
            return refused;
        return error_word(tables::error_open);
    }
    close_cabinet(call.session.id);
    folders_[handle] = folder;
    sessions_[call.session.id] = {handle, record};
    return 0;
}

void RecordService::close_cabinet(int session)
{
    auto found = sessions_.find(session);
    if (found == sessions_.end())
        return;
    store.forget_walks(static_cast<tables::ConnectionId>(session));
    store.close_cabinet(found->second.handle);
    sessions_.erase(found);
}

void RecordService::end_session(int session)
{
    close_cabinet(session);
    store.forget_walks(static_cast<tables::ConnectionId>(session));
    locks.unlock(static_cast<tables::ConnectionId>(session));
}

std::optional<fs::path> RecordService::cabinet_folder(const Host& host, const cab_t& record) const
{
    const fs::path root = host.settings.root;
    if (record.cab_path.empty())
        return confine_to_root(root,
            "cabinets/" + safe_path_part(record.cab_cabid.view()) + "."
                + std::to_string(record.cab_cabno));
    return confine_to_root(root, record.cab_path.view());
}

fs::path RecordService::page_file(int cabinet, const image_t& page, bool text) const
{
    auto found = folders_.find(cabinet);
    return page_file_in(found == folders_.end() ? fs::path() : found->second, page, text);
}

fs::path RecordService::page_file_in(const fs::path& folder, const image_t& page, bool text)
{
    return folder / "pages"
        / (safe_path_part(page.image_docid.view()) + "." + std::to_string(page.image_docseq))
        / (std::to_string(page.image_page) + (text ? ".txt" : ".img"));
}

ErrorWord RecordService::may_write(RequestContext& call)
{
    if (!call.serving)
        return 0;
    return error_word(
        locks.wait_for_writes(static_cast<tables::ConnectionId>(call.session.id), *call.serving));
}

// A page's files go with its record: deleted with it, moved when its key changes.
void RecordService::page_changed(int cabinet, const image_t& old, const image_t* now)
{
    std::error_code ec;
    for (bool text : {false, true}) {
        const fs::path from = page_file(cabinet, old, text);
        if (!fs::exists(from, ec))
            continue;
        if (!now) {
            fs::remove(from, ec);
            continue;
        }
        // The move is on disk, in both folders, before the change is answered.
        const fs::path to = page_file(cabinet, *now, text);
        auto folder = folders_.find(cabinet);
        if (folder == folders_.end() || !make_folders_in_root(folder->second, to.parent_path()))
            continue;
        fs::rename(from, to, ec);
        if (!ec) {
            sys::sync_folder(to.parent_path().string());
            sys::sync_folder(from.parent_path().string());
        }
    }
}

} // namespace kelsvr
