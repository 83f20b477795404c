// One page of a data stream as the page reader makes it: its lines (inside the form's line
// buffers), its first-line control record, the data-group instances and data sections found
// on it, its page variables and job information, and the form type that matched it. A form
// object holds three: the current page, the next one (read ahead) and the one after.
#pragma once

#include "api/forms/model/form_model.h"
#include "api/forms/model/record_map.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Page flags.
inline constexpr std::int32_t page_flag_new = 1; // its first KelDataGroupNext reports the page
inline constexpr std::int32_t page_flag_one_instance = 2; // the whole page is one instance
inline constexpr std::int32_t page_flag_new_document = 4;
inline constexpr std::int32_t page_flag_document_handled = 8;

struct PageRecord {
    PageRecord() = default;
    PageRecord(const PageRecord&) = delete;
    PageRecord& operator=(const PageRecord&) = delete;
    ~PageRecord();

    std::int32_t number = 0;
    std::int32_t flags = 0;
    long start_offset = 0;
    long image_command_offset = 0;
    // Each a NUL-terminated line inside one of the form's line buffers.
    std::vector<char*> lines;
    std::optional<std::string> line0;
    // Instances keyed "%10d \"%s\" %04d" (first line, base name, cell column): the data group
    // records themselves.
    RecordIndex<DataGroup> instances;
    // Sections keyed "%05d" by the line where they begin.
    RecordIndex<DataSection> sections;
    RecordMap<std::string> variables;
    RecordMap<std::string> job_info;
    FormType* form_type = nullptr;
    std::int32_t image_data_length = 0;
    long image_data_offset = 0;
    // A temporary file made from the inline image; removed with the record.
    std::string image_file;
};
