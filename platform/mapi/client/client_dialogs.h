// The mail client's dialogs: "Choose Profile" (logon with MAPI_LOGON_UI), "Address Book"
// (MAPIAddress) and the compose window (MAPISendMail with MAPI_DIALOG). Each answers
// nullopt when the user cancels.
#pragma once

#include "platform/mapi/transport/mail_address.h"
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <vector>

namespace mapi {

// Control ids, for the tests that play the user.
inline constexpr int profile_list_id = 1001;

inline constexpr int book_entries_id = 1101;
inline constexpr int book_to_id = 1102;
inline constexpr int book_cc_id = 1103;
inline constexpr int book_bcc_id = 1104;
inline constexpr int book_add_to_id = 1105;
inline constexpr int book_add_cc_id = 1106;
inline constexpr int book_add_bcc_id = 1107;

inline constexpr int compose_to_id = 1201;
inline constexpr int compose_cc_id = 1202;
inline constexpr int compose_bcc_id = 1203;
inline constexpr int compose_subject_id = 1204;
inline constexpr int compose_note_id = 1205;
inline constexpr int compose_attachments_id = 1206;

// The captions.
inline constexpr const char* choose_profile_caption = "Choose Profile";
inline constexpr const char* address_book_caption = "Address Book";
inline constexpr const char* compose_caption = "New Message";

// The chosen profile's index.
std::optional<std::size_t> choose_profile(
    win::HWND owner, const std::vector<std::string>& names, std::size_t selected);

// The three recipient fields' texts ("; " between recipients).
struct RecipientTexts {
    std::string to;
    std::string cc;
    std::string bcc;
};

std::optional<RecipientTexts> run_address_book(
    win::HWND owner, const std::vector<Mailbox>& book, const RecipientTexts& start);

struct ComposeFields {
    RecipientTexts recipients;
    std::string subject;
    std::string note;
    std::vector<std::string> attachments; // shown, not edited
};

std::optional<ComposeFields> run_compose(win::HWND owner, const ComposeFields& start);

} // namespace mapi
