// The list library over the main server's list requests, with lists held in this process
// while local holding is on.
#include "outside/kellist/kellist.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/wire_types.h"
#include "outside/kellist/progress.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

// Local lists take handles of their own, far from the server's list ids 0-19.
constexpr std::int16_t first_local_handle = 1000;

constexpr int request_get_mode = 107;
constexpr int request_get_file = 106;
constexpr int request_copy_one = 102;
constexpr int request_sort = 123;
// The sort key of a local list: the element's folder id field after its selection mark.
constexpr std::size_t sort_key_bytes = 15;
// Returned when a copy would cross between a local and a server list, or would have to turn
// records into another kind.
constexpr int error_not_available = 261;

// Each record holds the raw bytes of one element, with the selection mark in byte 0. files is
// either empty or exactly as long as records, an empty string meaning no file, so code that adds,
// removes or reorders records must do the same to files.
struct LocalList {
    int list_type = 0;
    bool append = false;
    std::vector<std::vector<std::byte>> records;
    std::vector<std::string> files; // parallel to records once any file is attached
};

// State shared by all calls. local only decides where SpiListOpen creates a list; after that the
// number of the handle decides whether a call is answered here or by the server.
struct KellistState {
    bool local = false;
    std::map<std::int16_t, LocalList> lists;
};

// Created at the first call, so its use does not depend on the order in which static objects of
// other source files are initialised.
KellistState& state()
{
    static KellistState s;
    return s;
}

ServerHandle* server()
{
    return KelGetServerKel();
}

template <class T> constexpr bool is_list_object = wire_detail::index_in<T, WireObjectTypes>() >= 0;

// Storage of one element of the object code, and its slot for api_send.
struct Element {
    // Must stay declared before slot: members are initialised in declaration order, and slot is
    // built from storage.
    WireValue storage;
    WireSlot slot;
    std::size_t size = 0;

    explicit Element(int code)
        : slot(get_empty_type(code, storage))
    {
        // size stays 0 when the value held for the code is not a list object. valid() then fails,
        // and the callers refuse the record instead of sending it.
        std::visit(
            [&](auto& value) {
                if constexpr (is_list_object<std::decay_t<decltype(value)>>)
                    size = sizeof(value);
            },
            storage);
    }

    bool valid() const { return size != 0; }

    // Surplus bytes are ignored, and a span that is too short leaves the rest of the value as it
    // was. send_element checks the length first, so there the whole value is overwritten.
    void load(std::span<const std::byte> bytes)
    {
        std::visit(
            [&](auto& value) {
                if constexpr (is_list_object<std::decay_t<decltype(value)>>) {
                    static_assert(std::is_trivially_copyable_v<std::decay_t<decltype(value)>>);
                    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(value)));
                }
            },
            storage);
    }

    void store(std::span<std::byte> bytes) const
    {
        std::visit(
            [&](const auto& value) {
                if constexpr (is_list_object<std::decay_t<decltype(value)>>)
                    std::memcpy(bytes.data(), &value, std::min(bytes.size(), sizeof(value)));
            },
            storage);
    }
};

// A result of 0 is treated throughout as an unknown list type.
int element_code_of(int list_type)
{
    return list_type_role(list_type).element;
}

// Returns nullptr for a server handle as well, since the map's keys start at first_local_handle.
// The pointer stays good while other lists are opened or closed, because std::map does not move
// its elements, but not after this list is closed or kellist_reset runs.
LocalList* local_list(std::int16_t handle)
{
    auto found = state().lists.find(handle);
    return found == state().lists.end() ? nullptr : &found->second;
}

// Goes by the number alone, so a closed local handle still counts as local and gets the "No local
// list" error instead of being sent to the server.
bool is_local_handle(std::int16_t handle)
{
    return handle >= first_local_handle;
}

ErrorWord no_local_list(std::int16_t handle)
{
    return kel_fail(ERR_MISSING_ARGUMENT, "No local list " + std::to_string(handle));
}

// The element code of a server list: as recorded when it was opened, else as the server
// tells (its error when the list is not open there).
ErrorWord server_element_code(std::int16_t handle, int& code)
{
    // 0 means that no code is recorded yet. The server is then asked for the list type, and the
    // code derived from it is recorded so that later calls can skip the question.
    code = list_wire_type(handle);
    if (code != 0)
        return 0;
    std::int32_t list_type = -1;
    if (ErrorWord error = api_send(server(), SvrListType, {handle, &list_type}))
        return error;
    code = element_code_of(list_type);
    set_list_wire_type(handle, code);
    return code ? 0 : kel_fail(ERR_MISSING_ARGUMENT, "Unknown list kind");
}

// With three records, positions 0, 1 and 2 pass; a negative position, 3 or more, and any position
// in an empty list give nullopt.
std::optional<std::size_t> local_position(const LocalList& list, std::int32_t position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= list.records.size())
        return std::nullopt;
    return static_cast<std::size_t>(position);
}

ErrorWord outside_list()
{
    return kel_fail(ERR_MISSING_ARGUMENT, "Position outside the list");
}

// Any nonzero first byte counts as selected, not only the 1 that the select calls write.
bool local_selected(const std::vector<std::byte>& record)
{
    return !record.empty() && record[0] != std::byte {0};
}

// Puts the chosen records into the list to, replacing its contents unless it was opened to append.
// chosen is a copy made before the target is cleared, so a list may be copied onto itself: with
// three records, two of them selected, a replacing list ends up with just those two. All refusals
// come before the clearing, so a failed copy leaves the target as it was.
ErrorWord local_copy(const LocalList& source, std::vector<std::vector<std::byte>> chosen,
    std::int16_t to)
{
    LocalList* target = local_list(to);
    if (!target)
        return is_local_handle(to) ? no_local_list(to)
                                   : kel_fail(error_not_available, "A local list copies only locally");
    // Different list types may share an element code; their records then have the same layout and
    // can be copied byte for byte.
    if (target->list_type != source.list_type
        && element_code_of(target->list_type) != element_code_of(source.list_type))
        return kel_fail(error_not_available, "Turning records into another kind needs the server");
    if (!target->append) {
        target->records.clear();
        target->files.clear();
    }
    for (std::vector<std::byte>& record : chosen) {
        target->records.push_back(std::move(record));
        // The added records get empty paths, which keeps files as long as records.
        if (!target->files.empty())
            target->files.resize(target->records.size());
    }
    return 0;
}

} // namespace

// Returns 0 for an unknown list type, and also for a known one whose element is not a list object.
std::size_t kellist_record_size(int list_type)
{
    const int code = element_code_of(list_type);
    return code ? Element(code).size : 0;
}

ErrorWord SpiListOpen(int list_type, std::int16_t& handle, std::int32_t argument1,
    std::int32_t argument2, std::int32_t argument3)
{
    if (!state().local)
        return api_send(server(), SvrListOpen, {list_type, &handle, argument1, argument2, argument3});
    if (element_code_of(list_type) == 0)
        return kel_fail(ERR_MISSING_ARGUMENT, "No list kind " + std::to_string(list_type));
    std::int16_t free = first_local_handle;
    // Takes the lowest free handle: with 1000 and 1002 open, the next list gets 1001, so the
    // number of a closed list is soon used again. The limit is tested before the increment, which
    // keeps free within 16 bits.
    while (state().lists.contains(free)) {
        if (free == INT16_MAX)
            return kel_fail(ERR_NO_SLOT, "Every local list handle is taken");
        ++free;
    }
    LocalList list;
    list.list_type = list_type;
    // A nonzero argument1 makes later copies into this list add to it instead of replacing its
    // records. The other two arguments have no effect on a local list.
    list.append = argument1 != 0;
    state().lists.emplace(free, std::move(list));
    handle = free;
    return 0;
}

ErrorWord SpiListClose(std::int16_t handle)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListClose, {handle});
    if (state().lists.erase(handle) == 0)
        return no_local_list(handle);
    return 0;
}

ErrorWord SpiListCount(std::int16_t handle, std::int32_t& count)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListCount, {handle, &count});
    const LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    count = static_cast<std::int32_t>(list->records.size());
    return 0;
}

ErrorWord SpiListSelected(std::int16_t handle, std::int32_t& count)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListSelectedCount, {handle, &count});
    const LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    count = static_cast<std::int32_t>(
        std::count_if(list->records.begin(), list->records.end(), local_selected));
    return 0;
}

// A position outside a local list gives ERR_END here, whereas the calls that change a record give
// ERR_MISSING_ARGUMENT, so a reader can count up from 0 until ERR_END. For a server list the
// answer is received in an Element and copied out only on success, which leaves the caller's
// record untouched on an error.
ErrorWord SpiListGetPos(std::int16_t handle, std::int32_t position, std::span<std::byte> record)
{
    if (is_local_handle(handle)) {
        const LocalList* list = local_list(handle);
        if (!list)
            return no_local_list(handle);
        const auto at = local_position(*list, position);
        if (!at)
            return kel_fail(ERR_END, "Position outside the list");
        const std::vector<std::byte>& stored = list->records[*at];
        if (record.size() < stored.size())
            return kel_fail(ERR_MISSING_ARGUMENT, "Record area too small");
        std::copy(stored.begin(), stored.end(), record.begin());
        return 0;
    }
    int code = 0;
    if (ErrorWord error = server_element_code(handle, code))
        return error;
    Element element(code);
    if (!element.valid() || record.size() < element.size)
        return kel_fail(ERR_MISSING_ARGUMENT, "Record area too small");
    if (ErrorWord error = api_send(server(), SvrListGetPos, {handle, position, element.slot}))
        return error;
    element.store(record);
    return 0;
}

namespace {

// The record bytes as an element of a local list's kind (error 1 when they are too few).
ErrorWord local_record(const LocalList& list, std::span<const std::byte> record,
    std::vector<std::byte>& out)
{
    // A longer record is cut to the element size. A shorter one is refused before out is touched,
    // so SpiListSetPos can pass the stored record itself as out without losing it on an error.
    const std::size_t size = kellist_record_size(list.list_type);
    if (record.size() < size)
        return kel_fail(ERR_MISSING_ARGUMENT, "Record area too small");
    out.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(size));
    return 0;
}

// Shared by SpiListSetPos, which gives a position, and SpiListAdd, which does not; the request
// then has one argument fewer. The element code has to be found first, because it decides both the
// size required and the kind of value sent.
ErrorWord send_element(int request, std::int16_t handle, std::optional<std::int32_t> position,
    std::span<const std::byte> record)
{
    int code = 0;
    if (ErrorWord error = server_element_code(handle, code))
        return error;
    Element element(code);
    if (!element.valid() || record.size() < element.size)
        return kel_fail(ERR_MISSING_ARGUMENT, "Record area too small");
    element.load(record);
    if (position)
        return api_send(server(), request, {handle, *position, element.slot});
    return api_send(server(), request, {handle, element.slot});
}

} // namespace

ErrorWord SpiListSetPos(
    std::int16_t handle, std::int32_t position, std::span<const std::byte> record)
{
    if (!is_local_handle(handle))
        return send_element(SvrListSetPos, handle, position, record);
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    const auto at = local_position(*list, position);
    if (!at)
        return outside_list();
    return local_record(*list, record, list->records[*at]);
}

ErrorWord SpiListAdd(std::int16_t handle, std::span<const std::byte> record)
{
    if (!is_local_handle(handle))
        return send_element(SvrListAdd, handle, std::nullopt, record);
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    // The record is built apart from the list, so one that is too short adds nothing.
    std::vector<std::byte> stored;
    if (ErrorWord error = local_record(*list, record, stored))
        return error;
    list->records.push_back(std::move(stored));
    if (!list->files.empty())
        list->files.resize(list->records.size());
    return 0;
}

// Deletes the selected records and moves position up by the number deleted before it, so that it
// stays with the same record or, if that one was deleted, with the next one kept. With records 0
// to 4, 1 and 3 selected and position 3, one deletion lies before it: position becomes 2, which is
// now the old record 4. If nothing kept follows, position equals the new count and lies outside
// the list.
ErrorWord SpiListClear(std::int16_t handle, std::int32_t& position)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListDeleteSelected, {handle, &position});
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    std::int32_t removed_above = 0;
    std::vector<std::vector<std::byte>> kept;
    std::vector<std::string> kept_files;
    for (std::size_t i = 0; i < list->records.size(); ++i) {
        if (local_selected(list->records[i])) {
            if (static_cast<std::int64_t>(i) < position)
                ++removed_above;
            continue;
        }
        kept.push_back(std::move(list->records[i]));
        // Kept paths move along with their records; when files is empty there is nothing to index.
        if (!list->files.empty())
            kept_files.push_back(std::move(list->files[i]));
    }
    list->records = std::move(kept);
    list->files = std::move(kept_files);
    position -= removed_above;
    return 0;
}

ErrorWord SpiListClearAll(std::int16_t handle)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListClear, {handle});
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    list->records.clear();
    list->files.clear();
    return 0;
}

namespace {

// Empty records are skipped because they have no byte 0 to hold the mark. They can arise in a list
// whose kind has record size 0.
ErrorWord local_mark_all(std::int16_t handle, std::byte mark)
{
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    for (std::vector<std::byte>& record : list->records)
        if (!record.empty())
            record[0] = mark;
    return 0;
}

// Changes the mark byte alone; the rest of the record and its file stay as they are.
ErrorWord local_mark_one(std::int16_t handle, std::int32_t position, std::byte mark)
{
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    const auto at = local_position(*list, position);
    if (!at)
        return outside_list();
    if (!list->records[*at].empty())
        list->records[*at][0] = mark;
    return 0;
}

} // namespace

ErrorWord SpiListSelectAll(std::int16_t handle)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListSelectAll, {handle});
    return local_mark_all(handle, std::byte {1});
}

ErrorWord SpiListDeselectAll(std::int16_t handle)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListDeselectAll, {handle});
    return local_mark_all(handle, std::byte {0});
}

ErrorWord SpiListSelectOne(std::int16_t handle, std::int32_t position)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListSelectOne, {handle, position});
    return local_mark_one(handle, position, std::byte {1});
}

ErrorWord SpiListDeselectOne(std::int16_t handle, std::int32_t position)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListDeselectOne, {handle, position});
    return local_mark_one(handle, position, std::byte {0});
}

// Two server lists are copied by the server and two local ones here. A mixed pair is refused: a
// server source fails below, a server target in local_copy. The copies keep their selection marks.
ErrorWord SpiListCopy(std::int16_t from, std::int16_t to)
{
    if (!is_local_handle(from) && !is_local_handle(to))
        return api_send(server(), SvrListCopy, {from, to});
    const LocalList* source = local_list(from);
    if (!source)
        return is_local_handle(from)
            ? no_local_list(from)
            : kel_fail(error_not_available, "A server list copies only to the server");
    std::vector<std::vector<std::byte>> chosen;
    std::copy_if(source->records.begin(), source->records.end(), std::back_inserter(chosen),
        local_selected);
    return local_copy(*source, std::move(chosen), to);
}

// Copies the record whether or not it is selected. The same rules for local and server handles
// apply as in SpiListCopy, and a replacing target ends up with this one record.
ErrorWord SpiListCopyOne(std::int16_t from, std::int32_t position, std::int16_t to)
{
    if (!is_local_handle(from) && !is_local_handle(to))
        return api_send(server(), request_copy_one, {from, position, to});
    const LocalList* source = local_list(from);
    if (!source)
        return is_local_handle(from)
            ? no_local_list(from)
            : kel_fail(error_not_available, "A server list copies only to the server");
    const auto at = local_position(*source, position);
    if (!at)
        return outside_list();
    return local_copy(*source, {source->records[*at]}, to);
}

ErrorWord SpiListSort(std::int16_t handle)
{
    if (!is_local_handle(handle))
        return api_send(server(), request_sort, {handle});
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    // The records move with their files: sort positions, then rebuild both in that order.
    std::vector<std::size_t> order(list->records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The key is bytes 1 to 15, so the selection mark does not influence the order. A shorter
    // record gives the bytes it has, and an empty one gives an empty key, which sorts first.
    auto key = [&](std::size_t i) {
        const std::vector<std::byte>& record = list->records[i];
        const std::size_t end = std::min(record.size(), 1 + sort_key_bytes);
        return std::span<const std::byte>(record.data() + std::min<std::size_t>(1, end), record.data() + end);
    };
    // Keys compare byte by byte as unsigned values, not by any language's alphabet, and records
    // with equal keys keep their order. Only positions are moved here: key reads the records by
    // their old position, so they must stay in place until the order is final.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto left = key(a), right = key(b);
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    });
    std::vector<std::vector<std::byte>> records;
    std::vector<std::string> files;
    records.reserve(order.size());
    for (const std::size_t i : order) {
        records.push_back(std::move(list->records[i]));
        if (!list->files.empty())
            files.push_back(std::move(list->files[i]));
    }
    list->records = std::move(records);
    list->files = std::move(files);
    return 0;
}

// For a local list, 1 means that copies are appended and 0 that they replace the contents.
ErrorWord SpiListGetMode(std::int16_t handle, std::int32_t& mode)
{
    if (!is_local_handle(handle))
        return api_send(server(), request_get_mode, {handle, &mode});
    const LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    mode = list->append ? 1 : 0;
    return 0;
}

ErrorWord SpiListGetType(std::int16_t handle, std::int32_t& list_type)
{
    if (!is_local_handle(handle))
        return api_send(server(), SvrListType, {handle, &list_type});
    const LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    list_type = list->list_type;
    return 0;
}

// Searches from position onward, including position itself, and sets it to the place found. To go
// on, the caller must pass one more than the last result: with 2 and 5 selected, starting at 0
// finds 2, and starting at 3 finds 5. A negative start counts as 0 in a local list. When nothing
// is left or the record area is too small, a local search leaves position unchanged.
ErrorWord SpiListNextSelected(
    std::int16_t handle, std::span<std::byte> record, std::int32_t& position)
{
    if (!is_local_handle(handle)) {
        int code = 0;
        if (ErrorWord error = server_element_code(handle, code))
            return error;
        Element element(code);
        if (!element.valid() || record.size() < element.size)
            return kel_fail(ERR_MISSING_ARGUMENT, "Record area too small");
        if (ErrorWord error
            = api_send(server(), SvrListNextSelected, {handle, element.slot, &position}))
            return error;
        element.store(record);
        return 0;
    }
    const LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    for (std::size_t i = static_cast<std::size_t>(std::max(position, 0)); i < list->records.size();
         ++i) {
        if (!local_selected(list->records[i]))
            continue;
        const std::vector<std::byte>& stored = list->records[i];
        if (record.size() < stored.size())
            return kel_fail(ERR_MISSING_ARGUMENT, "Record area too small");
        std::copy(stored.begin(), stored.end(), record.begin());
        position = static_cast<std::int32_t>(i);
        return 0;
    }
    return kel_fail(ERR_END, "No selected record is left");
}

ErrorWord SpiListGetFile(
    std::int16_t handle, std::int32_t position, std::string& path, char& temporary)
{
    if (!is_local_handle(handle))
        return api_send(server(), request_get_file, {handle, position, &path, &temporary});
    const LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    const auto at = local_position(*list, position);
    if (!at)
        return outside_list();
    // files is empty until a first path is attached, so its length must be tested before it is
    // indexed. An empty path counts as no file.
    if (*at >= list->files.size() || list->files[*at].empty())
        return kel_fail(ERR_END, "The record has no file");
    path = list->files[*at];
    temporary = 0;
    return 0;
}

ErrorWord SpiListSetFile(std::int16_t handle, std::int32_t position, const std::string& path)
{
    if (!is_local_handle(handle)) {
        // The request takes a pointer to a string that is not const, so it is given a copy of
        // path.
        std::string file = path;
        return api_send(server(), SvrListPutFile, {handle, position, &file});
    }
    LocalList* list = local_list(handle);
    if (!list)
        return no_local_list(handle);
    const auto at = local_position(*list, position);
    if (!at)
        return outside_list();
    // The first path attached brings files to the length of records; later calls find it at that
    // length already. The path is stored as given, without a look at the disk.
    list->files.resize(list->records.size());
    list->files[*at] = path;
    return 0;
}

char SpiIsLocalList()
{
    return state().local ? 1 : 0;
}

// Affects only lists opened from now on. Local lists already open stay usable through their
// handles after local holding is turned off, and server lists stay with the server when it is
// turned on.
void SpiSetLocalList(int local)
{
    state().local = local != 0;
}

// Counts the local lists still open, even when local holding is off by now.
std::size_t kellist_local_lists()
{
    return state().lists.size();
}

// Drops every local list, turns local holding off and installs an empty progress sink. Old local
// handles then fail until their numbers are given out again, starting from 1000; lists open on the
// server are not closed by this.
void kellist_reset()
{
    state() = KellistState {};
    kellist_install_progress_sink({});
}
