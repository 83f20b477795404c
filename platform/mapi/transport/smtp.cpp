/*
 * Hands one finished message to libcurl, which runs the whole SMTP dialogue inside
 * curl_easy_perform. Before that call, send_by_smtp parses the URL, builds the recipient list and
 * sets the options; during it, libcurl fetches the message through read_message. The options point
 * at local objects, so these have to live until the transfer has ended.
 */
#include "platform/mapi/transport/smtp.h"

#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace mapi {

namespace {

// Global set-up has to come before any other use of libcurl. The once flag lets several threads
// send their first message at the same time.
void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
    std::string_view rest;
};

// Copies as much of the rest as the buffer holds and moves the view on. Once the rest is empty it
// returns 0, which tells libcurl that the upload is complete.
std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const std::size_t taken = std::min(size * count, upload->rest.size());
    std::memcpy(buffer, upload->rest.data(), taken);
    upload->rest.remove_prefix(taken);
    return taken;
}

// The host of an smtp: or smtps: URL is a loopback name or address.
bool loopback_host(CURLU* url)
{
    char* host = nullptr;
    // A URL whose host cannot be read counts as remote, which leads to the stricter TLS setting.
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return false;
    const std::string name = host;
    curl_free(host);
    return name == "localhost" || name.rfind("127.", 0) == 0 || name == "[::1]";
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

} // namespace

SmtpSend send_by_smtp(const SmtpServer& server, std::string_view envelope_from,
    const std::vector<std::string>& recipients, std::string_view message)
{
    initialise_curl_once();
    SmtpSend result;
    std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, server.url.c_str(), 0) != CURLUE_OK) {
        result.error = "the SMTP server's URL cannot be read";
        return result;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "libcurl cannot start";
        return result;
    }
    std::unique_ptr<curl_slist, CurlDeleter> rcpt;
    for (const std::string& recipient : recipients) {
        const std::string bracketed = "<" + recipient + ">";
        // On failure the append returns null and leaves the old list untouched, still owned by
        // rcpt. On success the result is the head of the same list, so rcpt must let go of it
        // before reset, which would otherwise free it.
        curl_slist* grown = curl_slist_append(rcpt.get(), bracketed.c_str());
        if (!grown) {
            result.error = "out of memory";
            return result;
        }
        (void)rcpt.release();
        rcpt.reset(grown);
    }
    const std::string from = "<" + std::string(envelope_from) + ">";
    Upload upload {message};
    char error[CURL_ERROR_SIZE] = "";
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops answering ends the send (RFC 5321 waits minutes per reply), rather
    // than holding the program forever.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, 300L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_message);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    const bool credentials = !server.user.empty();
    if (credentials) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, server.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, server.password.c_str());
    }
    // CURLUSESSL_ALL makes the transfer fail when TLS cannot be had; CURLUSESSL_TRY uses it if
    // offered and goes on without it otherwise.
    curl_easy_setopt(handle, CURLOPT_USE_SSL,
        credentials && !loopback_host(url.get()) ? static_cast<long>(CURLUSESSL_ALL)
                                                 : static_cast<long>(CURLUSESSL_TRY));
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        // The buffer holds the more detailed text but can stay empty.
        result.error = error[0] ? error : curl_easy_strerror(code);
        return result;
    }
    result.sent = true;
    return result;
}

} // namespace mapi
