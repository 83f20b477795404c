/*
 * Turns address text into mailboxes and back. Parsing trims the text, splits name from address and
 * accepts the result only if the address passes the validity check; the address book reader
 * applies this line by line and drops what fails. In the other direction a mailbox becomes field
 * text, quoted where its name would confuse the splitter that cuts such a field into single
 * recipients. The functions share no state, and their results are copies that don't depend on the
 * input text.
 */
#include "platform/mapi/transport/mail_address.h"

#include <algorithm>

namespace mapi {

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool forbidden_in_address(char c)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters; with it, UTF-8 letters pass.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F
        || std::string_view("<>()[],;:\"\\").find(c) != std::string_view::npos;
}

} // namespace

bool is_valid_address(std::string_view address)
{
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size())
        return false;
    if (address.find('@', at + 1) != std::string_view::npos)
        return false;
    return std::none_of(address.begin(), address.end(), forbidden_in_address);
}

std::optional<Mailbox> parse_mailbox(std::string_view text)
{
    text = trimmed(text);
    Mailbox mailbox;
    const std::size_t open = text.rfind('<');
    if (open != std::string_view::npos && !text.empty() && text.back() == '>') {
        // The length leaves out both brackets: in "Bo <b@c>" the size is 8 and open is 3, so 3
        // characters remain, "b@c".
        mailbox.address = std::string(trimmed(text.substr(open + 1, text.size() - open - 2)));
        std::string_view name = trimmed(text.substr(0, open));
        // The size check keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        mailbox.name = std::string(name);
    } else {
        mailbox.address = std::string(text);
    }
    if (!is_valid_address(mailbox.address))
        return std::nullopt;
    // A name never carries a line break into a header.
    std::replace_if(
        mailbox.name.begin(), mailbox.name.end(), [](char c) { return c == '\r' || c == '\n'; },
        ' ');
    return mailbox;
}

std::vector<Mailbox> read_address_book(std::string_view text)
{
    std::vector<Mailbox> book;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (auto mailbox = parse_mailbox(line))
            book.push_back(std::move(*mailbox));
    }
    return book;
}

std::string mailbox_field_text(const Mailbox& mailbox)
{
    if (mailbox.name.empty() || mailbox.name == mailbox.address)
        return mailbox.address;
    if (mailbox.name.find_first_of(",;\"<>") == std::string::npos)
        return mailbox.name + " <" + mailbox.address + ">";
    // Quotes inside the name are dropped, not escaped, because split_recipient_field treats each
    // one as a switch.
    std::string quoted = "\"";
    for (char c : mailbox.name)
        if (c != '"')
            quoted += c;
    return quoted + "\" <" + mailbox.address + ">";
}

std::vector<std::string> split_recipient_field(std::string_view text)
{
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    bool bracketed = false;
    const auto finish = [&] {
        const std::size_t first = item.find_first_not_of(" \t");
        const std::size_t last = item.find_last_not_of(" \t");
        if (first != std::string::npos)
            items.push_back(item.substr(first, last - first + 1));
        item.clear();
    };
    for (char c : text) {
        if (c == '"' && !bracketed)
            quoted = !quoted;
        else if (c == '<' && !quoted)
            bracketed = true;
        else if (c == '>' && !quoted)
            bracketed = false;
        if ((c == ';' || c == ',') && !quoted && !bracketed) {
            finish();
            continue;
        }
        item += c;
    }
    // The last recipient has no separator after it and is stored here; for empty text this adds
    // nothing.
    finish();
    return items;
}

} // namespace mapi
