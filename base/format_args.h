// Typed arguments for the system's own formatters (zun_sprintf, s_prompterr) and typed
// targets for its scanner (zun_sscanf). Their formats can come from outside (message
// files, settings, server texts), so a conversion only ever reads an argument of a kind
// that fits it and never reads past the last argument; a missing or unfitting argument
// formats as nothing rather than as whatever memory happens to follow.
//
//   zun_sprintf(nullptr, out, "%5d|%-4s", 42, "ab");
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

class FormatArg {
public:
    struct Missing { };
    // Text, or no text at all (a null pointer), which formats as "<NULL>".
    struct Text {
        const char* data;
        std::size_t size;
    };
    // Bytes an address conversion reads (4 for an IPv4 address, 6 for a hardware address).
    // A byte array is passed as FormatArg::Bytes(array); passed bare it would be a pointer.
    using Bytes = std::span<const unsigned char>;

    FormatArg() = default;
    FormatArg(int value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(long value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(long long value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(unsigned value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(unsigned long value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(unsigned long long value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(short value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(unsigned short value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(char value) : value_(static_cast<std::int64_t>(value)) { }
    FormatArg(double value) : value_(value) { }
    FormatArg(const char* text) : value_(Text{text, text ? std::char_traits<char>::length(text) : 0}) { }
    FormatArg(const std::string& text) : value_(Text{text.data(), text.size()}) { }
    FormatArg(std::string_view text) : value_(Text{text.data(), text.size()}) { }
    FormatArg(Bytes bytes) : value_(bytes) { }
    // The target of a "%n" conversion: only an argument given as int* receives the count.
    FormatArg(int* count) : value_(count) { }
    FormatArg(const void* pointer) : value_(reinterpret_cast<std::uintptr_t>(pointer)) { }

    bool missing() const { return std::holds_alternative<Missing>(value_); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(value_); }
    bool is_double() const { return std::holds_alternative<double>(value_); }
    bool is_text() const { return std::holds_alternative<Text>(value_); }
    bool is_address() const { return std::holds_alternative<std::uintptr_t>(value_); }
    // Whether integer() has a number to give: an integer, a double or an address.
    bool is_numeric() const { return is_integer() || is_double() || is_address(); }

    // The argument as an integer (a double is cut towards zero and held within the 64-bit
    // range, NaN giving 0; a pointer is its address); 0 when it is neither.
    std::int64_t integer() const;
    // The argument as a double; 0 when it is not a number.
    double number() const;
    // The text; a null pointer when the argument is not text or is a null text.
    const char* text_data() const;
    std::string_view text() const;
    Bytes bytes() const;
    int* count_target() const;

private:
    std::variant<Missing, std::int64_t, double, Text, Bytes, int*, std::uintptr_t> value_;
};

using FormatArgs = std::span<const FormatArg>;

// A target of zun_sscanf. A conversion stores into the target converted to the target's
// kind (an integer conversion into a float target stores the number), so no conversion
// ever writes more bytes than its target holds. A number stored into an integer target is
// cut towards zero and held within the target's range (NaN stores 0).
class ScanTarget {
public:
    ScanTarget(char* c) : target_(c) { }
    ScanTarget(short* value) : target_(value) { }
    ScanTarget(unsigned short* value) : target_(value) { }
    ScanTarget(int* value) : target_(value) { }
    ScanTarget(unsigned* value) : target_(value) { }
    ScanTarget(long* value) : target_(value) { }
    ScanTarget(float* value) : target_(value) { }
    ScanTarget(double* value) : target_(value) { }
    ScanTarget(std::string* text) : target_(text) { }

    void clear() const;
    void set_integer(std::int64_t value) const;
    void set_number(double value) const;
    void set_text(std::string_view text) const;
    void set_char(char c) const;

private:
    std::variant<char*, short*, unsigned short*, int*, unsigned*, long*, float*, double*,
                 std::string*> target_;
};

using ScanTargets = std::span<const ScanTarget>;
