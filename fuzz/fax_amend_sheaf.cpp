// faxamend's SHEAF read and rewrite over any SHEAF: the input's first bytes pick a change
// (priority, phone, send time), the rest is the old file after its verify line. The
// rewritten SHEAF verifies, holds every page and background-form record of the old one byte
// for byte and in order, and reads back with the changed fields.
#include "fax/faxamend/amend_sheaf.h"

#include "api/forms/definition/verify.h"
#include "base/log.h"
#include "base/sheaf_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> kept_records(std::string_view text)
{
    std::vector<std::string_view> records;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with("page:") || line.starts_with("bgform:") || line.starts_with("statement_bgform:"))
            records.push_back(line);
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    zun_logerr_redirect(quiet);
    const int priority = data[0];
    std::string phone;
    for (std::size_t at = 0; at < (data[1] & 15u) && 4 + at < size; ++at) {
        const char c = static_cast<char>(data[4 + at]);
        phone.push_back(c >= '0' && c <= '9' ? c : ' ');
    }
    const int send_time = (data[2] % 4 == 0) ? 0 : (data[2] % 4 == 1) ? -1 : (data[2] * 97 + data[3]) % 1439 * 60 + 60;
    const std::string old_contents = "verify:0000000000000\n" + std::string(reinterpret_cast<const char*>(data + 4), size - 4);

    std::FILE* old_file = std::tmpfile();
    std::fwrite(old_contents.data(), 1, old_contents.size(), old_file);
    fax::FaxJobRecord record = read_sheaf_record(old_file, "/queue/1/SHEAF");
    std::fclose(old_file);
    record.priority = priority;
    if (!phone.empty())
        record.phone = phone;
    record.requested_send_time = send_time;

    const std::string records = rewritten_sheaf_records(old_contents, record);
    std::FILE* out = std::tmpfile();
    if (!write_signed_sheaf(out, records) || KelSheafVerifyCheck(out) != 0)
        std::abort();
    std::fseek(out, 0, SEEK_END);
    std::string written(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    if (std::fread(written.data(), 1, written.size(), out) != written.size())
        std::abort();
    if (kept_records(written) != kept_records(old_contents))
        std::abort();
    const fax::FaxJobRecord again = read_sheaf_record(out, "/queue/1/SHEAF");
    std::fclose(out);
    if (again.priority != priority || again.requested_send_time != send_time
        || (!phone.empty() && again.phone != phone))
        std::abort();
    zun_logerr_redirect(nullptr);
    return 0;
}
