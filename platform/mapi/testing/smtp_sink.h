// Test support for mail: an SMTP server on 127.0.0.1 on an ephemeral port (smtp_sink.py on
// python3-aiosmtpd) that stores every message it takes in a folder, and a reader of stored
// messages through Python's e-mail parser (read_message.py).
//
//   mapi_testing::SmtpSink sink(dir.str("received"));
//   profile "Smtp=smtp://127.0.0.1:" + std::to_string(sink.port())
//   ... send ...
//   auto message = mapi_testing::read_message(sink.messages().at(0));
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mapi_testing {

class SmtpSink {
public:
    // Starts the server; with a user and a password file it takes mail only after AUTH.
    explicit SmtpSink(std::string folder, std::string user = {}, std::string password_file = {});
    // Ends its input and waits for it to end.
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return port_; }
    // The stored messages' paths, in the order they came.
    std::vector<std::string> messages() const;

private:
    std::string folder_;
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

struct MessagePart {
    std::string name; // the attachment's file name; empty for the text
    std::string type;
    long long size = 0;
    std::string sha256;
    std::string body; // the text of a text part that is no attachment
};

struct StoredMessage {
    std::map<std::string, std::string> headers; // decoded
    std::vector<std::string> header_names; // in order
    std::string mail_from;
    std::vector<std::string> recipients; // the envelope's
    std::vector<MessagePart> parts;
};

StoredMessage read_message(const std::string& eml_path);

// The SHA-256 of a file's bytes as lower-case hexadecimal digits.
std::string file_sha256(const std::string& path);

} // namespace mapi_testing
