// The job files of the background OCR queue: one file of exactly 1288 bytes per job in the
// product's ocr folder, written by whoever queues a page and read by the queue listing and
// the OCR worker. All integers are little-endian; the cabinet and page records are kept in
// their stored layouts (654 and 60 bytes, padding zero).
//
//   offset  size  field
//        0   654  cab_t of the job's cabinet
//      656    60  image_t of the page
//      716     4  KelDate of the job        720  4  KelTime of the job
//      724   256  template file path, NUL-terminated
//      980     2  template page number
//      982   256  training session file path, NUL-terminated
//     1240     4  1
//     1244    40  the OCR set-up block
//     1284     1  the page-list OCR's mode flags
//
//   std::array<std::uint8_t, ocr_job_file_size> bytes = ocr_job_file_bytes(job);
//   std::optional<OcrJobFile> back = read_ocr_job_file(bytes);
#pragma once

#include "api/core/wire/static_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr std::size_t ocr_job_file_size = 1288;
// The longest template or training session path a job file holds.
inline constexpr std::size_t ocr_job_path_limit = 255;

struct OcrJobFile {
    cab_t cabinet;
    image_t page;
    std::int32_t date = 0;
    std::int32_t time = 0;
    std::string template_path; // empty: the whole page
    std::int16_t template_page = 0;
    std::string training_path;
    std::int32_t marker = 1;
    std::array<std::uint8_t, 40> setup {};
    char mode = 0;
    bool operator==(const OcrJobFile&) const = default;
};

// The file's bytes; paths are cut to 255 characters.
std::array<std::uint8_t, ocr_job_file_size> ocr_job_file_bytes(const OcrJobFile& job);

// The job of the first 1288 bytes; nullopt when fewer are given. A text without its
// terminator ends at its field's last byte but one.
std::optional<OcrJobFile> read_ocr_job_file(std::span<const std::uint8_t> bytes);
