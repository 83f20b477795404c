// The system's own formatted output and input. zun_sprintf speaks a small printf-like
// language of its own: integers are 32-bit words, there is no floating-point output, a
// callback may translate every text argument, and two conversions print network addresses.
// zun_sscanf reads field by field and resynchronises on the literal text of its format.
// Formats may come from outside (message files, settings, server texts): a conversion only
// ever uses an argument of a fitting kind and never one past the last (base/format_args.h).
//
//   std::string out;
//   zun_sprintf(nullptr, out, "%5d|%-4s|%#x", 42, "ab", 255);   // "   42|ab  |0xff", 15
//   int n = 0;
//   std::string a, b;
//   zun_sscanf("ab:xyz:7", "%s:%3s:%d", &a, &b, &n);               // 3
#pragma once

#include "base/format_args.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Turns the text of a "%s" argument into the text printed; nullopt prints "<NULL>".
using FormatTextCallback = std::function<std::optional<std::string>(std::string_view text)>;

// Formats into out (replacing what it held) and returns the number of characters written.
//
// Flags '-' '+' ' ' '#' '0'; a width and a '.' precision of digits or '*' (taken from the
// arguments; a negative width left-aligns, a negative precision counts as 0); one size letter
// 'h', 'l' or 'L' is accepted and changes nothing, every integer being a 32-bit word.
// d i u o x X: integers, precision the least number of digits, '#' puts "0" before octal and
// "0x" before hexadecimal. c: one character. s: the text ("<NULL>" for a null text; the
// callback's answer when a callback is given), at most precision characters. p: hexadecimal,
// 8 zero-padded digits without a width. n: stores the count so far into an int* argument.
// a/A: four bytes as a dotted IPv4 address; la/lA: six bytes as a hardware address in
// lower/upper-case hexadecimal. %%: '%'. Any other letter prints '%' and the letter and takes
// no argument (there is no %f).
//
// A missing argument, or one of a kind the conversion cannot use (a number for %s, a text
// for %d, fewer bytes than an address has, anything but an int* for %n), prints nothing.
// Widths and precisions are held at 4096. A null format writes nothing.
int zun_vsprintf(
    const FormatTextCallback& callback, std::string& out, const char* format, FormatArgs args);

template <class... Args>
int zun_sprintf(
    const FormatTextCallback& callback, std::string& out, const char* format, const Args&... args)
{
    const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
    return zun_vsprintf(callback, out, format, FormatArgs(packed, sizeof...(Args)));
}

// Field-by-field scanner. Literal format characters must equal the input's one for one. A
// conversion runs from '%' to the first of d f u s c D T; a '*' inside suppresses it; a width
// and the size letters 'h' (16 bits) and 'l' (32-bit integer, double) may stand between.
// Every conversion that is not suppressed counts, clears its target and reads at the current
// input position: d u f c as sscanf reads them; s a word, or, when the format character after
// the 's' is neither the end, a blank nor '%', everything up to that character ("%s:" stops at
// ':'); D and T leave their target cleared. After each conversion the input moves on to the
// first character equal to the format character that follows the conversion (to the end of
// the input when the format ends). The scan stops at the first difference or at the end of
// the input or the format. Returns the number of conversions reached that are not
// suppressed (a conversion without a target left counts but stores nothing); 0 for a null
// input or format.
int zun_sscanf(const char* input, const char* format, ScanTargets targets);

template <class... Targets>
int zun_sscanf(const char* input, const char* format, Targets*... targets)
{
    if constexpr (sizeof...(Targets) == 0) {
        return zun_sscanf(input, format, ScanTargets());
    } else {
        const ScanTarget packed[] = {ScanTarget(targets)...};
        return zun_sscanf(input, format, ScanTargets(packed));
    }
}
