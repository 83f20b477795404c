// The Simple MAPI binding between a program and its mail client: the records of a message,
// its recipients and attachments, the flags and result codes, and the six entry points a
// mail client module exports with C linkage. A program loads the module by path and looks
// the entry points up by name.
//
//   auto send = library.function<MapiSendMailFunction>("MAPISendMail");
//   MapiMessage message {};
//   message.subject = "Pages";
//   ULONG result = send(session, 0, &message, 0, 0);   // SUCCESS_SUCCESS: sent
#pragma once

#include <cstdint>

namespace mapi {

using ULONG = std::uint32_t;
using FLAGS = std::uint32_t;
using LHANDLE = std::uintptr_t; // a session; 0 is none
using ULONG_PTR = std::uintptr_t; // a window handle passed through as a number

// Recipient classes.
inline constexpr ULONG MAPI_ORIG = 0;
inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;

// Flags of the entry points.
inline constexpr FLAGS MAPI_LOGON_UI = 0x1; // MAPILogon: may ask the user for a profile
inline constexpr FLAGS MAPI_NEW_SESSION = 0x2; // MAPILogon: a session of its own
inline constexpr FLAGS MAPI_DIALOG = 0x8; // MAPISendMail, MAPIResolveName: may show a dialog
// Message flags.
inline constexpr FLAGS MAPI_RECEIPT_REQUESTED = 0x2;

// Result codes.
inline constexpr ULONG SUCCESS_SUCCESS = 0;
inline constexpr ULONG MAPI_USER_ABORT = 1;
inline constexpr ULONG MAPI_E_FAILURE = 2;
inline constexpr ULONG MAPI_E_LOGIN_FAILURE = 3;
inline constexpr ULONG MAPI_E_INSUFFICIENT_MEMORY = 5;
inline constexpr ULONG MAPI_E_TOO_MANY_SESSIONS = 8;
inline constexpr ULONG MAPI_E_TOO_MANY_FILES = 9;
inline constexpr ULONG MAPI_E_TOO_MANY_RECIPIENTS = 10;
inline constexpr ULONG MAPI_E_ATTACHMENT_NOT_FOUND = 11;
inline constexpr ULONG MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
inline constexpr ULONG MAPI_E_UNKNOWN_RECIPIENT = 14;
inline constexpr ULONG MAPI_E_BAD_RECIPTYPE = 15;
inline constexpr ULONG MAPI_E_TEXT_TOO_LARGE = 18;
inline constexpr ULONG MAPI_E_INVALID_SESSION = 19;
inline constexpr ULONG MAPI_E_AMBIGUOUS_RECIPIENT = 21;
inline constexpr ULONG MAPI_E_INVALID_EDITFIELDS = 24;
inline constexpr ULONG MAPI_E_INVALID_RECIPS = 25;
inline constexpr ULONG MAPI_E_NOT_SUPPORTED = 26;

struct MapiRecipDesc {
    ULONG reserved;
    ULONG recip_class; // MAPI_TO, MAPI_CC, MAPI_BCC (MAPI_ORIG for a sender)
    char* name; // display name
    char* address; // e-mail address; null: the name is resolved when the message is sent
    ULONG entry_id_size;
    void* entry_id;
};

struct MapiFileDesc {
    ULONG reserved;
    ULONG flags;
    ULONG position; // 0xFFFFFFFF: not placed in the text
    char* path_name; // the file sent
    char* file_name; // the name the recipient sees; null: the path's base name
    void* file_type;
};

struct MapiMessage {
    ULONG reserved;
    char* subject;
    char* note_text; // the body
    char* message_type;
    char* date_received;
    char* conversation_id;
    FLAGS flags; // MAPI_RECEIPT_REQUESTED
    MapiRecipDesc* originator;
    ULONG recip_count;
    MapiRecipDesc* recips;
    ULONG file_count;
    MapiFileDesc* files;
};

// The entry points, by the names the module exports them under.
extern "C" {
using MapiLogonFunction = ULONG (*)(ULONG_PTR ui_param, const char* profile_name,
    const char* password, FLAGS flags, ULONG reserved, LHANDLE* session);
using MapiLogoffFunction
    = ULONG (*)(LHANDLE session, ULONG_PTR ui_param, FLAGS flags, ULONG reserved);
using MapiResolveNameFunction = ULONG (*)(LHANDLE session, ULONG_PTR ui_param, const char* name,
    FLAGS flags, ULONG reserved, MapiRecipDesc** recip);
using MapiAddressFunction = ULONG (*)(LHANDLE session, ULONG_PTR ui_param, const char* caption,
    ULONG edit_fields, const char* labels, ULONG recip_count, MapiRecipDesc* recips, FLAGS flags,
    ULONG reserved, ULONG* new_recip_count, MapiRecipDesc** new_recips);
using MapiSendMailFunction = ULONG (*)(
    LHANDLE session, ULONG_PTR ui_param, MapiMessage* message, FLAGS flags, ULONG reserved);
using MapiFreeBufferFunction = ULONG (*)(void* buffer);
}

} // namespace mapi
