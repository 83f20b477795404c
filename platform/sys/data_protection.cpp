/*
 * Seals a secret with libsodium's secretbox under a key kept in a file, and opens it again.
 * protect_for_user makes the key file if needed and returns the marker followed by base64 of
 * nonce, authentication tag and ciphertext. unprotect_for_user takes that layout apart and gives
 * nullopt when token or key does not fit.
 */
#include "platform/sys/data_protection.h"

#include "platform/sys/private_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

bool sodium_ready()
{
    // The static makes this run once, even with several threads. sodium_init returns 1 when the
    // library was already set up, so just a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool make_folders(const std::string& file)
{
    // Starting at 1 skips a leading slash: "/a/b/key" makes "/a" and "/a/b", and the last part is
    // left to be the file.
    std::size_t at = 1;
    while ((at = file.find('/', at)) != std::string::npos) {
        const std::string folder = file.substr(0, at++);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Writes a fresh random key unless the file exists; false when it can be neither made nor
// found.
bool make_key_file(const std::string& key_file)
{
    if (!make_folders(key_file))
        return false;
    const int fd
        = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // An existing key file counts as success and is kept, since a new key would make earlier
    // tokens unreadable.
    if (fd < 0)
        return errno == EEXIST;
    unsigned char key[crypto_secretbox_KEYBYTES];
    crypto_secretbox_keygen(key);
    // Two digits a byte and a closing zero, which is not written to the file.
    char hex[sizeof key * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, key, sizeof key);
    sodium_memzero(key, sizeof key);
    const bool written = ::write(fd, hex, sizeof hex - 1) == static_cast<ssize_t>(sizeof hex - 1)
        && ::fsync(fd) == 0;
    sodium_memzero(hex, sizeof hex);
    ::close(fd);
    // A partial key file would be taken for an existing key by later calls, so it is removed.
    if (!written)
        ::unlink(key_file.c_str());
    return written;
}

struct Key {
    unsigned char bytes[crypto_secretbox_KEYBYTES] {};
    bool usable = false;
    // Wipes the key on every way out of the functions that hold one.
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

void read_key(const std::string& key_file, Key& key)
{
    PrivateFileText read = read_private_file(key_file);
    // Text after the needed digits, such as a line end, is ignored. A refused, short or non-hex
    // file leaves usable false.
    if (read.refusal.empty() && read.text.size() >= crypto_secretbox_KEYBYTES * 2) {
        std::size_t length = 0;
        key.usable = sodium_hex2bin(key.bytes, sizeof key.bytes, read.text.data(),
                         crypto_secretbox_KEYBYTES * 2, nullptr, &length, nullptr)
                == 0
            && length == sizeof key.bytes;
    }
    sodium_memzero(read.text.data(), read.text.size());
}

constexpr int base64_variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

} // namespace

// Checks the form alone; whether the token opens is found out by unprotect_for_user.
bool is_protected_token(std::string_view text)
{
    if (text.substr(0, protected_token_marker.size()) != protected_token_marker)
        return false;
    text.remove_prefix(protected_token_marker.size());
    if (text.empty())
        return false;
    for (char c : text) {
        const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
            || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!digit)
            return false;
    }
    return true;
}

std::string protect_for_user(std::string_view secret, const std::string& key_file)
{
    if (!sodium_ready() || !make_key_file(key_file))
        return {};
    Key key;
    read_key(key_file, key);
    if (!key.usable)
        return {};
    // Nonce 24 bytes, tag 16, then the ciphertext, as long as the secret: a 5-byte secret takes 45
    // bytes.
    std::vector<unsigned char> sealed(
        crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
    // A new nonce for each call makes equal secrets give different tokens; it is stored in front
    // because opening needs it.
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
        reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), sealed.data(),
        key.bytes);
    std::string text(sodium_base64_encoded_len(sealed.size(), base64_variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), base64_variant);
    // The encoded length counts a closing zero, which is cut off here.
    text.resize(text.find('\0'));
    return std::string(protected_token_marker) + text;
}

std::optional<std::string> unprotect_for_user(std::string_view token, const std::string& key_file)
{
    if (!sodium_ready() || !is_protected_token(token))
        return std::nullopt;
    token.remove_prefix(protected_token_marker.size());
    // Base64 decodes to fewer bytes than it has characters, so this is large enough; length
    // receives the real count.
    std::vector<unsigned char> sealed(token.size());
    std::size_t length = 0;
    if (sodium_base642bin(sealed.data(), sealed.size(), token.data(), token.size(), nullptr,
            &length, nullptr, base64_variant)
            != 0
        || length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    Key key;
    read_key(key_file, key);
    if (!key.usable)
        return std::nullopt;
    // The length check above keeps this subtraction from wrapping; a sealed empty secret gives 0.
    std::string secret(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified here, so a changed token or another key gives nullopt, not garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
            sealed.data() + crypto_secretbox_NONCEBYTES, length - crypto_secretbox_NONCEBYTES,
            sealed.data(), key.bytes)
        != 0)
        return std::nullopt;
    return secret;
}

} // namespace sys
