/*
 * Sends record, token and table requests to the database server and keeps a replication log of
 * changes in files that an index file points at. A logged change runs in three steps: decide
 * whether it is to be logged, send the request, then pass its arguments to write_record. The
 * writer takes the lock, reads the index, describes tables the log file does not know yet, appends
 * the record and lets keep_index move the log on. Slave requests carry what the log reader cannot
 * look up, such as the deleted record. One LogState per process holds the flags, current records
 * and index descriptor, and initialise must run before its tables are used.
 */
#include "api/core/services/replication_log.h"

#include "api/core/requests/api_send.h"
#include "api/core/wire/argument_roles.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/packet_buffer.h"
#include "api/core/wire/packet_items.h"
#include "api/core/services/replication_files.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/net/descriptor.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/spawn.h"
#include "platform/sys/system_info.h"
#include "platform/sys/unique_fd.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An empty name with no arguments stands for an unknown request. The span only borrows its pairs,
// so the arrays behind it must outlive every copy; here they are constants or belong to the
// database catalogue.
struct RequestSpec {
    std::string_view name;
    std::span<const ArgumentPair> args;
};

// Packs the role into the same byte as the ARG_SENT flag. Both values are narrowed to eight bits,
// so a wire code above 255 would be silently cut.
constexpr ArgumentPair sent(int code, ArgumentRole role = ROLE_NONE)
{
    return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(ARG_SENT | role)};
}

// The SLAVE set's signatures.
constexpr ArgumentPair cabinet_args[] = {sent(WIRE_CABINET)};
constexpr ArgumentPair table_record_args[] = {sent(WIRE_TABLE_HOST), sent(WIRE_TEXT, ROLE_RECORD)};
constexpr ArgumentPair archive_args[]
    = {sent(WIRE_TEXT), sent(WIRE_SHORT), sent(WIRE_TEXT), sent(WIRE_SHORT)};
constexpr ArgumentPair path_args[] = {sent(WIRE_TEXT)};
constexpr ArgumentPair page_args[] = {sent(WIRE_TEXT), sent(WIRE_SHORT), sent(WIRE_PAGE)};
// The first text is the name the log gives the file and the second is the real path. ROLE_FILE on
// the second makes the file's contents travel, so swapping the two would look for a file under its
// logical name.
constexpr ArgumentPair store_file_args[] = {sent(WIRE_TEXT), sent(WIRE_TEXT, ROLE_FILE)};
constexpr ArgumentPair store_path_args[] = {sent(WIRE_TEXT), sent(WIRE_TEXT, ROLE_DIRECTORY)};
// The first three arguments equal those of page_args. log_page relies on this: it builds the
// common part once and adds the file for the storing requests.
constexpr ArgumentPair store_page_args[]
    = {sent(WIRE_TEXT), sent(WIRE_SHORT), sent(WIRE_PAGE), sent(WIRE_TEXT, ROLE_FILE)};
constexpr ArgumentPair descriptor_args[] = {sent(WIRE_DT_TABLE)};
// Both table numbers have the type WIRE_TABLE_HOST, so write_record puts the descriptors of the
// token table and of the record's table ahead of the record when they are needed.
constexpr ArgumentPair token_args[]
    = {sent(WIRE_TABLE_HOST), sent(WIRE_TABLE_HOST), sent(WIRE_TEXT), sent(WIRE_TEXT, ROLE_RECORD)};

// The position in the table is the request number: SlaveAddCab is 1 and SlaveUpdateCab is 22, with
// an empty row at 0. A row inserted in the middle renumbers those after it, and records already in
// a log would then carry the wrong number.
constexpr std::array<RequestSpec, slave_request_count + 1> slave_requests = {{
    {"", {}},
    {"SlaveAddCab", cabinet_args},
    {"SlaveRecAddOrUpdate", table_record_args},
    {"SlaveArchiveDeleteDoc", archive_args},
    {"SlaveArchiveDeleteDocFol", archive_args},
    {"SlaveArchiveSetArchived", archive_args},
    {"SlaveArchiveSetExported", archive_args},
    {"SlaveDeleteCab", cabinet_args},
    {"SlaveDeleteFile", path_args},
    {"SlaveDeleteImage", page_args},
    {"SlaveLinkCab", cabinet_args},
    {"SlaveOffline", cabinet_args},
    {"SlaveRecDelete", table_record_args},
    {"SlaveStoreFile", store_file_args},
    {"SlaveStorePath", store_path_args},
    {"SlaveStoreImage", store_page_args},
    {"SlaveStoreImageRaw", store_page_args},
    {"SlaveStoreResults", store_page_args},
    {"SlaveTableDelete", descriptor_args},
    {"SlaveTokenAdd", token_args},
    {"SlaveTokenDelete", token_args},
    {"SlaveUnLinkCab", cabinet_args},
    {"SlaveUpdateCab", cabinet_args},
}};

// The same table as a catalogue, for the slave's server handle.
consteval std::array<RequestEntry, slave_request_count + 1> slave_entries()
{
    // Entry 0 keeps its default values, because request numbers start at 1.
    std::array<RequestEntry, slave_request_count + 1> entries {};
    for (int number = 1; number <= slave_request_count; ++number) {
        const RequestSpec& spec = slave_requests[static_cast<std::size_t>(number)];
        RequestEntry& entry = entries[static_cast<std::size_t>(number)];
        entry.number = number;
        entry.name = spec.name;
        entry.listed = true;
        // The signature holds its own pairs, so they are copied one by one and the places after
        // the last argument keep their defaults. As this runs during compilation, a request with
        // more arguments than there are places stops the build.
        for (std::size_t at = 0; at < spec.args.size(); ++at)
            entry.signature.pairs[at] = spec.args[at];
    }
    return entries;
}
constexpr auto slave_catalogue_entries = slave_entries();
// The slave speaks to no server of the three kinds; its catalogue counts as the main kind's.
constexpr RequestCatalogue slave_catalogue {ServerKind::main, slave_catalogue_entries};

// Each set numbers its requests on its own, so a request number means nothing without its set.
// That is why the record header carries the set's name beside the number.
enum class RequestSet { db, slave };

std::string_view set_name(RequestSet set)
{
    return set == RequestSet::db ? "DB" : "SLAVE";
}

// Looks the request up by search for the database set and by position for the slave set. An
// unknown number gives an empty spec, with which append_record would write a header without a name
// and pack_body no arguments.
RequestSpec request_spec(RequestSet set, int request)
{
    if (set == RequestSet::db) {
        const RequestEntry* entry = database_server_requests().find(request);
        if (!entry)
            return {};
        return {entry->name, entry->signature.arguments()};
    }
    if (request < 1 || request > slave_request_count)
        return {};
    return slave_requests[static_cast<std::size_t>(request)];
}

// The state of the whole process, reached through replication_log_state. A default object is the
// state before initialise: its two vectors are still empty and must not be indexed.
struct LogState {
    bool initialised = false;
    // A count rather than a flag, so that LogDisable calls can nest. Code that asks it logs only
    // at exactly 0: after two LogDisable calls one LogEnable leaves 1, and logging is still off.
    int disable_count = 0;
    int process_id = 0;
    std::string folder;
    // Stays open between records, and write_record reads and rewrites the index through it. While
    // it is empty, write_record does nothing and reports success.
    sys::UniqueFd index;
    // Filled by LogSetCab. loggable uses them to leave out tables of a remote x cabinet, and
    // describe_table to replace a cabinet's folder with its name.
    std::array<std::optional<cab_t>, 2> cabinets;
    // Per registry place: the table's current record, and whether its descriptor has been
    // written into the current log file.
    std::vector<std::vector<std::byte>> current;
    std::vector<bool> described;
    // The index as the last write_record found it. A different index on the next read means that
    // the log has moved on, and then no entry of described holds any longer.
    LogIndex seen;
};

LogState& replication_log_state()
{
    static LogState log;
    return log;
}

// Does its work once, until replication_log_reset. It must come before any look at disable_count,
// since a missing index raises the count here. The count is raised and not set, so LogDisable
// calls made earlier stay in force.
void initialise()
{
    LogState& log = replication_log_state();
    if (log.initialised)
        return;
    log.initialised = true;
    log.process_id = sys::process_id();
    log.current.assign(table_registry_size, {});
    log.described.assign(table_registry_size, false);
    if (auto folder = zun_getenv("CABINET_PATH")) {
        log.folder = *folder;
        const std::string index = log.folder + "/" + std::string(log_index_name);
        // O_CREAT is left out on purpose of the rule below: an index file that does not exist yet
        // means no log, and creating one here would switch logging on.
        log.index.reset(::open(index.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    }
    // Without an index there is no log: logging stays off until LogEnable.
    if (!log.index)
        ++log.disable_count;
}

// Both conditions must hold: an x cabinet whose host is this machine is still logged, and so is a
// remote cabinet with another flag.
bool is_remote_x(const cab_t& cabinet)
{
    return (cabinet.cab_flag == 'x' || cabinet.cab_flag == 'X')
        && !KelIsHostLocal(cabinet.cab_text2.view());
}

// Cabinet id ABC with number 3 gives $CAB(ABC.3). The buffer holds 63 characters and the end mark;
// a longer name is cut, not refused.
std::string cabinet_name(const cab_t& cabinet)
{
    char name[64];
    std::snprintf(
        name, sizeof name, "$CAB(%s.%hd)", cabinet.cab_cabid.str().c_str(), cabinet.cab_cabno);
    return name;
}

// A local host becomes the empty text, so this machine's own name does not get into the log.
// Another host is copied first, because str2env rewrites its text in place.
std::string portable_host(std::string_view host)
{
    if (KelIsHostLocal(host))
        return {};
    std::string text(host);
    str2env(text, 1);
    return text;
}

std::string portable_folder(std::string_view folder)
{
    std::string text(folder);
    str2env(text, 0);
    return text;
}

// Needs the table's descriptor, so a number that is not in the registry counts as not loggable. A
// table belongs to a remembered cabinet when folder and host both match as exact text; it is then
// left out if that cabinet is a remote x cabinet.
bool loggable(int table)
{
    const DT_TABLE* descriptor = KelGetTable(table);
    if (!descriptor)
        return false;
    if (descriptor->name == "DESIGN" || descriptor->name == "DTDESIGN")
        return false;
    for (const auto& cabinet : replication_log_state().cabinets) {
        if (cabinet && descriptor->directory.view() == cabinet->cab_path.view()
            && descriptor->host.view() == cabinet->cab_text2.view() && is_remote_x(*cabinet))
            return false;
    }
    return true;
}

// The arguments of one record and the storage their slots point at.
class Arguments {
public:
    // Copies the text, so the caller may pass a temporary such as the result of log_logical_path.
    Arguments& text(std::string_view value)
    {
        slots_.emplace_back(&texts_.emplace_back(value));
        return *this;
    }
    Arguments& value(std::int32_t word)
    {
        slots_.emplace_back(word);
        return *this;
    }
    // Keeps no copy of the bytes: they must stay in place until the record is written. Empty bytes
    // become a default slot, the same one pack_body uses for an argument it was not given.
    Arguments& record(std::span<std::byte> bytes)
    {
        if (bytes.empty())
            slots_.emplace_back();
        else
            slots_.emplace_back(bytes);
        return *this;
    }
    Arguments& cabinet(const cab_t& record)
    {
        slots_.emplace_back(&cabinets_.emplace_back(record));
        return *this;
    }
    Arguments& page(const image_t& record)
    {
        slots_.emplace_back(&pages_.emplace_back(record));
        return *this;
    }
    // Keeps only the pointer, unlike text, cabinet and page, so the descriptor must live until the
    // record is written.
    Arguments& descriptor(DT_TABLE* table)
    {
        slots_.emplace_back(table);
        return *this;
    }
    std::span<const WireSlot> slots() const { return slots_; }

private:
    std::vector<WireSlot> slots_;
    // Deques, because the slots hold the addresses of these elements and appending to a deque does
    // not move the earlier ones. A vector would leave old slots dangling when it grows. For the
    // same reason an Arguments object is passed by reference: the slots of a copy would still
    // point into the original.
    std::deque<std::string> texts_;
    std::deque<cab_t> cabinets_;
    std::deque<image_t> pages_;
};

// The request's arguments as a request body: for each one a presence byte and, when it is
// present and sent, its value in the wire type its role chooses. Files and directory trees
// travel with their contents.
void pack_body(
    PacketBuffer& buffer, std::span<const ArgumentPair> args, std::span<const WireSlot> slots)
{
    ArgumentTypes types;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A request given fewer slots than its signature has arguments packs the rest as this
        // default slot, so the body still has a presence byte for each argument.
        const WireSlot empty;
        const WireSlot& slot = i < slots.size() ? slots[i] : empty;
        const int code = types.code_for(args[i], Travel::request);
        // Comes after code_for, so an argument's type can depend on the arguments before it but
        // not on its own value. The value is noted even when the argument turns out to be absent.
        types.note(args[i], wire_slot_word(slot));
        const bool present = !wire_slot_is_zero(slot);
        // The byte is 0 for a present argument and 1 for an absent one, the reverse of a usual
        // flag.
        kel_pack_ch(buffer, present ? 0 : 1);
        if (present && args[i].sent())
            kel_pack_type(buffer, false, code, slot);
    }
}

ErrorWord write_failure(const std::string& path)
{
    zun_logerrno("replication log: cannot write %s", path.c_str());
    return kel_fail(ERR_MESSAGE_IO, path);
}

// Appends one record: its header with length 0, the body, then the header again with the
// body's length. A record that cannot be written whole is cut off again, so that the file
// never holds a record that stays incomplete.
ErrorWord append_record(
    int fd, const std::string& path, RequestSet set, int request, std::span<const WireSlot> slots)
{
    const RequestSpec spec = request_spec(set, request);
    // The old end of the file serves twice: as the length to cut back to on failure and as the
    // place where the final header goes.
    const std::int64_t start = net::seek(fd, 0, net::SeekFrom::end);
    if (start < 0)
        return write_failure(path);
    const int process_id = replication_log_state().process_id;
    // Holds the header's place until the body's length is known. The final header must have
    // exactly this size; a longer one would overwrite the start of the body and a shorter one
    // would leave old bytes behind.
    const std::string empty_header
        = log_record_header(0, process_id, set_name(set), request, spec.name);
    const auto cut_back = [&] {
        if (::ftruncate(fd, static_cast<off_t>(start)) != 0)
            zun_logerrno("replication log: cannot cut %s back", path.c_str());
        return write_failure(path);
    };
    if (net::write_all(
            fd, {reinterpret_cast<const std::uint8_t*>(empty_header.data()), empty_header.size()})
        < 0)
        return cut_back();
    // The buffer writes through the same descriptor, so the body lands straight after the header
    // and the file position shows its length afterwards.
    PacketBuffer buffer(fd, true);
    pack_body(buffer, spec.args, slots);
    if (!kel_send(buffer) || buffer.broken())
        return cut_back();
    const std::int64_t end = net::seek(fd, 0, net::SeekFrom::current);
    if (end < 0)
        return cut_back();
    // With a start of 1000, a header of 60 bytes and an end of 1260, the body length is 200.
    const std::int64_t body_length = end - start - static_cast<std::int64_t>(empty_header.size());
    const std::string header
        = log_record_header(body_length, process_id, set_name(set), request, spec.name);
    // Writes at the record's start without moving the file position. The log file must not be
    // opened with O_APPEND, since on Linux pwrite would then add the header at the end instead. A
    // short write counts as a failure, and the whole record is cut off.
    if (::pwrite(fd, header.data(), header.size(), static_cast<off_t>(start))
        != static_cast<ssize_t>(header.size()))
        return cut_back();
    return 0;
}

bool append_text(int fd, std::string_view text)
{
    return net::seek(fd, 0, net::SeekFrom::end) >= 0
        && net::write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
        >= 0;
}

// Writes the table's descriptor as a DbTableOpen record, with its folder and host in their
// portable forms.
ErrorWord describe_table(int fd, const std::string& path, int table)
{
    DT_TABLE* descriptor = KelGetTable(table);
    if (!descriptor)
        return 0;
    // The live descriptor keeps its real folder and host; the portable forms go into this copy,
    // which lives until append_record has returned.
    DT_TABLE copy = *descriptor;
    std::optional<std::string> folder;
    for (const auto& cabinet : replication_log_state().cabinets) {
        // The first matching slot wins: when both cabinets have the same folder, the name of the
        // one in slot 0 is used.
        if (cabinet && !folder && descriptor->directory.view() == cabinet->cab_path.view())
            folder = cabinet_name(*cabinet);
    }
    copy.directory = folder ? *folder : portable_folder(descriptor->directory.view());
    copy.host = portable_host(descriptor->host.view());
    Arguments args;
    args.descriptor(&copy);
    return append_record(fd, path, RequestSet::db, DbTableOpen, args.slots());
}

// Reads at most 1023 bytes from the start of the file, wherever the descriptor's position is. Only
// a failed read gives no value here; an empty file is passed on as empty text.
std::optional<LogIndex> read_index(int fd)
{
    std::string text(1023, '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    if (got < 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    // Cuts the text at its first zero byte, so padding after the index text does not reach the
    // parser.
    text.resize(std::strlen(text.c_str()));
    return parse_log_index(text);
}

// The truncation removes the tail of a longer earlier index. Without it, a text of 20 bytes
// written over one of 30 would keep the last 10 old bytes.
bool write_index(int fd, const LogIndex& index)
{
    const std::string text = format_log_index(index);
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())
        && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// After a record: moves the log on to a new file when this one has grown past its limit,
// rewrites the index when it changed and removes old files of the log's family.
ErrorWord keep_index(int fd, const LogIndex& index)
{
    LogState& log = replication_log_state();
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return write_failure(index.path);
    const std::int64_t size = info.st_size;
    LogIndex next = index;
    // The limit is tested after a record is complete, so records are never split between files,
    // and a file may pass the limit by its last record. The next record goes to the new file,
    // whose offset starts at 0.
    if (size > log_file_limit) {
        next.path = next_log_path(index.path);
        next.offset = 0;
    } else if (size > 102400 && size - index.offset > log_file_limit + 1) {
        if (!append_text(fd, log_drop_cache_mark))
            return write_failure(index.path);
        next.offset = size;
    }
    // An unchanged index ends the work here, so old files are looked for only when the index has
    // changed.
    if (next == index)
        return 0;
    if (!write_index(log.index.get(), next))
        return write_failure(log.folder + "/" + std::string(log_index_name));
    purge_old_logs(next.path, std::time(nullptr));
    // fd is still the old file, so the mark that names its successor becomes its last entry. The
    // index has already been written by now: if the mark fails, the log has moved on all the same.
    if (next.path != index.path && !append_text(fd, log_end_of_file_mark(next.path)))
        return write_failure(index.path);
    return 0;
}

// The writer: one record of the set under the log lock, preceded by the descriptors of the
// tables it names that the current log file does not describe yet.
ErrorWord write_record(RequestSet set, int request, std::span<const WireSlot> slots)
{
    initialise();
    LogState& log = replication_log_state();
    // Asked here as well as through disable_count, because a LogEnable can bring the count to 0
    // although there is no index.
    if (!log.index)
        return 0;
    // Held from reading the index until keep_index is done. Two writers could otherwise start a
    // record at the same end of the file, and the cut after a failure could take away another
    // writer's record.
    sys::NamedMutex lock("KelSvrLog");
    if (lock.lock() != sys::MutexWait::acquired) {
        zun_logerr(
            "replication log: cannot take the lock KelSvrLog: %s", std::strerror(lock.error()));
        return kel_fail(ERR_MISSING_ARGUMENT, "KelSvrLog");
    }

    // Read again for every record, because another holder of the lock may have moved the log to a
    // new file since the last one.
    auto read = read_index(log.index.get());
    if (!read)
        return write_failure(log.folder + "/" + std::string(log_index_name));
    LogIndex index = *read;
    // An index without a path starts the log at bin.1 in the cabinet folder. This choice is not
    // written back by itself: the index file stays as it is until keep_index finds a change, and
    // until then each call chooses the same file.
    if (index.path.empty()) {
        index.path = log.folder + "/bin.1";
        index.offset = 0;
    }
    // Compared with the index read last time and not with the one keep_index wrote, so a move made
    // by this process also clears the flags, and the new file gets its own descriptors.
    if (index != log.seen) {
        log.described.assign(table_registry_size, false);
        log.seen = index;
    }

    sys::UniqueFd file(::open(index.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (file && file.get() == 0) // descriptor 0 means "none" to the packet layer
        file.reset(::fcntl(file.get(), F_DUPFD_CLOEXEC, 3));
    if (!file) {
        zun_logerrno("replication log: cannot open %s", index.path.c_str());
        return kel_fail(ERR_FILE_OPEN, index.path);
    }

    const RequestSpec spec = request_spec(set, request);
    // Looks only at arguments that are table numbers. A token request has two of them, so up to
    // two descriptors may go ahead of one record. Numbers outside the registry are passed over and
    // logged without a descriptor.
    for (std::size_t i = 0; i < spec.args.size() && i < slots.size(); ++i) {
        if (spec.args[i].type != WIRE_TABLE_HOST)
            continue;
        const int table = wire_slot_word(slots[i]);
        if (table < 0 || table >= table_registry_size)
            continue;
        const auto place = static_cast<std::size_t>(table);
        if (set == RequestSet::db && request == DbTableClose) {
            // A table that this log file never described was never opened in it.
            if (!log.described[place])
                return 0;
            log.described[place] = false;
        } else if (!log.described[place]) {
            log.described[place] = true;
            if (ErrorWord error = describe_table(file.get(), index.path, table)) {
                // Takes the flag back, so that the next record naming this table tries to describe
                // it again.
                log.described[place] = false;
                return error;
            }
        }
    }
    // If this record fails, its descriptors remain in the file and their flags stay set, which
    // agree with each other; only the record itself is cut off.
    if (ErrorWord error = append_record(file.get(), index.path, set, request, slots))
        return error;
    return keep_index(file.get(), index);
}

ErrorWord log_slave(int request, const Arguments& args)
{
    initialise();
    if (replication_log_state().disable_count != 0)
        return 0;
    return write_record(RequestSet::slave, request, args.slots());
}

// Works on a copy, so the caller's cabinet keeps its real host and folders. With lower_x a flag of
// X is logged as x; other flags are unchanged.
cab_t portable_cabinet(const cab_t& cabinet, bool lower_x)
{
    cab_t copy = cabinet;
    copy.cab_text2 = portable_host(cabinet.cab_text2.view());
    copy.cab_path = portable_folder(cabinet.cab_path.view());
    copy.cab_path2 = portable_folder(cabinet.cab_path2.view());
    if (lower_x && copy.cab_flag == 'X')
        copy.cab_flag = 'x';
    return copy;
}

ErrorWord log_cabinet(int request, const cab_t& cabinet, bool lower_x)
{
    Arguments args;
    args.cabinet(portable_cabinet(cabinet, lower_x));
    return log_slave(request, args);
}

// The arguments must follow the order of page_args and store_page_args. Pages of a remote x
// cabinet are left out, and SLAVE_DELETE_IMAGE has no file argument, so the file passed with it is
// ignored.
ErrorWord log_page(int request, const cab_t& cabinet, const image_t& page, std::string_view file)
{
    if (is_remote_x(cabinet))
        return 0;
    Arguments args;
    args.text(cabinet.cab_cabid.view()).value(cabinet.cab_cabno).page(page);
    if (request != SLAVE_DELETE_IMAGE)
        args.text(file);
    return log_slave(request, args);
}

ErrorWord log_archive(int request, const cab_t& cabinet, std::string_view text, std::int16_t value)
{
    initialise();
    Arguments args;
    args.text(cabinet.cab_cabid.view()).value(cabinet.cab_cabno).text(text).value(value);
    return write_record(RequestSet::slave, request, args.slots());
}

// Copies the bytes, so the caller may reuse its storage. initialise must have run, because the
// vector has no places before that; a number outside the registry is ignored.
void make_current(int table, std::span<const std::byte> record)
{
    if (table < 0 || table >= table_registry_size)
        return;
    replication_log_state().current[static_cast<std::size_t>(table)].assign(record.begin(), record.end());
}

bool is_design_table(const DT_TABLE& table)
{
    return table.name == "DESIGN" || table.name == "DTDESIGN";
}

// Gives null for a number outside the registry, which the callers turn into an empty record. Like
// make_current it needs initialise first.
std::vector<std::byte>* current_record(int table)
{
    if (table < 0 || table >= table_registry_size)
        return nullptr;
    return &replication_log_state().current[static_cast<std::size_t>(table)];
}

// Whether a record of the table is to be logged, asked before the request: a request may
// take the table out of the registry.
bool logging_table(int table)
{
    initialise();
    return replication_log_state().disable_count == 0 && loggable(table);
}

// Runs after the database request has succeeded. The writer's error is dropped, so a caller is not
// told that its change failed when only the log did.
ErrorWord log_db(int request, std::initializer_list<WireSlot> slots)
{
    write_record(RequestSet::db, request, std::span(slots.begin(), slots.size()));
    return 0;
}

// Sends a request that reads a record into the caller's storage: the record read becomes
// the table's current record.
ErrorWord read_record(
    int request, int table, std::span<std::byte> record, std::initializer_list<WireSlot> slots)
{
    const ErrorWord error = api_send(KelGetServerDb(), request, slots);
    // A failed read leaves the earlier current record in place. A successful one is remembered
    // even while logging is off, so that a delete logged later can still name its record.
    if (error == 0) {
        initialise();
        make_current(table, record);
    }
    return error;
}

bool readable_file(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. The type is then
    // checked on the open descriptor, and only a regular file is accepted.
    sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info { };
    return file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// Gives an empty name for a number outside 1 to slave_request_count.
std::string_view slave_request_name(int request)
{
    return request_spec(RequestSet::slave, request).name;
}

ErrorWord LogDisable()
{
    ++replication_log_state().disable_count;
    return 0;
}

ErrorWord LogEnable()
{
    --replication_log_state().disable_count;
    return 0;
}

// Keeps a copy whose flag is replaced by type, so is_remote_x judges the remembered cabinet by
// type and not by the flag it came with. Slots other than 0 and 1 are ignored without an error.
ErrorWord LogSetCab(const cab_t& cabinet, char type, int slot)
{
    if (slot != 0 && slot != 1)
        return 0;
    cab_t copy = cabinet;
    copy.cab_flag = type;
    replication_log_state().cabinets[static_cast<std::size_t>(slot)] = copy;
    return 0;
}

int LogIsLoggable(int table)
{
    initialise();
    return replication_log_state().disable_count == 0 && loggable(table) ? 1 : 0;
}

// Runs bin/KelSlave under OMRA with -d, and adds -i with the value of INIFILE when that is set.
// Nothing is returned: a missing OMRA or a failed start shows only in the error log.
void LogStartSlave()
{
    const auto omra = zun_getenv("OMRA");
    if (!omra) {
        zun_logerr("LogStartSlave: OMRA is not set");
        return;
    }
    sys::SpawnPlan plan;
    plan.argv = {*omra + "/bin/KelSlave", "-d"};
    if (const auto ini = zun_getenv("INIFILE")) {
        plan.argv.push_back("-i");
        plan.argv.push_back(*ini);
    }
    sys::SpawnResult started = sys::spawn(plan);
    if (started.error != 0)
        zun_logerr("LogStartSlave: cannot start %s: %s", plan.argv[0].c_str(),
            std::strerror(started.error));
}

ServerHandle* KelGetServerSlave()
{
    static ServerHandle slave("SLAVE", 0, slave_catalogue);
    return &slave;
}

// The pattern of the changing requests: ask about logging first, send, and on an error return it
// with nothing logged. The current record is updated whether or not logging is on. The log gets
// the record's bytes as they stand after the request.
ErrorWord LogRecAdd(int table, std::span<std::byte> record)
{
    const bool logging = logging_table(table);
    if (ErrorWord error = api_send(KelGetServerDb(), DbRecAdd, {table, record}))
        return error;
    make_current(table, record);
    return logging ? log_db(DbRecAdd, {table, record}) : 0;
}

ErrorWord LogRecBump(int table, std::span<std::byte> record, std::string_view text,
    std::int32_t first, std::int32_t second)
{
    const bool logging = logging_table(table);
    // The slot takes the address of a string object, so the view needs a copy that outlives both
    // the request and the log record.
    std::string value(text);
    if (ErrorWord error
        = api_send(KelGetServerDb(), DbRecBump, {table, record, &value, first, second}))
        return error;
    make_current(table, record);
    return logging ? log_db(DbRecBump, {table, record, &value, first, second}) : 0;
}

// The database request names only the table and deletes the record it stands on. A log reader has
// no such position, so the slave request carries the current record, as the last read, add, bump
// or update left it.
ErrorWord LogRecDelete(int table)
{
    const bool logging = logging_table(table);
    if (ErrorWord error = api_send(KelGetServerDb(), DbRecDelete, {table}))
        return error;
    if (!logging)
        return 0;
    std::vector<std::byte>* current = current_record(table);
    Arguments args;
    args.value(table).record(current ? std::span<std::byte>(*current) : std::span<std::byte>());
    write_record(RequestSet::slave, SLAVE_REC_DELETE, args.slots());
    return 0;
}

ErrorWord LogRecUpdate(int table, std::span<std::byte> record, std::span<std::byte> previous)
{
    const bool logging = logging_table(table);
    // An update without the previous record sends a default slot, and the log gets the same slot
    // as the server.
    const WireSlot before = previous.empty() ? WireSlot() : WireSlot(previous);
    if (ErrorWord error = api_send(KelGetServerDb(), DbRecUpdate, {table, record, before}))
        return error;
    make_current(table, record);
    return logging ? log_db(DbRecUpdate, {table, record, before}) : 0;
}

// This and the other reading functions below log nothing. They go through read_record, so that the
// current record follows the position in the table.
ErrorWord LogRecFind(int table, std::span<std::byte> record, std::int32_t mode)
{
    return read_record(DbRecFind, table, record, {table, record, mode});
}

ErrorWord LogRecGetPos(
    int table, std::span<std::byte> record, std::int32_t mode, std::int16_t position)
{
    return read_record(DbRecGetPos, table, record, {table, record, mode, position});
}

ErrorWord LogRecNext(int table, std::span<std::byte> record)
{
    return read_record(DbRecNext, table, record, {table, record});
}

ErrorWord LogRecPrev(int table, std::span<std::byte> record)
{
    return read_record(DbRecPrev, table, record, {table, record});
}

ErrorWord LogSetFirst(int table, std::span<std::byte> record, std::int32_t mode)
{
    return read_record(DbSetFirst, table, record, {table, record, mode});
}

ErrorWord LogSetLast(int table, std::span<std::byte> record, std::int32_t mode)
{
    return read_record(DbSetLast, table, record, {table, record, mode});
}

ErrorWord LogSetNext(int table, std::span<std::byte> record, std::int32_t mode)
{
    return read_record(DbSetNext, table, record, {table, record, mode});
}

ErrorWord LogSetPrev(int table, std::span<std::byte> record, std::int32_t mode)
{
    return read_record(DbSetPrev, table, record, {table, record, mode});
}

ErrorWord LogTokenFirst(
    int token_table, int table, std::span<std::byte> record, std::string_view text)
{
    std::string value(text);
    // The record read belongs to table and not to token_table, so it becomes the current record of
    // table.
    return read_record(DbTokenFirst, table, record, {token_table, table, record, &value});
}

ErrorWord LogTokenNext(
    int token_table, int table, std::span<std::byte> record, std::string_view text)
{
    std::string value(text);
    return read_record(DbTokenNext, table, record, {token_table, table, record, &value});
}

namespace {

// Whether to log is decided by the token table alone. The server finds the record by the position
// of table; the log gets that table's current record instead, as in LogRecDelete.
ErrorWord log_token(
    int request, int slave_request, int token_table, int table, std::string_view text)
{
    const bool logging = logging_table(token_table);
    std::string value(text);
    if (ErrorWord error = api_send(KelGetServerDb(), request, {token_table, table, &value}))
        return error;
    if (!logging)
        return 0;
    std::vector<std::byte>* current = current_record(table);
    Arguments args;
    args.value(token_table)
        .value(table)
        .text(text)
        .record(current ? std::span<std::byte>(*current) : std::span<std::byte>());
    write_record(RequestSet::slave, slave_request, args.slots());
    return 0;
}

// Empties the records but keeps their places, so table numbers still index the vector. Clearing
// described makes the next record that names a table write its descriptor again.
void drop_every_current_record()
{
    LogState& log = replication_log_state();
    for (auto& record : log.current)
        record.clear();
    log.described.assign(table_registry_size, false);
}

} // namespace

ErrorWord LogTokenAdd(int token_table, int table, std::string_view text)
{
    return log_token(DbTokenAdd, SLAVE_TOKEN_ADD, token_table, table, text);
}

ErrorWord LogTokenDelete(int token_table, int table, std::string_view text)
{
    return log_token(DbTokenDelete, SLAVE_TOKEN_DELETE, token_table, table, text);
}

ErrorWord LogTokenZap(int table)
{
    initialise();
    const bool logging = replication_log_state().disable_count == 0;
    if (ErrorWord error = api_send(KelGetServerDb(), DbTokenZap, {table}))
        return error;
    return logging ? log_db(DbTokenZap, {table}) : 0;
}

ErrorWord LogVariableRecAdd(int table, DataBlock& value)
{
    const bool logging = logging_table(table);
    if (ErrorWord error = api_send(KelGetServerDb(), DbVariableRecAdd, {table, &value}))
        return error;
    return logging ? log_db(DbVariableRecAdd, {table, &value}) : 0;
}

ErrorWord LogTableCreate(DT_TABLE& table)
{
    if (ErrorWord error = api_send(KelGetServerDb(), DbTableCreate, {&table}))
        return error;
    initialise();
    // Checks the descriptor itself, because loggable works from a number in the registry.
    if (replication_log_state().disable_count != 0 || is_design_table(table))
        return 0;
    return log_db(DbTableCreate, {&table});
}

// Writes no log record. Clearing described has the descriptor written as a DbTableOpen record just
// before the first record that names the table, so a table that is opened but not changed does not
// appear in the log.
ErrorWord LogTableOpen(DT_TABLE& table)
{
    if (ErrorWord error = api_send(KelGetServerDb(), DbTableOpen, {&table}))
        return error;
    initialise();
    if (is_design_table(table))
        return 0;
    if (std::vector<std::byte>* current = current_record(table.datno)) {
        // Starts with a record of zero bytes in the table's size, so no record of an earlier table
        // with the same number can be taken for the current one. The number is read after the
        // request has succeeded.
        current->assign(static_cast<std::size_t>(KelDTTABLE_SIZE(&table)), std::byte {0});
        replication_log_state().described[static_cast<std::size_t>(table.datno)] = false;
    }
    return 0;
}

ErrorWord LogTableClose(int table)
{
    initialise();
    const bool logging = replication_log_state().disable_count == 0;
    if (ErrorWord error = api_send(KelGetServerDb(), DbTableClose, {table}))
        return error;
    if (std::vector<std::byte>* current = current_record(table))
        current->clear();
    // The writer logs the close only when this log file described the table.
    return logging ? log_db(DbTableClose, {table}) : 0;
}

ErrorWord LogTableDelete(int table)
{
    const bool logging = logging_table(table);
    // The request takes the table out of the registry: its descriptor is kept for the log.
    const DT_TABLE* open = KelGetTable(table);
    // A copy and not the pointer, since the descriptor behind the pointer may be gone once the
    // request returns.
    std::optional<DT_TABLE> descriptor;
    if (open)
        descriptor = *open;
    if (ErrorWord error = api_send(KelGetServerDb(), DbTableDelete, {table}))
        return error;
    if (std::vector<std::byte>* current = current_record(table))
        current->clear();
    if (!logging || !descriptor || is_design_table(*descriptor))
        return 0;
    Arguments args;
    args.descriptor(&*descriptor);
    write_record(RequestSet::slave, SLAVE_TABLE_DELETE, args.slots());
    return 0;
}

ErrorWord LogServerClose(std::optional<std::string_view> host)
{
    std::string name(host.value_or(""));
    // No host and an empty host are different: the first sends a default slot, the second the
    // address of an empty string.
    const ErrorWord error
        = api_send(KelGetServerDb(), DbServerClose, {host ? WireSlot(&name) : WireSlot()});
    if (error == 0) {
        initialise();
        drop_every_current_record();
    }
    return error;
}

ErrorWord LogServerStop(std::optional<std::string_view> host)
{
    initialise();
    // Dropped before the request and whatever its result, while LogServerClose drops the records
    // only after success.
    drop_every_current_record();
    std::string name(host.value_or(""));
    return api_send(KelGetServerDb(), DbServerStop, {host ? WireSlot(&name) : WireSlot()});
}

ErrorWord _LogRecAdd(int table, std::span<std::byte> record)
{
    initialise();
    if (replication_log_state().disable_count != 0 || !loggable(table))
        return 0;
    Arguments args;
    args.value(table).record(record);
    write_record(RequestSet::db, DbRecAdd, args.slots());
    return 0;
}

// Sends nothing to the database server. Writing the log is the whole job here, so the writer's
// error goes back to the caller.
ErrorWord _LogRecUpdate(int table, std::span<std::byte> record, std::span<std::byte> previous)
{
    initialise();
    if (replication_log_state().disable_count != 0 || !loggable(table))
        return 0;
    make_current(table, record);
    Arguments args;
    args.value(table).record(record).record(previous);
    return write_record(RequestSet::db, DbRecUpdate, args.slots());
}

ErrorWord _LogRecDelete(int table, std::span<std::byte> record)
{
    initialise();
    if (replication_log_state().disable_count != 0 || !loggable(table))
        return 0;
    Arguments args;
    args.value(table).record(record);
    return write_record(RequestSet::slave, SLAVE_REC_DELETE, args.slots());
}

ErrorWord LogRecAddOrUpdate(int table, std::span<std::byte> record)
{
    initialise();
    if (replication_log_state().disable_count != 0 || !loggable(table))
        return 0;
    Arguments args;
    args.value(table).record(record);
    return write_record(RequestSet::slave, SLAVE_REC_ADD_OR_UPDATE, args.slots());
}

ErrorWord LogAddCab(const cab_t& cabinet)
{
    return log_cabinet(SLAVE_ADD_CAB, cabinet, false);
}

ErrorWord LogLinkCab(const cab_t& cabinet)
{
    return log_cabinet(SLAVE_LINK_CAB, cabinet, false);
}

ErrorWord LogDeleteCab(const cab_t& cabinet)
{
    return log_cabinet(SLAVE_DELETE_CAB, cabinet, true);
}

ErrorWord LogUnLinkCab(const cab_t& cabinet)
{
    return log_cabinet(SLAVE_UN_LINK_CAB, cabinet, true);
}

ErrorWord LogUpdateCab(const cab_t& cabinet)
{
    return log_cabinet(SLAVE_UPDATE_CAB, cabinet, true);
}

ErrorWord LogOffline(const cab_t& cabinet)
{
    Arguments args;
    args.cabinet(cabinet);
    return log_slave(SLAVE_OFFLINE, args);
}

// Gives the name under which the log knows a path. With OMRA set to /srv/omra, the variable OMRA
// and the path /srv/omra/rpt/a give $OMRA/rpt/a. A variable that already begins with $ is put in
// front of the path unchanged, and an unset one leaves the path as it is.
std::string log_logical_path(const char* variable, std::string_view path)
{
    if (!variable)
        return portable_folder(path);
    const std::string_view name(variable);
    if (name.starts_with('$'))
        return std::string(name) + std::string(path);
    if (const auto value = zun_getenv(name)) {
        // The value is cut off by its length and not compared, so the caller must pass a path that
        // begins with it. A path shorter than the value leaves only the variable's name.
        const std::string_view rest
            = value->size() <= path.size() ? path.substr(value->size()) : "";
        return "$" + std::string(name) + std::string(rest);
    }
    return std::string(path);
}

ErrorWord LogDeleteFile(const char* variable, std::string_view path)
{
    Arguments args;
    args.text(log_logical_path(variable, path));
    return log_slave(SLAVE_DELETE_FILE, args);
}

ErrorWord LogStoreFile(const char* variable, std::string_view path)
{
    // The tests below look at the logical form, so a report given by its full path with the
    // variable OMRA is recognised too.
    const std::string logical = log_logical_path(variable, path);
    // Temporary files and reports stay on this installation.
    for (const std::string_view local : {"$KELTMP", "rpt", "$OMRA/rpt", "$OMRA\\rpt"}) {
        if (logical.starts_with(local))
            return 0;
    }
    const std::string file(path);
    // The record has to carry the file's contents, so a path that is missing, unreadable or not a
    // regular file is passed over without an error.
    if (!readable_file(file))
        return 0;
    Arguments args;
    args.text(logical).text(file);
    return log_slave(SLAVE_STORE_FILE, args);
}

ErrorWord LogStoreFileByCab(const cab_t& first, const cab_t& second, std::string_view path)
{
    for (const cab_t* cabinet : {&first, &second}) {
        const std::string_view folder = cabinet->cab_path.view();
        // The path must go on with a separator after the folder: /cab/a takes in /cab/a/1.tif but
        // not /cab/ab/1.tif. An empty folder is skipped, because it would be a prefix of any path.
        if (folder.empty() || !path.starts_with(folder) || path.size() <= folder.size()
            || (path[folder.size()] != '/' && path[folder.size()] != '\\'))
            continue;
        // The first cabinet that holds the path decides. A remote x cabinet ends the search here,
        // so its file is not logged under the second cabinet or as a plain path either.
        if (is_remote_x(*cabinet))
            return 0;
        Arguments args;
        args.text(cabinet_name(*cabinet) + std::string(path.substr(folder.size() + 1))).text(path);
        return log_slave(SLAVE_STORE_FILE, args);
    }
    return LogStoreFile(nullptr, path);
}

ErrorWord LogStorePath(const char* variable, std::string_view path)
{
    Arguments args;
    // The first text is the name in the log; the second, with the directory role, is the real
    // folder whose tree travels in the record.
    args.text(log_logical_path(variable, path)).text(path);
    return log_slave(SLAVE_STORE_PATH, args);
}

ErrorWord LogStoreImage(const cab_t& cabinet, const image_t& page, std::string_view file)
{
    return log_page(SLAVE_STORE_IMAGE, cabinet, page, file);
}

ErrorWord LogStoreImageRaw(const cab_t& cabinet, const image_t& page, std::string_view file)
{
    return log_page(SLAVE_STORE_IMAGE_RAW, cabinet, page, file);
}

ErrorWord LogStoreResults(const cab_t& cabinet, const image_t& page, std::string_view file)
{
    return log_page(SLAVE_STORE_RESULTS, cabinet, page, file);
}

ErrorWord LogDeleteImage(const cab_t& cabinet, const image_t& page)
{
    return log_page(SLAVE_DELETE_IMAGE, cabinet, page, {});
}

ErrorWord LogArchiveDeleteDoc(const cab_t& cabinet, std::string_view text, std::int16_t value)
{
    return log_archive(SLAVE_ARCHIVE_DELETE_DOC, cabinet, text, value);
}

ErrorWord LogArchiveDeleteDocFol(const cab_t& cabinet, std::string_view text, std::int16_t value)
{
    return log_archive(SLAVE_ARCHIVE_DELETE_DOC_FOL, cabinet, text, value);
}

ErrorWord LogArchiveSetArchived(const cab_t& cabinet, std::string_view text, std::int16_t value)
{
    return log_archive(SLAVE_ARCHIVE_SET_ARCHIVED, cabinet, text, value);
}

ErrorWord LogArchiveSetExported(const cab_t& cabinet, std::string_view text, std::int16_t value)
{
    return log_archive(SLAVE_ARCHIVE_SET_EXPORTED, cabinet, text, value);
}

void replication_log_reset()
{
    // Replaces the whole state: the index descriptor is closed, remembered cabinets and records
    // are dropped and the disable count is 0 again. The next call of initialise reads CABINET_PATH
    // afresh.
    replication_log_state() = LogState {};
}
