// A synthetic typed letter page for the benchmarks: 300 dpi, inch margins, lines of
// word-like marks, written as a one-strip Group 4 TIFF. The seed picks the words.
#pragma once

#include <string>

void write_letter_page(const std::string& path, unsigned seed);
