/*
 * Builds a mail as one string in memory: write_mime_message appends the headers, then either the
 * body alone or a multipart of the body and the attachments. Header texts pass through helpers
 * that first turn line breaks into blanks and then pick the simplest form that can carry the text,
 * from plain through quoted to encoded. The body is cut into lines and its encoding is chosen once
 * for all of them, since one header announces it. Attachments are read whole while the text grows,
 * and the first one that fails empties the result and is reported by its path.
 */
#include "platform/mapi/transport/mime_message.h"

#include "platform/sys/private_folder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mapi {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each three bytes into four digits of six bits. A remainder of one or two bytes is padded
// with '=' to a full group: the single byte "M" (77) gives digits 19 and 16, so "TQ==". Empty
// input gives an empty string.
std::string base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter: where char is signed, a byte from 0x80 up would be
        // sign-extended and spill into the bits of its neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16
            | static_cast<unsigned char>(bytes[i + 1]) << 8
            | static_cast<unsigned char>(bytes[i + 2]);
        out += base64_digits[v >> 18 & 63];
        out += base64_digits[v >> 12 & 63];
        out += base64_digits[v >> 6 & 63];
        out += base64_digits[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += base64_digits[v >> 18 & 63];
        out += base64_digits[v >> 12 & 63];
        // With two bytes left, the third digit holds the last four bits of the second byte; with
        // one left there is nothing for it to carry.
        out += i + 1 < bytes.size() ? base64_digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Base64 in lines of 76 characters, each ended by CRLF.
std::string base64_lines(std::string_view bytes)
{
    const std::string coded = base64(bytes);
    std::string out;
    out.reserve(coded.size() + coded.size() / 76 * 2 + 2);
    // Since 57 bytes fill a line exactly, 58 bytes give 80 characters, written as lines of 76 and
    // 4. Empty input gives no line at all, not an empty one.
    for (std::size_t at = 0; at < coded.size(); at += 76) {
        out.append(coded, at, 76);
        out += crlf;
    }
    return out;
}

// Tabs and all other control characters count as not printable. Bytes from 0x80 up fail whether
// char is signed or not: they are either negative or above 0x7E. Empty text passes.
bool printable_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Keeps a value inside its own header line. Replacement is one for one, so CRLF becomes two blanks
// and the length stays the same.
std::string without_line_breaks(std::string_view text)
{
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return out;
}

// Splits UTF-8 text into pieces of at most limit bytes, never inside a character.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t limit)
{
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        std::size_t end = std::min(limit, text.size());
        // text[end] would be the first byte of the next piece. While it is a continuation byte
        // (10xxxxxx) the cut lies inside a character and moves back. With 44 ASCII letters and
        // then a two-byte character, a limit of 45 is cut back to 44.
        while (
            end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        // Only malformed text, a run of nothing but continuation bytes, brings the cut back to 0.
        // Taking the full limit then keeps the outer loop advancing; an empty piece would repeat
        // forever.
        if (end == 0)
            end = std::min(limit, text.size());
        pieces.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return pieces;
}

// Each piece is coded on its own, so every word decodes without its neighbours. Words are
// separated by a folded line, and readers drop the white space between adjacent encoded words, so
// the pieces join again with no blank added.
std::string encoded_words(std::string_view text)
{
    // 45 bytes give 60 base64 characters: an encoded word of 72, within the 75 allowed.
    std::string out;
    for (std::string_view piece : utf8_pieces(text, 45)) {
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64(piece) + "?=";
    }
    return out;
}

// Tells whether a display name can stand without quotes. Commas, parentheses, colons, angle
// brackets and the like are refused because they have a meaning of their own in an address list.
bool atext_phrase(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == ' '
            || std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
    });
}

// The checks run from the simplest form to the most involved, and the order matters: the encoded
// form has to be settled before quoting, because quotes cannot carry text outside ASCII. A name
// like "Smith, Anna" is printable but has a comma, so it ends up quoted.
std::string mailbox_text(const Mailbox& mailbox)
{
    const std::string name = without_line_breaks(mailbox.name);
    // A name that only repeats the address adds nothing, so the address stands alone without angle
    // brackets.
    if (name.empty() || name == mailbox.address)
        return mailbox.address;
    if (!printable_ascii(name))
        return encoded_words(name) + " <" + mailbox.address + ">";
    if (atext_phrase(name))
        return name + " <" + mailbox.address + ">";
    std::string quoted = "\"";
    for (char c : name) {
        // Inside a quoted string these two characters would end it or escape the next one, so each
        // gets a backslash before it.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + mailbox.address + ">";
}

// Puts each mailbox after the first on a line of its own; the blank that starts such a line marks
// it as a continuation of the header. An empty list would leave a field without a value, so
// write_mime_message leaves out To and Cc when they are empty.
std::string address_header(std::string_view field, const std::vector<Mailbox>& mailboxes)
{
    std::string line(field);
    line += ": ";
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        if (i > 0)
            line += ",\r\n ";
        line += mailbox_text(mailboxes[i]);
    }
    return line + std::string(crlf);
}

// The day and month names are fixed English words, as the mail date format demands, and so do not
// depend on the program's locale.
std::string date_text(std::time_t now)
{
    static constexpr std::array<const char*, 7> days {
        "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local {};
    localtime_r(&now, &local);
    // Minutes east of UTC. The sign is printed apart from the digits because the hour part can be
    // 0: an offset of -30 gives "-0030", and -210 gives "-0330".
    const long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
        days[static_cast<std::size_t>(local.tm_wday)], local.tm_mday,
        months[static_cast<std::size_t>(local.tm_mon)], local.tm_year + 1900, local.tm_hour,
        local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60,
        std::labs(offset) % 60);
    return text;
}

std::string message_domain(const Mailbox& from)
{
    // The last '@' is the one that starts the domain, as a quoted local part may contain others.
    const std::size_t at = from.address.rfind('@');
    return at == std::string::npos ? std::string("localhost") : from.address.substr(at + 1);
}

// The body's lines with CRLF ends (CR, LF and CRLF all end a line), quoted-printable when a
// line holds anything but printable ASCII or passes 76 characters.
struct BodyPart {
    std::string encoding;
    std::string text;
};

// The views point into body, which must outlive them. Empty lines are kept, so "a\n\nb" gives "a",
// "" and "b", while a line break at the very end adds no further empty line.
std::vector<std::string_view> body_lines(std::string_view body)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\r' && body[i] != '\n')
            continue;
        lines.push_back(body.substr(start, i - start));
        // Skips the LF of a CRLF pair, which would otherwise count as a second, empty line.
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < body.size())
        lines.push_back(body.substr(start));
    return lines;
}

std::string quoted_printable_line(std::string_view line)
{
    std::string out;
    std::size_t width = 0;
    const auto put = [&](std::string_view piece) {
        // Stops at 75 so that the '=' of a soft line break still fits within 76 characters. Pieces
        // are placed whole, so an escape such as "=3D" is never split over two lines.
        if (width + piece.size() > 75) {
            out += "=\r\n";
            width = 0;
        }
        out += piece;
        width += piece.size();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // A blank or tab at the end of a line can be lost on the way, so there it is escaped: "a "
        // becomes "a=20". Elsewhere it stays as it is.
        const bool last = i + 1 == line.size();
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
            put(std::string_view(line.data() + i, 1));
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "=%02X", c);
        put(escaped);
    }
    return out + std::string(crlf);
}

// One line that needs it puts the whole body into quoted-printable. A tab is enough for that,
// although quoted_printable_line then leaves tabs inside a line unescaped. An empty body counts as
// plain and gives empty text.
BodyPart body_part(std::string_view body)
{
    const auto lines = body_lines(body);
    const bool plain = std::all_of(lines.begin(), lines.end(),
        [](std::string_view line) { return line.size() <= 76 && printable_ascii(line); });
    BodyPart part;
    part.encoding = plain ? "7bit" : "quoted-printable";
    for (std::string_view line : lines)
        part.text += plain ? std::string(line) + std::string(crlf) : quoted_printable_line(line);
    return part;
}

// Goes by the last extension only, whatever its case: "scan.TIFF" gives image/tiff. An unlisted
// extension, or a name without a dot, gets the general binary type.
std::string content_type_of(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types {{
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".bmp", "image/bmp"},
        {".png", "image/png"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".eml", "message/rfc822"},
    }};
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension(name.substr(dot));
        for (const auto& [suffix, type] : types)
            if (strcasecmp(extension.c_str(), std::string(suffix).c_str()) == 0)
                return std::string(type);
    }
    return "application/octet-stream";
}

// A parameter of a MIME header: name="value" when the value is plain, else the RFC 2231
// form name*=UTF-8''percent-encoded.
std::string mime_parameter(std::string_view parameter, std::string_view value)
{
    // The quoted form also excludes quotes, backslashes and the characters that carry meaning in
    // the extended form, and stops at 60 bytes. An empty value is plain and gives name="".
    const bool plain = printable_ascii(value)
        && value.find_first_of("\"\\%*'") == std::string_view::npos && value.size() <= 60;
    if (plain)
        return std::string(parameter) + "=\"" + std::string(value) + "\"";
    std::string out = std::string(parameter) + "*=UTF-8''";
    // Escapes byte by byte, so a character of several UTF-8 bytes gives several escapes: "ü.pdf"
    // becomes "%C3%BC.pdf".
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
            || (byte >= '0' && byte <= '9')
            || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (keep) {
            out += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        }
    }
    return out;
}

// Only the part after the last separator is shown, so the sender's folders stay out of the
// message. Both kinds of slash count: "C:\scans\a.tif" gives "a.tif". A name that ends in a
// separator leaves nothing and falls back to "attachment".
std::string attachment_name(const MailAttachment& attachment)
{
    const std::string_view shown
        = attachment.name.empty() ? std::string_view(attachment.path) : attachment.name;
    const std::size_t separator = shown.find_last_of("/\\");
    std::string name = without_line_breaks(
        separator == std::string_view::npos ? shown : shown.substr(separator + 1));
    return name.empty() ? std::string("attachment") : name;
}

struct FileRead {
    std::string bytes;
    MimeProblem problem = MimeProblem::none;
};

// Returns the whole file or a problem. After a read error, bytes may still hold what came before
// it, so the caller has to look at problem first.
FileRead read_attachment(const std::string& path)
{
    FileRead read;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that something along the path is not a folder, so no file can exist there
        // either; it is reported as missing, not as unreadable.
        read.problem = errno == ENOENT || errno == ENOTDIR ? MimeProblem::attachment_missing
                                                           : MimeProblem::attachment_unreadable;
        return read;
    }
    struct stat status { };
    // Checking the open descriptor rather than the path makes sure that the file checked is the
    // file read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        read.problem = MimeProblem::attachment_unreadable;
        return read;
    }
    // The size is only a hint for the allocation. The loop reads to the end of the file, so one
    // that has grown or shrunk meanwhile is still taken as it is read.
    read.bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read.problem = MimeProblem::attachment_unreadable;
            break;
        }
        if (got == 0)
            break;
        read.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return read;
}

} // namespace

std::string encoded_header_text(std::string_view text)
{
    // Line breaks go first: they are not printable, so a text that is ASCII apart from them would
    // otherwise be encoded without need.
    const std::string flat = without_line_breaks(text);
    return printable_ascii(flat) ? flat : encoded_words(flat);
}

// An address that stands in several lists is returned once for each of them; nothing is merged
// here.
std::vector<std::string> envelope_recipients(const OutgoingMessage& message)
{
    std::vector<std::string> recipients;
    for (const auto* list : {&message.to, &message.cc, &message.bcc})
        for (const Mailbox& mailbox : *list)
            recipients.push_back(mailbox.address);
    return recipients;
}

MimeWriting write_mime_message(const OutgoingMessage& message, std::time_t now)
{
    MimeWriting writing;
    // Refers to the result's own text, so clearing writing.text on a failure discards all that was
    // built through this name.
    std::string& out = writing.text;
    out += address_header("From", {message.from});
    if (!message.to.empty())
        out += address_header("To", message.to);
    if (!message.cc.empty())
        out += address_header("Cc", message.cc);
    out += "Subject: " + encoded_header_text(message.subject) + std::string(crlf);
    out += "Date: " + date_text(now) + std::string(crlf);
    out += "Message-ID: <" + sys::random_hex(32) + "@" + message_domain(message.from) + ">"
        + std::string(crlf);
    out += "MIME-Version: 1.0\r\n";
    if (message.receipt_requested)
        out += address_header("Disposition-Notification-To", {message.from});

    // The body is coded before its headers are written, because the transfer encoding they name is
    // known only then. The same headers serve a simple message and the first part of a multipart
    // one.
    const BodyPart body = body_part(message.body);
    const std::string body_headers
        = "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: " + body.encoding
        + std::string(crlf);
    if (message.attachments.empty()) {
        out += body_headers + std::string(crlf) + body.text;
        return writing;
    }

    // The "=_" cannot occur in quoted-printable text, where every '=' of the body is escaped, nor
    // can the '_' in base64. For a plain 7bit body the separation rests on the random part.
    const std::string boundary = "=_part_" + sys::random_hex(32);
    out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.\r\n";
    // The line break before a boundary belongs to the boundary: one more keeps the body's last.
    out += "--" + boundary + std::string(crlf) + body_headers + std::string(crlf) + body.text
        + std::string(crlf);
    for (const MailAttachment& attachment : message.attachments) {
        FileRead read = read_attachment(attachment.path);
        // A message without one of its attachments is never returned: the text is emptied and the
        // later attachments are not read.
        if (read.problem != MimeProblem::none) {
            writing.problem = read.problem;
            writing.attachment = attachment.path;
            writing.text.clear();
            return writing;
        }
        const std::string name = attachment_name(attachment);
        out += "--" + boundary + std::string(crlf);
        out += "Content-Type: " + content_type_of(name) + ";\r\n " + mime_parameter("name", name)
            + std::string(crlf);
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment;\r\n " + mime_parameter("filename", name)
            + std::string(crlf);
        // The empty line ends the part's headers. base64_lines ends each line with CRLF, so the
        // next boundary starts on a line of its own, even after an empty file.
        out += std::string(crlf) + base64_lines(read.bytes);
    }
    // The two extra dashes after the boundary mark the end of the last part.
    out += "--" + boundary + "--" + std::string(crlf);
    return writing;
}

} // namespace mapi
