// Protecting a secret for the user who runs the program, so that a settings file can hold
// it without holding it in clear: the secret is sealed (libsodium's secretbox) with a key of
// the user's own, kept in a private key file made on first use. The protected form is a
// token of URL-safe base64 behind a marker, with no blank in it. Only the same key opens it:
// another user's key, a changed token or a plain text opens to nothing.
//
//   std::string token = sys::protect_for_user("Tiger-7", key_file);
//   std::optional<std::string> back = sys::unprotect_for_user(token, key_file);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The marker every token begins with.
inline constexpr std::string_view protected_token_marker = "kp1:";

// True when the text has the token's form (the marker, then only URL-safe base64 digits).
bool is_protected_token(std::string_view text);

// The token of the secret, sealed with the key in key_file (made, with its folder, when
// missing: mode 0600 in a folder of mode 0700). Empty when there is no usable key (a key file
// that others may read is not used).
std::string protect_for_user(std::string_view secret, const std::string& key_file);

// The secret of a token sealed with the key in key_file; nullopt when the text is no token,
// the key is missing or unusable, or the token was sealed with another key or changed.
std::optional<std::string> unprotect_for_user(std::string_view token, const std::string& key_file);

} // namespace sys
