// Inside the data-stream reader: what the dispatcher and the readers of each stream kind
// share. Not for use outside the reader.
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/stream/page_reader.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct KelForm;
struct FormType;

namespace stream_reader {

inline constexpr int record_line_limit = 50000;
inline constexpr int command_line_limit = 8192;
inline constexpr std::int32_t record_chunk_extra = 257;
inline constexpr long record_resync_bytes = 1024;

// A record reader's chunk: the record length and a little more.
std::int32_t record_chunk_size(std::int32_t record_length);
// No stream, or its end reached and the line buffer used up.
bool stream_at_end(const KelForm& form);
// Moves the current line buffer to the old-buffer queue (earlier pages may point into it).
void retire_line_buffer(KelForm& form);
// Makes text the line buffer's content (the record and positioned readers build a page's
// text themselves).
void use_text_as_buffer(KelForm& form, std::string_view text);
// The page before the slot's, whose job information a new page starts from.
const PageRecord* page_before(KelForm& form, PageSlot slot);
long bytes_left_in_stream(std::FILE* stream);
// One line of at most limit - 1 bytes, as fgets reads it; nullopt at the end of the stream.
std::optional<std::string> read_stream_line(std::FILE* stream, int limit);
// Removes one line feed, then one carriage return, from the end.
void strip_line_end(std::string& line);
// Form types in name order that a record reader of the letter tries.
std::vector<FormType*> candidates(KelForm& form, char letter);
// Cuts the whole line buffer into the slot's new page, reading nothing more from the stream.
PageRecord* cut_buffer_into_page(KelForm& form, PageSlot slot);
// Gives the slot's page the form type; on a match the page gets its start offset and its
// instances and outcome becomes 1.
ErrorWord match_page(
    KelForm& form, PageSlot slot, FormType& form_type, long start_offset, int& outcome);

// The readers: outcome 1 a page, 0 none (try again), 2 a page no form type took.
ErrorWord read_csv_record(KelForm& form, PageSlot slot, int& outcome);
ErrorWord read_delimited_record(KelForm& form, PageSlot slot, int& outcome);
ErrorWord read_fixed_record(KelForm& form, PageSlot slot, int& outcome);
ErrorWord read_positioned_page(KelForm& form, PageSlot slot, char letter, int& outcome);
ErrorWord read_embedded(KelForm& form, PageSlot slot, int& outcome);

void forget_pending_job_info();

} // namespace stream_reader
