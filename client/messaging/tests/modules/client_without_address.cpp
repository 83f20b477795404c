// A mail client module for tests with every Simple MAPI entry point but MAPIAddress. Its
// logon always succeeds with session 4242 and its sends succeed without sending anything.
#include "platform/mapi/simple_mapi.h"

#define MAPI_EXPORT extern "C" __attribute__((visibility("default")))

using namespace mapi;

MAPI_EXPORT ULONG MAPILogon(ULONG_PTR, const char*, const char*, FLAGS, ULONG, LHANDLE* session)
{
    *session = 4242;
    return SUCCESS_SUCCESS;
}

MAPI_EXPORT ULONG MAPILogoff(LHANDLE, ULONG_PTR, FLAGS, ULONG)
{
    return SUCCESS_SUCCESS;
}

MAPI_EXPORT ULONG MAPIResolveName(LHANDLE, ULONG_PTR, const char*, FLAGS, ULONG, MapiRecipDesc**)
{
    return MAPI_E_UNKNOWN_RECIPIENT;
}

MAPI_EXPORT ULONG MAPISendMail(LHANDLE, ULONG_PTR, MapiMessage*, FLAGS, ULONG)
{
    return SUCCESS_SUCCESS;
}

MAPI_EXPORT ULONG MAPIFreeBuffer(void*)
{
    return SUCCESS_SUCCESS;
}
