// The request bodies of the database interface as the host calls them: found by name in the
// plug-in ("Dbs" and the request's name without its "Db"), and called with the arguments the
// client sent, in the storage the request was read into. Which arguments are table numbers
// the frame maps before the body runs is told here too.
#pragma once

#include "api/core/services/errors.h"
#include "api/core/requests/server_requests.h"
#include "platform/sys/shared_library.h"

#include <array>
#include <vector>

namespace dbsvr {

// A table-number argument of a request: its place, and whether -1 passes unmapped (a token
// table that the request may go without).
struct TableArgument {
    std::size_t place;
    bool may_be_none;
};

// The table-number arguments of the request, in argument order.
std::vector<TableArgument> table_arguments(int request);

class RequestBodies {
public:
    // Looks up every body the host calls by name; missing ones stay null.
    void resolve(sys::SharedLibrary& library);
    bool has(int request) const;

    // Calls the request's body. shared holds, by argument place, the shared number each
    // table argument was mapped to. Out values are written into the request's storage.
    // Error 1 when the body is missing or an argument it needs was not sent.
    ErrorWord call(int request, ServerRequest& call, const std::vector<int>& shared) const;

private:
    std::array<void*, 34> bodies_ {};
};

} // namespace dbsvr
