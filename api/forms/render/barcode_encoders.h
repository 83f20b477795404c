// The encoders behind barcode(), by symbology, over plain inputs. Each draws through a
// BarPen; the symbol-level steps (Code 128 symbol values, the POSTNET delivery point, the
// Intelligent Mail bar states, the element string of a table-driven symbology) are exposed
// for the tests and for callers that need the code without the drawing.
#pragma once

#include "api/forms/render/barcode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct BarcodeSymbology;

// Whole dots of 1/300 inch of a length in inches: the integer part of v * 300 + 0.1
// (held to +-10^12 dots; not-a-number counts as 0).
long long barcode_dots(double inches);
// Thousandths of an inch of a position in dots: dots * 1000 / 300 + 1, truncated.
int barcode_thou(long long dots);

// The drawing position of one barcode and where its bars go.
struct BarPen {
    long long baseline = 0; // dots; the long bars end on it
    long long x = 0; // dots; advances left to right
    void* context = nullptr;
    const BarDrawCallback* draw = nullptr;

    // Hands one bar to the bar-drawing function; top and left in dots.
    void bar(
        long long top, long long left, const std::string& height, const std::string& width) const;
};

// A length as printf's "%<width>.<precision>f" writes it ("%6.3lf" is width 6, precision 3),
// whatever its magnitude.
std::string format_inches(double value, int width, int precision);

// Table-driven symbologies. geometry: up to four numbers (narrow, wide, height, height2).
void draw_table_symbology(
    BarPen& pen, const BarcodeSymbology& row, std::string_view data, const std::string* geometry);
// The characters the table-driven path walks: start, body, check digit and stop; nullopt
// when it would exceed 255 characters.
struct TableBarcodePlan {
    std::string elements;
    std::string parity; // EAN-13 parity letters of the left-hand digits, or empty
};
std::optional<TableBarcodePlan> plan_table_symbology(
    const BarcodeSymbology& row, std::string_view data);
// Reads "%lf %lf %lf %lf" into the four lengths of row; missing numbers keep their values.
void apply_barcode_geometry(BarcodeSymbology& row, const std::string* geometry);

// Code 128: START, data symbols with their set changes, checksum and STOP; nullopt for
// empty data, data over 511 characters or characters above code 127.
std::optional<std::vector<int>> code128_symbols(std::string_view data);
void draw_code128(
    BarPen& pen, std::string_view symbology, std::string_view data, const std::string* geometry);

// POSTNET: the two delivery point digits derived from an address line.
std::string postnet_delivery_point(std::string_view address_line);
// The digits drawn (data digits, delivery point, check digit); empty when nothing is drawn.
std::string postnet_digits(std::string_view data, const std::string* delivery_point);
void draw_postnet(
    BarPen& pen, std::string_view data, const std::string* delivery_point, bool condensed);

// Intelligent Mail: the 65 bar states from the left ('F' full, 'A' ascender, 'D' descender,
// 'T' tracker) of a 20-digit tracking code and a routing code of 0, 5, 9 or 11 digits;
// nullopt when either is not of that form.
std::optional<std::string> intelligent_mail_bars(
    std::string_view tracking, std::string_view routing);
// The tracking and routing codes from the words barcode identifier, service type, mailer
// identifier, serial number, ZIP code and delivery point (null words count as empty);
// nullopt when the fields do not make valid codes.
struct IntelligentMailCodes {
    std::string tracking;
    std::string routing;
};
std::optional<IntelligentMailCodes> intelligent_mail_codes(
    std::span<const std::string* const, 6> words);
void draw_intelligent_mail(BarPen& pen, std::span<const std::string* const, 6> words);
