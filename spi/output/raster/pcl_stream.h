// The PCL byte stream of the raster output formats: every byte that reaches the emulated
// printer goes through a push parser fed one byte at a time. Escape sequences run their
// command's handler (combined escapes such as ESC*p300x600Y run one command per value),
// data rows collect their bytes across calls, HP-GL/2 and PJL lines are skipped, and
// printable bytes with CR, LF and FF go on to the text step.
//
//   for (char c : pcl) pcl_print_char(static_cast<unsigned char>(c));
#pragma once

// One byte of a PCL stream (in PCL5 output: one text byte, for the printer has the stream).
void pcl_print_char(int byte);
// The text step: CR, LF, FF and printable characters at the cursor.
void pcl_print_text_char(int byte);
// Back to plain text, dropping a partly read escape (a job start, tests).
void pcl_stream_reset();
