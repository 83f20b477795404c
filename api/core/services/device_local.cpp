/*
 * Asks the server for one option and answers yes or no from it; a failed read means no, unless the
 * connection itself is missing.
 */
#include "api/core/services/device_local.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"

#include <string>

bool device_is_local(ServerHandle* server, char device_class, ErrorWord* read_error)
{
    std::string option = "Local";
    std::string value;
    const ErrorWord error = api_send(server, SvrGetOption, {device_class, &option, &value});
    if (read_error)
        *read_error = error;
    if (error != 0)
        return KelErrNo(error) == ERR_NOT_CONNECTED;
    // front() needs a character, so emptiness is tested first.
    return !value.empty() && value.front() == '*';
}
