/*
 * Makes one zip archive by setting up the zip library's process-wide call-backs and options,
 * running it once and translating its result. The password travels apart from the options:
 * PasswordScope keeps it in a static buffer, from which give_password hands it to the library on
 * request. Because buffer, call-backs and options are shared, two calls must not overlap.
 */
#include "client/messaging/zip/kelzip.h"

#include "platform/zip/zip_library.h"

#include <cstring>
#include <memory>
#include <new>
#include <string.h>
#include <vector>

namespace {

// The password of the archive being written, for the password call-back alone.
std::vector<char>& remembered_password()
{
    static std::vector<char> password;
    return password;
}

void forget_password()
{
    std::vector<char>& password = remembered_password();
    // explicit_bzero, because a plain memset before the clear could be optimized away.
    if (!password.empty())
        explicit_bzero(password.data(), password.size());
    password.clear();
}

// Wipes the buffer on entry and on each way out of KelZipList, early returns included.
struct PasswordScope {
    explicit PasswordScope(const char* password)
    {
        forget_password();
        // The + 1 takes in the terminator, so "Tiger-7" fills 8 bytes and give_password needs a
        // buffer of at least 8.
        if (password && *password)
            remembered_password().assign(password, password + std::strlen(password) + 1);
    }
    ~PasswordScope() { forget_password(); }
    PasswordScope(const PasswordScope&) = delete;
    PasswordScope& operator=(const PasswordScope&) = delete;
};

int print_nothing(const char*, unsigned long size)
{
    return static_cast<int>(size);
}

int empty_comment(char* buffer, std::size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
    return 1;
}

// Copies the remembered password with its terminator; one that does not fit is refused
// rather than cut, since a cut password would lock the archive away from its owner.
int give_password(char* buffer, std::size_t size, const char*, const char*)
{
    const std::vector<char>& password = remembered_password();
    if (password.empty() || password.size() > size)
        return 1;
    std::memcpy(buffer, password.data(), password.size());
    return 0;
}

} // namespace

int KelZipList(const char* const* file_names, int count, const char* root_folder,
    const char* zip_file, const char* password, int junk_folder_names)
{
    if (count == 0)
        return 0;
    const bool encrypt = password && *password;
    if (encrypt && ZpGetOptions().fEncryption != 1)
        return 2;
    const PasswordScope remembered(encrypt ? password : nullptr);

    const std::unique_ptr<ZpCallbacks> callbacks(new (std::nothrow) ZpCallbacks {});
    if (!callbacks)
        return 3;
    callbacks->print = print_nothing;
    callbacks->comment = empty_comment;
    callbacks->password = give_password;
    callbacks->service = nullptr;
    ZpInit(callbacks.get());

    ZpOptions options;
    options.root_folder = root_folder ? root_folder : "";
    options.encrypt = encrypt ? 1 : 0;
    options.junk_folder_names = junk_folder_names ? 1 : 0;
    ZpSetOptions(options);

    const int result = ZpArchive(count, zip_file, file_names);
    // Must come before the return, where the unique_ptr frees the table the library was given.
    ZpInit(nullptr);
    return result == ZP_OK ? 0 : 4;
}
