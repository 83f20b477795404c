// FaxJobRecord: the 8040-byte block in which a change to a queued fax job travels to the
// dispatcher (WM_COPYDATA with dwData 0), and the in-memory view of a queued job. Integers
// are 32-bit little-endian, texts NUL-terminated and zero-filled, at fixed offsets; the
// reserved parts are zero.
//
//   fax::FaxJobRecord record;
//   record.command = fax::job_command::suspend;
//   record.job_id = 14;
//   const auto block = fax::encode_job_record(record);   // 8040 bytes
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fax {

inline constexpr std::size_t job_record_size = 8040;

namespace job_command {
enum : std::int32_t { cancel = 2, resend = 3, resubmit = 4, suspend = 5, modify = 6 };
} // namespace job_command

// Requested send times other than a KelTime (seconds since midnight).
inline constexpr std::int32_t send_asap = 0;
inline constexpr std::int32_t send_optimal = -1;
// In a modify: the send time is left as it is.
inline constexpr std::int32_t send_unchanged = 1;

struct FaxJobRecord {
    std::int32_t command = 0; // 0
    std::int32_t filled_from_sheaf = 0; // 4: -1 when filled from a SHEAF
    std::int32_t job_id = 0; // 12
    std::string sheaf_path; // 532, 1024
    std::int32_t retry_count = 0; // 1560
    std::int32_t retry_interval = 0; // 1564
    std::string to; // 1568, 512
    std::string from; // 2080, 512
    std::string subject; // 2592, 512
    std::string message; // 3104, 1024
    std::string cover_form; // 4128, 1024
    std::string windows_cover; // 5152, 1024
    std::string phone_id; // 6176, 64
    std::string phone; // 6240, 64
    std::string alternate_phone; // 6304, 64
    std::string dial_number; // 6368, 64
    std::string device; // 6432, 512
    std::string paper_size; // 6944, 512
    std::int32_t orientation = 0; // 7456: 0 auto, 3 landscape, 4 portrait
    std::string user; // 7460, 512
    std::int32_t two_sided = 0; // 7972: 0 front, 2 both, 3 auto
    std::int32_t scale_mode = 0; // 7976: 0 none, 1 shrink, 2 resize, 3 stretch
    std::int32_t scale_rows = 0; // 7980
    std::int32_t scale_columns = 0; // 7984
    std::int32_t send_time = 0; // 7988
    std::int32_t date_read = 0; // 7992
    std::int32_t time_read = 0; // 7996
    std::int32_t requested_send_time = 0; // 8000
    std::int32_t save = 0; // 8008
    std::int32_t priority = 0; // 8020

    bool operator==(const FaxJobRecord&) const = default;
};

// The 8040 bytes; a text longer than its field leaves room for its end mark.
std::vector<std::uint8_t> encode_job_record(const FaxJobRecord& record);
// The record of exactly 8040 bytes, each text ended at its field's size; nullopt for a block
// of any other size.
std::optional<FaxJobRecord> decode_job_record(std::span<const std::uint8_t> block);

} // namespace fax
