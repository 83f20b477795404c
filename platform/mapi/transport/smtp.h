// Sending a message to an SMTP server with libcurl: the envelope sender, every recipient of
// the envelope, and the message as it stands. Credentials are used only when a user is
// given, and travel in clear only to a loopback server: to any other server they need TLS
// (STARTTLS or an smtps: URL). No secret ever reaches the error text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mapi {

struct SmtpServer {
    std::string url; // smtp://host[:port] or smtps://host[:port]
    std::string user; // empty: no authentication
    std::string password;
};

struct SmtpSend {
    bool sent = false;
    std::string error; // libcurl's explanation when not sent
};

SmtpSend send_by_smtp(const SmtpServer& server, std::string_view envelope_from,
    const std::vector<std::string>& recipients, std::string_view message);

} // namespace mapi
