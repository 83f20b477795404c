// E-mail addresses as the mail client reads and writes them: "Display Name <address>"
// lines of an address book or a profile, and the checks that keep a name or an address from
// adding header lines or envelope commands of its own.
//
//   auto entry = mapi::parse_mailbox("Anna Berg <anna@example.com>");
//   if (entry && mapi::is_valid_address(entry->address)) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

struct Mailbox {
    std::string name; // may be empty
    std::string address;
};

// An address the mail client sends to: local part "@" domain, each non-empty, with no
// blank, control character or any of "<>()[],;:\"\\" and one '@' alone.
bool is_valid_address(std::string_view address);

// "Display Name <address>" (the name may be quoted or missing) or a bare address; nullopt
// when the line holds no valid address.
std::optional<Mailbox> parse_mailbox(std::string_view text);

// An address book: one mailbox a line; blank lines, lines beginning with '#' or ';' and
// lines without a valid address are left out.
std::vector<Mailbox> read_address_book(std::string_view text);

// A mailbox as a recipient field shows it: "Name <address>" (the name quoted when it holds
// a separator), or the address alone.
std::string mailbox_field_text(const Mailbox& mailbox);

// The recipients of a field's text: split at ';' and ',' outside quotes and angle brackets,
// each trimmed, empty ones left out.
std::vector<std::string> split_recipient_field(std::string_view text);

} // namespace mapi
