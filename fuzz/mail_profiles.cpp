// The mail client's profile file and address book over any text: each profile is found again
// by its name and can be judged; every address-book entry has a valid address and a name
// without line breaks, and reads back as itself from its field text.
#include "platform/mapi/mail_profiles.h"

#include "platform/mapi/transport/mail_address.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const mapi::MailProfiles profiles = mapi::read_mail_profiles(text);
    for (const mapi::MailProfile& profile : profiles.profiles) {
        if (!mapi::find_profile(profiles, profile.name))
            std::abort();
        mapi::profile_problem(profile);
    }
    for (const mapi::Mailbox& entry : mapi::read_address_book(text)) {
        if (!mapi::is_valid_address(entry.address)
            || entry.name.find_first_of("\r\n") != std::string::npos)
            std::abort();
        const auto again = mapi::parse_mailbox(mapi::mailbox_field_text(entry));
        if (!again || again->address != entry.address)
            std::abort();
    }
    return 0;
}
