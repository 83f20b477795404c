// The request bodies of the database interface plug-in beyond the frame's own requests: the
// record, set, token, permission and status requests, found in the library by name and run
// with the request's arguments. Every table-number argument is restored and mapped to the
// shared number before the body runs and saved after it; a token-table argument of -1 goes
// to the body as it is. Records are handed to a body in a buffer of the shared table's record
// size, so that a body never writes past what a client's layout sent.
#pragma once

#include "dbs/dbs_interface.h"
#include "platform/kelsvr/common/wire_server.h"
#include "platform/sys/shared_library.h"

#include <cstdint>
#include <optional>

namespace dbsvr {

struct FrameCalls {
    ErrorWord (*restore)(DbsUser*, std::int16_t) = nullptr;
    ErrorWord (*get_datno)(DbsUser*, std::int16_t*) = nullptr;
    ErrorWord (*save)(DbsUser*, std::int16_t) = nullptr;
};

// The bodies the library has; null for those it lacks.
struct RequestBodies {
    DbsCheckPermBody check_perm = nullptr;
    DbsRecordBody rec_add = nullptr, rec_next = nullptr, rec_prev = nullptr;
    DbsRecBumpBody rec_bump = nullptr;
    DbsRecCountBody rec_count = nullptr;
    DbsRecCountRangeBody rec_count_range = nullptr;
    DbsRecordModeBody rec_find = nullptr, set_first = nullptr, set_last = nullptr,
                      set_next = nullptr, set_prev = nullptr;
    DbsRecGetPosBody rec_get_pos = nullptr;
    DbsRecUpdateBody rec_update = nullptr;
    DbsServerStatBody server_stat = nullptr;
    DbsTokenTextBody token_add = nullptr, token_delete = nullptr;
    DbsTokenCountBody token_count = nullptr;
    DbsTokenRecordBody token_first = nullptr, token_next = nullptr;
    DbsAllocatedTextBody token_delimiters = nullptr, token_exceptions = nullptr;
    DbsDataBlockBody variable_add = nullptr, variable_read = nullptr;

    void resolve(sys::SharedLibrary& library);
};

// Runs the request when it is one of these bodies' requests; nullopt when it is not, or the
// library lacks its body.
std::optional<ErrorWord> run_request_body(const RequestBodies& bodies, const FrameCalls& frame,
    DbsUser* user, kelsvr::Exchange& exchange);

} // namespace dbsvr
