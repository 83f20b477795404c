/*
 * Turns a request that has been read into a call of the matching function from a loaded library.
 * resolve() looks the functions up by name, and run_request_body() picks one by request code,
 * unpacks the arguments and brings the results back into the request. Calls on mapped tables pass
 * through with_tables(), which puts restoring and mapping before the body and saving after it.
 * Records travel in a RecordArgument, whose destructor copies the body's changes back before the
 * tables are saved.
 */
#include "platform/kelsvr/dbsvr/request_bodies.h"

#include "api/core/packet_items.h"
#include "api/core/request_catalogue.h"
#include "api/core/user_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dbsvr {

namespace {

constexpr int token_table_by_name = -1;

template <class Function> void find(sys::SharedLibrary& library, Function& target, const char* name)
{
    target = library.function<Function>(name);
}

// Restores and maps the table numbers (a token table's -1 passes as it is), runs the body
// with the shared numbers, and saves every restored number after it.
ErrorWord with_tables(const FrameCalls& frame, DbsUser* user,
    std::span<const std::int16_t> numbers, bool first_may_be_by_name,
    const std::function<ErrorWord(std::span<const int>)>& body)
{
    std::array<int, 2> shared {};
    std::size_t restored = 0;
    ErrorWord result = 0;
    for (std::size_t i = 0; i < numbers.size() && result == 0; ++i) {
        if (i == 0 && first_may_be_by_name && numbers[i] == token_table_by_name) {
            shared[i] = token_table_by_name;
            continue;
        }
        if ((result = frame.restore(user, numbers[i])) != 0)
            break;
        // Counted before the mapping, so a table whose mapping fails is still saved. With numbers
        // 5 and 7, a failed restore of 7 leaves restored at 1 and only 5 is saved; a failed
        // mapping of 7 leaves it at 2 and both are saved.
        restored = i + 1;
        // get_datno writes through its pointer, so it works on a copy; the save below needs the
        // number as it was restored.
        std::int16_t mapped = numbers[i];
        if ((result = frame.get_datno(user, &mapped)) == 0)
            shared[i] = mapped;
    }
    if (result == 0)
        result = body(std::span<const int>(shared.data(), numbers.size()));
    for (std::size_t i = 0; i < restored; ++i) {
        // With -1 and 7, restored is 2 once 7 is restored, so the loop also meets the -1, which
        // was never restored and must not be saved.
        if (i == 0 && first_may_be_by_name && numbers[i] == token_table_by_name)
            continue;
        const ErrorWord saved = frame.save(user, numbers[i]);
        if (result == 0)
            result = saved;
    }
    return result;
}

// A record argument held in a buffer of at least the shared table's record size; what the
// body leaves in it goes back into the argument.
class RecordArgument {
public:
    // With 80 bytes sent and a shared size of 100, the buffer has 101 bytes: the 80 sent, then
    // zeros. With 120 sent it has 121 and nothing is cut. A negative table size counts as 0, since
    // the cast would turn it into a huge unsigned number.
    RecordArgument(ServerRequest& request, std::size_t n, int shared)
        : bytes_(request.value<std::vector<std::byte>>(n))
    {
        const std::size_t sent = bytes_ ? bytes_->size() : 0;
        buffer_.assign(std::max(sent, static_cast<std::size_t>(std::max(KelTABLE_SIZE(shared), 0))) + 1, '\0');
        if (bytes_)
            std::memcpy(buffer_.data(), bytes_->data(), sent);
    }
    // Only as many bytes as were sent go back. With 80 sent and a shared size of 100, whatever the
    // body wrote into the last 20 is dropped and the argument keeps its size.
    ~RecordArgument()
    {
        if (bytes_)
            std::memcpy(bytes_->data(), buffer_.data(), bytes_->size());
    }
    // A copy would write its own buffer into the same argument, and the last destructor to run
    // would decide what stays.
    RecordArgument(const RecordArgument&) = delete;
    RecordArgument& operator=(const RecordArgument&) = delete;
    void* data() { return bytes_ ? buffer_.data() : nullptr; }

private:
    std::vector<std::byte>* bytes_;
    std::vector<char> buffer_;
};

// A missing text becomes an empty one, so the body gets a valid pointer in either case.
const char* text_of(ServerRequest& request, std::size_t n)
{
    const std::string* text = request.text(n);
    return text ? text->c_str() : "";
}

// Without a long at n, the body writes into a dummy that no code here reads.
std::int32_t* long_out(ServerRequest& request, std::size_t n)
{
    static std::int32_t unused = 0;
    std::int32_t* out = request.value<std::int32_t>(n);
    return out ? out : &unused;
}

// An allocated text that a body hands out, taken into the argument and freed.
ErrorWord text_out(ServerRequest& request, std::size_t n, DbsAllocatedTextBody body, int table)
{
    char* text = nullptr;
    const ErrorWord result = body(table, &text);
    if (auto* out = request.value<std::optional<std::string>>(n); out && text)
        *out = std::string(text);
    // Freed even when the body fails or the argument takes no text; free accepts null. A body must
    // therefore allocate the text with malloc or its kin.
    std::free(text);
    return result;
}

// Keeps the low 16 bits of the word, so 65535 and -1 both give -1.
std::int16_t number_at(const ServerRequest& request, std::size_t n)
{
    return static_cast<std::int16_t>(request.word(n));
}

} // namespace

// The pointer type comes from the member, not from the library, so the compiler cannot notice a
// member whose type differs from the exported function.
void RequestBodies::resolve(sys::SharedLibrary& library)
{
    find(library, check_perm, "DbsCheckPerm");
    find(library, rec_add, "DbsRecAdd");
    find(library, rec_bump, "DbsRecBump");
    find(library, rec_count, "DbsRecCount");
    find(library, rec_count_range, "DbsRecCountRange");
    find(library, rec_find, "DbsRecFind");
    find(library, rec_get_pos, "DbsRecGetPos");
    find(library, rec_next, "DbsRecNext");
    find(library, rec_prev, "DbsRecPrev");
    find(library, rec_update, "DbsRecUpdate");
    find(library, server_stat, "DbsServerStat");
    find(library, set_first, "DbsSetFirst");
    find(library, set_last, "DbsSetLast");
    find(library, set_next, "DbsSetNext");
    find(library, set_prev, "DbsSetPrev");
    find(library, token_add, "DbsTokenAdd");
    find(library, token_count, "DbsTokenCount");
    find(library, token_delete, "DbsTokenDelete");
    find(library, token_first, "DbsTokenFirst");
    find(library, token_delimiters, "DbsTokenGetDelimiters");
    find(library, token_exceptions, "DbsTokenGetExceptions");
    find(library, token_next, "DbsTokenNext");
    find(library, variable_add, "DbsVariableRecAdd");
    find(library, variable_read, "DbsVariableRecRead");
}

// Each case checks its function pointer before calling on_one or on_two, so a request without a
// body restores no table. The lambdas have run by the time this function returns, which is why
// they may capture the request and the arrays by reference.
std::optional<ErrorWord> run_request_body(
    const RequestBodies& b, const FrameCalls& frame, DbsUser* user, kelsvr::Exchange& exchange)
{
    ServerRequest& r = exchange.request();
    const int code = exchange.code();
    const std::array<std::int16_t, 1> one {number_at(r, 0)};
    const std::array<std::int16_t, 2> two {number_at(r, 0), number_at(r, 1)};
    auto on_one = [&](auto&& body) -> ErrorWord {
        return with_tables(frame, user, one, false, [&](std::span<const int> t) { return body(t[0]); });
    };
    // by_name lets -1 through as the first number, as the token requests need. DbCheckPerm passes
    // false, so there -1 would be restored and mapped like any other number.
    auto on_two = [&](bool by_name, auto&& body) -> ErrorWord {
        return with_tables(
            frame, user, two, by_name, [&](std::span<const int> t) { return body(t[0], t[1]); });
    };

    switch (code) {
    case DbCheckPerm:
        if (!b.check_perm)
            return std::nullopt;
        return on_two(false, [&](int permissions, int groups) {
            return b.check_perm(permissions, groups, text_of(r, 2), text_of(r, 3), text_of(r, 4),
                long_out(r, 5));
        });
    case DbRecAdd:
    case DbRecNext:
    case DbRecPrev: {
        const DbsRecordBody body = code == DbRecAdd ? b.rec_add : code == DbRecNext ? b.rec_next : b.rec_prev;
        if (!body)
            return std::nullopt;
        return on_one([&](int table) {
            RecordArgument record(r, 1, table);
            return body(table, record.data());
        });
    }
    case DbRecBump:
        if (!b.rec_bump)
            return std::nullopt;
        return on_one([&](int table) {
            RecordArgument record(r, 1, table);
            return b.rec_bump(table, record.data(), text_of(r, 2), r.word(3), r.word(4));
        });
    case DbRecCount:
        if (!b.rec_count)
            return std::nullopt;
        return on_one([&](int table) {
            RecordArgument record(r, 1, table);
            return b.rec_count(table, record.data(), r.word(2), long_out(r, 3));
        });
    case DbRecCountRange:
        if (!b.rec_count_range)
            return std::nullopt;
        return on_one([&](int table) {
            RecordArgument low(r, 1, table);
            RecordArgument high(r, 2, table);
            return b.rec_count_range(table, low.data(), high.data(), long_out(r, 3));
        });
    case DbRecFind:
    case DbSetFirst:
    case DbSetLast:
    case DbSetNext:
    case DbSetPrev: {
        const DbsRecordModeBody body = code == DbRecFind ? b.rec_find
            : code == DbSetFirst                         ? b.set_first
            : code == DbSetLast                          ? b.set_last
            : code == DbSetNext                          ? b.set_next
                                                         : b.set_prev;
        if (!body)
            return std::nullopt;
        return on_one([&](int table) {
            RecordArgument record(r, 1, table);
            return body(table, record.data(), r.word(2));
        });
    }
    case DbRecGetPos:
        if (!b.rec_get_pos)
            return std::nullopt;
        return on_one([&](int table) {
            RecordArgument record(r, 1, table);
            return b.rec_get_pos(table, record.data(), r.word(2), static_cast<std::int16_t>(r.word(3)));
        });
    case DbRecUpdate:
        if (!b.rec_update)
            return std::nullopt;
        return on_one([&](int table) {
            RecordArgument record(r, 1, table);
            RecordArgument before(r, 2, table);
            return b.rec_update(table, record.data(), before.data());
        });
    case DbServerStat: {
        if (!b.server_stat)
            return std::nullopt;
        // server_stat takes no table number, so it runs without with_tables. It is given no length
        // either: the array must have room for the longest path a body writes. The text reaches
        // the request only on success.
        std::array<char, dbs_path_room> path {};
        const ErrorWord result = b.server_stat(text_of(r, 0), path.data());
        if (result == 0) {
            if (auto* out = r.value<std::string>(1))
                *out = path.data();
        }
        return result;
    }
    case DbTokenAdd:
    case DbTokenDelete: {
        const DbsTokenTextBody body = code == DbTokenAdd ? b.token_add : b.token_delete;
        if (!body)
            return std::nullopt;
        return on_two(true, [&](int tokens, int table) { return body(tokens, table, text_of(r, 2)); });
    }
    case DbTokenCount:
        if (!b.token_count)
            return std::nullopt;
        return on_two(true, [&](int tokens, int table) {
            return b.token_count(tokens, table, text_of(r, 2), long_out(r, 3));
        });
    case DbTokenFirst:
    case DbTokenNext: {
        const DbsTokenRecordBody body = code == DbTokenFirst ? b.token_first : b.token_next;
        if (!body)
            return std::nullopt;
        return on_two(true, [&](int tokens, int table) {
            // The record is sized by the second table, because the token table may be -1 and then
            // names no table to take a size from.
            RecordArgument record(r, 2, table);
            return body(tokens, table, record.data(), text_of(r, 3));
        });
    }
    case DbTokenGetDelimiters:
        if (!b.token_delimiters)
            return std::nullopt;
        // The table argument is not used: it is passed on without being mapped.
        return text_out(r, 1, b.token_delimiters, r.word(0));
    case DbTokenGetExceptions:
        if (!b.token_exceptions)
            return std::nullopt;
        return on_one([&](int table) { return text_out(r, 1, b.token_exceptions, table); });
    case DbVariableRecAdd:
        if (!b.variable_add)
            return std::nullopt;
        return on_one([&](int table) {
            DataBlock* data = r.value<DataBlock>(1);
            // The block points into the request's own data without a copy. An empty or absent
            // argument gives length 0 and a null pointer.
            DbsDataBlock block {data ? static_cast<int>(data->size()) : 0,
                data && !data->empty() ? data->data() : nullptr};
            return b.variable_add(table, &block);
        });
    case DbVariableRecRead:
        if (!b.variable_read)
            return std::nullopt;
        return on_one([&](int table) {
            // The body allocates the data and this lambda takes ownership: it copies the bytes
            // into the argument and frees them, even when the body reports an error.
            DbsDataBlock block {0, nullptr};
            const ErrorWord result = b.variable_read(table, &block);
            if (DataBlock* data = r.value<DataBlock>(1); data && block.data)
                data->assign(block.data, block.data + block.length);
            std::free(block.data);
            return result;
        });
    default:
        return std::nullopt;
    }
}

} // namespace dbsvr
