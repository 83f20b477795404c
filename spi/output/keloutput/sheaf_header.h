// The header of a sheaf job file: the job's settings after the verification line, in one
// fixed order, for the renderer (print jobs) and the fax sender (fax jobs). A job creates the
// file (KelTemp, "w+b"), calls KelSheafVerifyAdd, fills a SheafHeader, writes it, writes the
// page records with the page writer of its list, calls KelSheafVerifyAdd again and closes
// the file (close_sheaf_job).
//
//   SheafHeader header;
//   header.stream = stream;
//   header.sheaf_name = path;
//   header.format = "pcl5";
//   header.device = "north!laser";
//   if (ErrorWord error = WriteSheafHeader(header)) ...
#pragma once

#include "api/core/services/errors.h"

#include <cstdio>
#include <optional>
#include <string>

struct SheafHeader {
    std::FILE* stream = nullptr; // positioned after the verification line
    std::optional<std::string> sheaf_name;
    std::optional<std::string> send_time; // fax: "ASAP", "Optimal" or a time
    int cover_form = 0; // fax cover sheet form number
    int save = 0;
    int retry_count = 0;
    int retry_interval = 0;
    int priority = 0;
    int duplex = 0; // 0 no, 1 long edge, 2 short edge
    int orientation = 0; // 0 auto, 3 landscape, 4 portrait
    int paper_bin = 0; // 0 panel, 1 standard, 2..4 bin 1..3
    int paper_size = 0; // 0x10000 letter, 0x20000 legal, 0x400000 executive, 16 A4, 8192 B5
    int paper_source = 0; // 0 panel, 1..5 tray 1..5, 6 upper, 7 lower, 8 manual
    int scale_mode = 0; // 0 none, 1 shrink, 2 resize, 3 stretch
    int statement_duplex = 0;
    int statement_paper_source = 0;
    int statement_two_sided = 0; // 0 front, 1 binding, 2 both, 3 auto
    int flyer_duplex = 0;
    int flyer_paper_source = 0;
    int flyer_two_sided = 0;
    int tile_rows = 0;
    int tile_columns = 0;
    int two_sided = 0;
    int caption = 0; // 1: the pages carry captions
    std::optional<std::string> format; // "fine", "normal" (fax), "pcl5", "xerox" (print)
    std::optional<std::string> device;
    std::optional<std::string> device_type;
    std::optional<std::string> lp_options;
    std::optional<std::string> phone_id;
    std::optional<std::string> phone;
    std::optional<std::string> alternate_phone;
    std::optional<std::string> to;
    std::optional<std::string> from;
    std::optional<std::string> subject;
    std::optional<std::string> message; // the cover message file
    std::optional<std::string> free_line; // one record of the caller's, written as it stands
    std::optional<std::string> page_click_name;
    std::optional<std::string> page_click_value;
};

// Writes the header records. A fax job with cover texts gets its cover: "wincover:" with the
// cover page fetched from the host, else "cover:" with the cover form; error 272 "Form
// Number <n>" when the cover form has no FAXCOVER setup row, cannot be found, or its FORM
// row names no plain relative cover page (the records before the cover stay written). Error
// 3 naming the sheaf when a write fails.
ErrorWord WriteSheafHeader(const SheafHeader& header);

// The bind modes the last header gave the page writers: two-sided, statement and flyer.
struct SheafBindModes {
    int two_sided = 0;
    int statement_two_sided = 0;
    int flyer_two_sided = 0;
};
const SheafBindModes& sheaf_bind_modes();

// True for a FORM row value that names a cover page: not empty, no drive, not absolute, no
// ".." part ('\' and '/' both separate).
bool is_plain_cover_name(std::string_view value);

void sheaf_header_reset();
