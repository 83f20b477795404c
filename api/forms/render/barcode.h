// Barcodes of the form language: turns a symbology name, its data and geometry into bars on
// a grid of 300 dots per inch and hands each bar, as a filled "box" command, to the
// bar-drawing function. Ten symbologies are table-driven (Code 128, Interleaved 2 of 5,
// Code 39, Codabar, UPC-A and EAN-13 with their variants); POSTNET, POSTNET Condensed and
// the Intelligent Mail barcode are coded apart. No human-readable text is drawn here.
//
//   const std::vector<std::string> words {"barcode", "UPC-A Checkdigit", "01234554321"};
//   _barcode(&page, 2.0, 1.0, words, draw_bar);     // 2 inches down, 1 across
#pragma once

#include "api/forms/definition/form_command.h"

#include <functional>
#include <span>
#include <string>

// Called once per bar with the caller's context, the bar's top and left edge in thousandths
// of an inch and the command that draws it: six words, "box", two empty words for the
// position, the bar height and width as inch texts, and "s100" (solid fill). The command's
// texts live for the call only. The result is not used.
using BarDrawCallback = std::function<int(void* context, int top, int left, const CFD& box)>;

// Draws the barcode of the command words (word 0 the command name, word 1 the symbology,
// then the symbology's own words; a word past the end counts as null) at y inches down and
// x inches across through the current bar-drawing function. Always returns 0: data that
// cannot be encoded draws nothing.
int barcode(void* context, double y, double x, std::span<const std::string> words);

// Installs draw as the bar-drawing function for this and every later call, then draws as
// barcode does.
int _barcode(
    void* context, double y, double x, std::span<const std::string> words, BarDrawCallback draw);

// The function bars go to while no _barcode call has installed one: the renderer registers
// its place step here.
void barcode_set_default_draw(BarDrawCallback draw);

// Forgets the installed and the default bar-drawing functions.
void barcode_reset();
