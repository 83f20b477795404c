/*
 * Each request number is turned into a typed call through a raw plug-in address. resolve() fills
 * the address table once; call() then checks has(), reads the client's arguments through
 * Arguments, casts the address to the signature its case states, and writes the results back. The
 * caller uses table_arguments() to learn which places to map first, and hands the mapped numbers
 * over in shared, indexed by argument place. Records pass through LentRecords, whose destructor
 * copies them back as call() returns, so the request's storage must outlive the call.
 */
#include "outside/dbsvr/request_bodies.h"

#include "api/core/requests/request_catalogue.h"
#include "dbs/dbs_interface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace dbsvr {

namespace {

// Bodies the host does not call by this road: the frame's table functions, the stop and
// close of the server.
bool routed_elsewhere(int request)
{
    // These numbers keep a null entry in the table, so has() is false for them and call() answers
    // with the missing error.
    switch (request) {
    case DbServerClose:
    case DbServerStop:
    case DbTableClose:
    case DbTableCreate:
    case DbTableDelete:
    case DbTableOpen:
    case DbTableRebuild:
        return true;
    default:
        return false;
    }
}

ErrorWord missing(std::string_view what)
{
    return kel_fail(ERR_MISSING_ARGUMENT, what);
}

// The typed views of one request's arguments.
class Arguments {
public:
    Arguments(ServerRequest& request, const std::vector<int>& shared)
        : request_(request)
        , shared_(shared)
    {
    }

    // A place beyond the mapped ones gives -1, the same number that stands for a token table the
    // request goes without.
    int table(std::size_t n) const { return n < shared_.size() ? shared_[n] : -1; }
    int number(std::size_t n) const { return request_.word(n); }
    // The storage of a record argument; empty when the client sent a null one.
    std::span<std::byte> record(std::size_t n) const
    {
        if (n >= request_.arguments.size() || !request_.arguments[n].present)
            return {};
        // An argument of another kind makes get_if return null, so it reads as an empty span, just
        // like one that was not sent.
        const auto* bytes = std::get_if<std::span<std::byte>>(&request_.arguments[n].slot);
        return bytes ? *bytes : std::span<std::byte> {};
    }
    const char* text(std::size_t n) const
    {
        const std::string* value = request_.text(n);
        return value ? value->c_str() : nullptr;
    }
    std::int32_t* int_out(std::size_t n) const { return request_.value<std::int32_t>(n); }
    std::optional<std::string>* text_out(std::size_t n) const
    {
        return request_.value<std::optional<std::string>>(n);
    }
    DataBlock* block(std::size_t n) const { return request_.value<DataBlock>(n); }
    std::string* path_out(std::size_t n) const { return request_.value<std::string>(n); }

private:
    ServerRequest& request_;
    const std::vector<int>& shared_;
};

// Records are lent to a body in buffers long enough for any stored record: a body may work
// in the shared table's layout, which can be longer than the connection's own. The
// connection's bytes are copied back when the request ends.
class LentRecords {
public:
    LentRecords() = default;
    // A copy would hold the same targets and write them back a second time, possibly over newer
    // bytes.
    LentRecords(const LentRecords&) = delete;
    LentRecords& operator=(const LentRecords&) = delete;
    ~LentRecords()
    {
        // Only the connection's own length goes back: of a 20-byte record lent as 65536 bytes, the
        // first 20 are copied and the rest is dropped. This also runs when the body failed, or
        // when call() returned before reaching it, in which case the bytes are unchanged.
        for (Lent& lent : lent_)
            std::memcpy(lent.target.data(), lent.buffer.data(), lent.target.size());
    }

    void* lend(std::span<std::byte> target)
    {
        if (target.empty())
            return nullptr;
        // A second lend may move the entries of lent_, but moving a vector keeps its heap block,
        // so the pointer given out for the first record stays valid.
        Lent& lent = lent_.emplace_back();
        lent.target = target;
        // The zero fill gives a body that reads past the client's bytes zeros instead of
        // leftovers.
        lent.buffer.assign(std::max<std::size_t>(target.size(), longest_record), std::byte {0});
        std::memcpy(lent.buffer.data(), target.data(), target.size());
        return lent.buffer.data();
    }

private:
    // Stored records are at most 65535 bytes long.
    static constexpr std::size_t longest_record = 65536;
    struct Lent {
        // The connection's storage, not owned here; it must still exist when the destructor runs.
        std::span<std::byte> target;
        std::vector<std::byte> buffer;
    };
    std::vector<Lent> lent_;
};

} // namespace

std::vector<TableArgument> table_arguments(int request)
{
    // The place counts all arguments, not just tables. {{0, true}, {1, false}} means argument 0
    // may be -1 and argument 1 must be a real table. A request not named here gets one required
    // table at place 0, so a new request without tables needs a case of its own.
    switch (request) {
    case DbCheckPerm:
    case DbServerClose:
    case DbServerStat:
    case DbServerStop:
    case DbTableCreate:
    case DbTableOpen:
    case DbTableRebuild:
        return {};
    case DbTokenAdd:
    case DbTokenCount:
    case DbTokenDelete:
    case DbTokenFirst:
    case DbTokenNext:
        return {{0, true}, {1, false}};
    case DbTokenZap:
        return {{0, true}};
    default:
        return {{0, false}};
    }
}

void RequestBodies::resolve(sys::SharedLibrary& library)
{
    // The table has 34 entries and 0 is no request, so 1 to 33 are tried.
    for (int request = 1; request < static_cast<int>(bodies_.size()); ++request) {
        const std::string_view name = database_request_name(request);
        // At least one character must follow the two-letter prefix; numbers without such a name
        // are passed over.
        if (name.size() < 3 || routed_elsewhere(request))
            continue;
        // "DbRecAdd" is looked up as "DbsRecAdd". The addresses lie inside the library, which must
        // stay loaded for as long as call() may be used.
        bodies_[static_cast<std::size_t>(request)]
            = library.symbol("Dbs" + std::string(name.substr(2)));
    }
}

bool RequestBodies::has(int request) const
{
    // The range is tested before the table is indexed, so 0, negative numbers and 34 simply give
    // false.
    return request > 0 && request < static_cast<int>(bodies_.size())
        && bodies_[static_cast<std::size_t>(request)] != nullptr;
}

ErrorWord RequestBodies::call(
    int request, ServerRequest& call, const std::vector<int>& shared) const
{
    if (!has(request))
        return missing("request " + std::to_string(request) + " is not served here");
    void* body = bodies_[static_cast<std::size_t>(request)];
    const Arguments a(call, shared);
    // The null pointer passed in only carries the function type for the cast; its value is not
    // used. Nothing checks that type against the plug-in, so each signature below must match the
    // exported function exactly.
    auto as = [body]<class Function>(Function*) { return reinterpret_cast<Function*>(body); };
    // Records travel in the layout of their table. A body never gets a null record where
    // the request needs one; an optional record the client left out reaches it as null.
    LentRecords lent;
    // False means that the client sent no usable record. Cases that need one stop there; where it
    // is optional the result is ignored and out stays null.
    auto record = [&](std::size_t n, void*& out) {
        out = lent.lend(a.record(n));
        return out != nullptr;
    };
    void* first = nullptr;
    void* second = nullptr;

    switch (request) {
    case DbCheckPerm: {
        std::int32_t* mask = a.int_out(5);
        if (!mask)
            return missing("DbCheckPerm: no mask");
        using Body = ErrorWord(int, int, const char*, const char*, const char*, std::int32_t*);
        return as(static_cast<Body*>(nullptr))(
            a.number(0), a.number(1), a.text(2), a.text(3), a.text(4), mask);
    }
    case DbRecAdd:
    case DbRecNext:
    case DbRecPrev:
        if (!record(1, first))
            return missing("no record");
        return as(static_cast<ErrorWord (*)(int, void*)>(nullptr))(a.table(0), first);
    case DbRecBump:
        if (!record(1, first))
            return missing("no record");
        return as(static_cast<ErrorWord (*)(int, void*, const char*, std::int32_t, std::int32_t)>(
            nullptr))(a.table(0), first, a.text(2), a.number(3), a.number(4));
    case DbRecCount: {
        std::int32_t* count = a.int_out(3);
        if (!record(1, first) || !count)
            return missing("no record or count");
        return as(static_cast<ErrorWord (*)(int, void*, int, std::int32_t*)>(nullptr))(
            a.table(0), first, a.number(2), count);
    }
    case DbRecCountRange: {
        std::int32_t* count = a.int_out(3);
        if (!record(1, first) || !record(2, second) || !count)
            return missing("no records or count");
        return as(static_cast<ErrorWord (*)(int, void*, void*, std::int32_t*)>(nullptr))(
            a.table(0), first, second, count);
    }
    case DbRecDelete:
    case DbTokenZap:
        return as(static_cast<ErrorWord (*)(int)>(nullptr))(a.table(0));
    case DbRecFind:
    case DbSetFirst:
    case DbSetLast:
    case DbSetNext:
    case DbSetPrev:
        if (!record(1, first))
            return missing("no record");
        return as(static_cast<ErrorWord (*)(int, void*, int)>(nullptr))(
            a.table(0), first, a.number(2));
    case DbRecGetPos:
        if (!record(1, first))
            return missing("no record");
        // The last parameter of this body is 16 bits wide, so the argument is narrowed to fit the
        // signature.
        return as(static_cast<ErrorWord (*)(int, void*, int, std::int16_t)>(nullptr))(
            a.table(0), first, a.number(2), static_cast<std::int16_t>(a.number(3)));
    case DbRecUpdate:
        // The before image may be null: the update then checks for no other writer.
        if (!record(1, first))
            return missing("no record");
        // When this fails, second stays null, which is a valid outcome here.
        record(2, second);
        return as(static_cast<ErrorWord (*)(int, void*, void*)>(nullptr))(
            a.table(0), first, second);
    case DbServerStat: {
        char path[dbs_path_room] = {};
        const ErrorWord error
            = as(static_cast<ErrorWord (*)(const char*, char*)>(nullptr))(a.text(0), path);
        // The path is copied whatever the body returned; an untouched buffer gives an empty
        // string. strnlen keeps the read inside the buffer even if no terminator was written.
        if (std::string* out = a.path_out(1))
            *out = std::string(path, ::strnlen(path, sizeof path));
        return error;
    }
    case DbTokenAdd:
    case DbTokenDelete:
        return as(static_cast<ErrorWord (*)(int, int, const char*)>(nullptr))(
            a.table(0), a.table(1), a.text(2));
    case DbTokenCount: {
        std::int32_t* count = a.int_out(3);
        if (!count)
            return missing("DbTokenCount: no count");
        return as(static_cast<ErrorWord (*)(int, int, const char*, std::int32_t*)>(nullptr))(
            a.table(0), a.table(1), a.text(2), count);
    }
    case DbTokenFirst:
    case DbTokenNext:
        // The record sits at place 2 because places 0 and 1 are both table numbers.
        if (!record(2, first))
            return missing("no record");
        return as(static_cast<ErrorWord (*)(int, int, void*, const char*)>(nullptr))(
            a.table(0), a.table(1), first, a.text(3));
    case DbTokenGetDelimiters:
    case DbTokenGetExceptions: {
        char* text = nullptr;
        const ErrorWord error
            = as(static_cast<ErrorWord (*)(int, char**)>(nullptr))(a.table(0), &text);
        // Without a text from the body the optional is left as it was, so no text stays distinct
        // from an empty one.
        if (auto* out = a.text_out(1); out && text)
            *out = std::string(text);
        // The body hands over ownership of a malloc'd text. It is released after the copy, also on
        // an error or when there is nowhere to put it; free accepts null.
        std::free(text);
        return error;
    }
    case DbVariableRecAdd: {
        DataBlock* block = a.block(1);
        if (!block)
            return missing("DbVariableRecAdd: no data");
        // This points straight at the request's own bytes, without a copy, so it holds only for
        // the duration of the call.
        DbsDataBlock data {static_cast<int>(block->size()), block->data()};
        return as(static_cast<ErrorWord (*)(int, DbsDataBlock*)>(nullptr))(a.table(0), &data);
    }
    case DbVariableRecRead: {
        DbsDataBlock data {0, nullptr};
        const ErrorWord error
            = as(static_cast<ErrorWord (*)(int, DbsDataBlock*)>(nullptr))(a.table(0), &data);
        // The client's block is replaced only when the body delivered bytes; with a null pointer
        // or a length of 0 it keeps its contents.
        if (DataBlock* out = a.block(1); out && data.data && data.length > 0)
            out->assign(data.data, data.data + data.length);
        std::free(data.data);
        return error;
    }
    default:
        // Reached when the plug-in has a body under the request's name but no case above states
        // its signature.
        return missing("request " + std::to_string(request) + " is not served here");
    }
}

} // namespace dbsvr
