// The mail session of the e-mail library: the user's mail client, a Simple MAPI module found
// by a setting, the machine's default client or its default name and loaded at run time;
// one process-wide logon; the client's six entry points behind a common guard; the texts
// shown for its result codes; the recipient parser and the address book.
//
//   if (!TasEmailLogin(window, nullptr, nullptr)) return 0;
//   RecipientTable recipients;
//   if (!parse_recipients(window, to, cc, bcc, recipients, mapi::MAPI_DIALOG)) return 0;
//   ... KelMAPISendMail(mail_session_handle(), window, &message, 0) ...
//   free_resolution_buffers(recipients);
#pragma once

#include "platform/mapi/simple_mapi.h"
#include "platform/win/types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The library's own result codes beside the mail client's.
inline constexpr mapi::ULONG mail_library_not_loaded = 991;
inline constexpr mapi::ULONG mail_entry_point_missing = 992;

// The most recipients one message takes.
inline constexpr std::size_t recipient_limit = 100;

// Logs on (once per process; later calls answer 1 at once): finds and loads the mail client,
// then MAPILogon with the profile and password, and once more with MAPI_LOGON_UI when that
// fails and a window is given. A failure shows its message (with a window) and answers 0.
// The e-mail options are loaded at the first logon.
int TasEmailLogin(win::HWND window, const char* profile, const char* password);
// Logs off and unloads the mail client. Answers 1.
int TasEmailLogoff();
// Runs the mail client's address book over the recipients of the three buffers and writes
// the chosen ones back ("; " between them, as many as fit each buffer's size). 1 when the
// buffers hold the chosen recipients, 0 otherwise.
int TasEmailAddress(
    win::HWND window, char* to, int to_size, char* cc, int cc_size, char* bcc, int bcc_size);

// The open session's handle (0: none).
mapi::LHANDLE mail_session_handle();

// The guarded entry points: 991 when no mail client is loaded; with a 64-bit client all but
// KelMAPISendMail answer 0 without calling it; 992 when the client lacks the entry point.
mapi::ULONG KelMAPILogon(win::HWND window, const char* profile, const char* password,
    mapi::FLAGS flags, mapi::LHANDLE* session);
mapi::ULONG KelMAPILogoff(mapi::LHANDLE session);
mapi::ULONG KelMAPIResolveName(mapi::LHANDLE session, win::HWND window, const char* name,
    mapi::FLAGS flags, mapi::MapiRecipDesc** recip);
mapi::ULONG KelMAPIAddress(mapi::LHANDLE session, win::HWND window, mapi::ULONG edit_fields,
    mapi::ULONG recip_count, mapi::MapiRecipDesc* recips, mapi::ULONG* new_recip_count,
    mapi::MapiRecipDesc** new_recips);
mapi::ULONG KelMAPISendMail(
    mapi::LHANDLE session, win::HWND window, mapi::MapiMessage* message, mapi::FLAGS flags);
mapi::ULONG KelMAPIFreeBuffer(void* buffer);

// Shows the text of a result code (nothing without a window, or for 0, 1 and codes without a
// text).
void mail_result_message(win::HWND window, mapi::ULONG code);

// True when a 64-bit mail client is installed (asked of the installer once per process).
bool mail_client_is_64_bit();

// The recipients of a message, up to recipient_limit, and the buffers that name resolution
// returned for them, which free_resolution_buffers gives back to the mail client.
struct RecipientTable {
    std::vector<mapi::MapiRecipDesc> recipients;
    std::vector<mapi::MapiRecipDesc*> resolution_buffers;
};

// Splits the To, CC and BCC texts (each may be null) in place at blanks, semicolons, commas,
// CR and LF into recipients of their class; the names of unresolved recipients point into the
// caller's texts. With resolve flags (MAPI_DIALOG) each name is resolved by the mail client,
// and a name that does not resolve is shown and left out; resolving is off under the Windows
// versions that must not resolve and with a 64-bit client. A name past the limit shows the
// limit, frees the buffers and answers 0; otherwise 1.
int parse_recipients(win::HWND window, char* to, char* cc, char* bcc, RecipientTable& table,
    mapi::FLAGS resolve_flags);
void free_resolution_buffers(RecipientTable& table);

// For tests: the whole session state back to the start (nothing loaded, not logged on, the
// 64-bit test not run) and the Windows version name the recipient parser sees (nullopt: the
// platform's own, which is empty here).
void mail_session_reset();
void mail_session_set_windows_version_name(std::optional<std::string> name);
