/*
 * Converts a FaxJobRecord to and from its fixed block by walking two tables that pair a block
 * offset with a member. Both directions use the same rows, so a field added to a table is written
 * and read alike. Bytes that no row covers are zero after encoding and are ignored by decoding.
 */
#include "platform/fax/job_record.h"

#include <algorithm>
#include <cstring>

namespace fax {

namespace {

// One text's place in the block; size counts the end mark, so the text itself has at most size - 1
// bytes when encoded.
struct TextField {
    std::size_t offset;
    std::size_t size;
    std::string FaxJobRecord::*member;
};

struct NumberField {
    std::size_t offset;
    std::int32_t FaxJobRecord::*member;
};

// The loops do not check offsets, so each row must end within job_record_size and must not overlap
// another; the last one here ends at 8024.
constexpr NumberField numbers[] = {
    {0, &FaxJobRecord::command},
    {4, &FaxJobRecord::filled_from_sheaf},
    {12, &FaxJobRecord::job_id},
    {1560, &FaxJobRecord::retry_count},
    {1564, &FaxJobRecord::retry_interval},
    {7456, &FaxJobRecord::orientation},
    {7972, &FaxJobRecord::two_sided},
    {7976, &FaxJobRecord::scale_mode},
    {7980, &FaxJobRecord::scale_rows},
    {7984, &FaxJobRecord::scale_columns},
    {7988, &FaxJobRecord::send_time},
    {7992, &FaxJobRecord::date_read},
    {7996, &FaxJobRecord::time_read},
    {8000, &FaxJobRecord::requested_send_time},
    {8008, &FaxJobRecord::save},
    {8020, &FaxJobRecord::priority},
};

const TextField texts[] = {
    {532, 1024, &FaxJobRecord::sheaf_path},
    {1568, 512, &FaxJobRecord::to},
    {2080, 512, &FaxJobRecord::from},
    {2592, 512, &FaxJobRecord::subject},
    {3104, 1024, &FaxJobRecord::message},
    {4128, 1024, &FaxJobRecord::cover_form},
    {5152, 1024, &FaxJobRecord::windows_cover},
    {6176, 64, &FaxJobRecord::phone_id},
    {6240, 64, &FaxJobRecord::phone},
    {6304, 64, &FaxJobRecord::alternate_phone},
    {6368, 64, &FaxJobRecord::dial_number},
    {6432, 512, &FaxJobRecord::device},
    {6944, 512, &FaxJobRecord::paper_size},
    {7460, 512, &FaxJobRecord::user},
};

} // namespace

std::vector<std::uint8_t> encode_job_record(const FaxJobRecord& record)
{
    std::vector<std::uint8_t> block(job_record_size, 0);
    for (const NumberField& field : numbers) {
        // Going through an unsigned value makes the shifts independent of the sign and of the
        // host's byte order: 14 becomes 0E 00 00 00 and -1 becomes FF FF FF FF.
        const auto value = static_cast<std::uint32_t>(record.*field.member);
        for (std::size_t i = 0; i < 4; ++i)
            block[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    for (const TextField& field : texts) {
        const std::string& text = record.*field.member;
        // The block starts as zeros, so leaving the last byte alone ends the text. A phone of 70
        // bytes keeps its first 63.
        const std::size_t size = std::min(text.size(), field.size - 1);
        std::memcpy(block.data() + field.offset, text.data(), size);
    }
    return block;
}

std::optional<FaxJobRecord> decode_job_record(std::span<const std::uint8_t> block)
{
    if (block.size() != job_record_size)
        return std::nullopt;
    FaxJobRecord record;
    for (const NumberField& field : numbers) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(block[field.offset + i]) << (8 * i);
        record.*field.member = static_cast<std::int32_t>(value);
    }
    for (const TextField& field : texts) {
        const auto* begin = reinterpret_cast<const char*>(block.data() + field.offset);
        // The search stops at the field's end, so a text without an end mark takes the full field
        // and does not run into the next one.
        const auto* end = std::find(begin, begin + field.size, '\0');
        record.*field.member = std::string(begin, end);
    }
    return record;
}

} // namespace fax
