// The recipient parser over any To, CC and BCC texts (the input split in three at its first
// two bytes), without resolving: every recipient is a non-empty name inside its own text
// that holds no separator, of the text's class, and no more than the limit are kept.
#include "client/messaging/mail/mail_session.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = size > 0 ? data[0] % (size + 1) : 0;
    const std::size_t second = size > 1 ? first + data[1] % (size - first + 1) : first;
    std::vector<std::string> texts {
        input.substr(0, first), input.substr(first, second - first), input.substr(second)};
    std::vector<std::vector<char>> buffers;
    for (const std::string& text : texts)
        buffers.emplace_back(text.c_str(), text.c_str() + text.size() + 1);
    RecipientTable table;
    const int result = parse_recipients(
        nullptr, buffers[0].data(), buffers[1].data(), buffers[2].data(), table, 0);
    if (result == 0) {
        if (!table.recipients.empty())
            std::abort();
        return 0;
    }
    if (table.recipients.size() > recipient_limit || !table.resolution_buffers.empty())
        std::abort();
    for (const mapi::MapiRecipDesc& recipient : table.recipients) {
        if (recipient.recip_class < mapi::MAPI_TO || recipient.recip_class > mapi::MAPI_BCC
            || recipient.address)
            std::abort();
        const std::vector<char>& buffer = buffers[recipient.recip_class - 1];
        if (recipient.name < buffer.data() || recipient.name >= buffer.data() + buffer.size())
            std::abort();
        const std::size_t length = std::strlen(recipient.name);
        if (length == 0 || recipient.name + length >= buffer.data() + buffer.size()
            || std::strpbrk(recipient.name, " ;,\r\n") != nullptr)
            std::abort();
    }
    return 0;
}
