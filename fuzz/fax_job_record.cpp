// The 8040-byte fax job record over any bytes: only a block of exactly 8040 bytes decodes,
// and a decoded record encodes to a block that decodes to the same record again.
#include "platform/fax/job_record.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto record = fax::decode_job_record(std::span(data, size));
    if (record.has_value() != (size == fax::job_record_size))
        std::abort();
    if (!record)
        return 0;
    const auto block = fax::encode_job_record(*record);
    const auto again = fax::decode_job_record(block);
    if (!again || block.size() != fax::job_record_size || fax::encode_job_record(*again) != block)
        std::abort();
    if (again->command != record->command || again->job_id != record->job_id || again->priority != record->priority)
        std::abort();
    return 0;
}
