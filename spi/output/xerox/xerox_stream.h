// The record stream of a Xerox printer driven by Dynamic Job Descriptor Entries: a 4-byte
// header, then framed records (length, bytes, length again). DJDE records carry job and page
// settings, blank records separate them, binary block records carry files sent to the
// printer's disk. The rendering tools write it for the "xerox" output format and for plain
// file transfer (quire_print -b, -t, -n).
//
//   XeroxStream* stream = barr_open("-", 256);          // standard output, 2-byte lengths
//   barr_start_jdl(stream, "META", "DFLT", 1);
//   barr_file_text("report.txt", "report.txt", 0, 1, 1, stream);
//   barr_close(stream);
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct XeroxStream {
    std::FILE* file = nullptr;
    bool wide = true; // record width 255 or more: two-byte lengths
    bool owned = false; // a file of its own, closed by barr_close
};

// Character translation of DJDE texts and text lines: ASCII as code page 037 with the
// printer's own places for "[", "]", "^", "`" and "~"; most bytes above 0x7F become 0.
unsigned char xerox_ebcdic(unsigned char ascii);
std::string xerox_ebcdic_text(std::string_view ascii);

// Three characters of a file name as one DEC RADIX-50 word (blanks pad a shorter text).
std::uint16_t radix50_word(std::string_view three);

// Record builders: pieces appended to a record being built.
void barr_mark(std::string& record); // record start and end mark
void barr_first_position(std::string& record, int value);
void barr_second_position(std::string& record, int value);
void barr_run(std::string& record, int count, int length);
void barr_font(std::string& record, int index);
// 0x01, "*D*J*D*E* " in EBCDIC, then the text in EBCDIC or as it stands.
std::string barr_djde_record(std::string_view text, bool ebcdic);

// The stream on the destination's output (name null), standard output ("-") or a new file;
// null when there is none. The header is written at once.
XeroxStream* barr_open(const char* name, int record_width);
// Ends the job with the default JDL and closes a file of its own. Returns 0.
int barr_close(XeroxStream* stream);
void barr_start_jdl(XeroxStream* stream, std::string_view jdl, std::string_view jde, int ebcdic);
void barr_blank_record(XeroxStream* stream);
// One framed record; without a stream the record waits in the deferred list. 0 or -1.
int barr_write(XeroxStream* stream, const void* bytes, std::size_t count);
void barr_write_text(XeroxStream* stream, std::string_view text);
// The form's own DJDE text, followed by ",;". 1, or 0 without a stream or a text.
int barr_djde_text(XeroxStream* stream, const char* text);
// 0x01, up to 128 data bytes padded with zeros, 0x5C.
void barr_binary_record(const void* block, std::size_t length, XeroxStream* stream);

// A file sent to the printer's disk under the printer-side name (upper-cased, split at the
// first '.'). label_kind: non-zero 'D', else 'P'. 0, or -1 when the file cannot be read.
int barr_file_binary(const char* source, std::string_view printer_name, int label_kind, int ebcdic,
    XeroxStream* stream);
int barr_file_text(const char* source, std::string_view printer_name, int label_kind, int ebcdic,
    int number_lines, XeroxStream* stream);

// Records written while no stream was open, waiting for the page end.
const std::vector<std::string>& barr_deferred_records();
// The deferred records, handed over in order; the list is left empty.
std::vector<std::string> barr_take_deferred_records();

// Forgets the deferred records, the feed name and the page half's state; closes the streams
// still open (tests).
void xerox_stream_reset();
