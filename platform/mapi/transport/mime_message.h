// The Internet message the mail client sends: RFC 5322 headers and a MIME body of a
// text/plain part and base64 attachments, with CRLF line ends. Texts that are not ASCII
// are encoded (RFC 2047 in headers, RFC 2231 in attachment names, quoted-printable in the
// body), and no text can add a header line of its own. Blind copies appear in the
// envelope only, never in a header.
//
//   mapi::OutgoingMessage message;
//   message.from = {"Anna", "anna@example.com"};
//   message.to = {{"", "bo@example.com"}};
//   auto written = mapi::write_mime_message(message, std::time(nullptr));
//   if (written.problem == mapi::MimeProblem::none) send(written.text);
#pragma once

#include "platform/mapi/transport/mail_address.h"

#include <ctime>
#include <string>
#include <vector>

namespace mapi {

struct MailAttachment {
    std::string path; // the file sent
    std::string name; // the name the recipient sees (its last path part is used)
};

struct OutgoingMessage {
    Mailbox from;
    std::vector<Mailbox> to;
    std::vector<Mailbox> cc;
    std::vector<Mailbox> bcc;
    std::string subject;
    std::string body;
    bool receipt_requested = false; // adds Disposition-Notification-To: the sender
    std::vector<MailAttachment> attachments;
};

enum class MimeProblem {
    none,
    attachment_missing, // no file at an attachment's path
    attachment_unreadable, // a file that cannot be read (or is no regular file)
};

struct MimeWriting {
    std::string text;
    MimeProblem problem = MimeProblem::none;
    std::string attachment; // the path of the attachment that failed
};

// The whole message, dated now (local time with its offset).
MimeWriting write_mime_message(const OutgoingMessage& message, std::time_t now);

// Every address of the envelope: To, CC and BCC in that order.
std::vector<std::string> envelope_recipients(const OutgoingMessage& message);

// A header text made safe and encoded: line breaks become blanks, and a text that is not
// printable ASCII becomes RFC 2047 encoded words (UTF-8, base64), folded as needed.
std::string encoded_header_text(std::string_view text);

} // namespace mapi
