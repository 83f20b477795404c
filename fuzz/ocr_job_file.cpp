// The background OCR job file reader over arbitrary bytes: fewer than 1288 bytes give no job;
// otherwise the job read writes back to bytes that read as the same job, and its paths hold
// at most 255 characters.
#include "spi/ocr/job/ocr_job_file.h"

#include <cstdint>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<OcrJobFile> job = read_ocr_job_file(std::span(data, size));
    if (job.has_value() != (size >= ocr_job_file_size))
        __builtin_trap();
    if (!job)
        return 0;
    if (job->template_path.size() > ocr_job_path_limit || job->training_path.size() > ocr_job_path_limit)
        __builtin_trap();
    const auto bytes = ocr_job_file_bytes(*job);
    if (read_ocr_job_file(bytes) != job)
        __builtin_trap();
    return 0;
}
