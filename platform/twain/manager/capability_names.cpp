/*
 * Translates capability, container and item type codes to text and back through constant tables. A
 * code missing from its table is written in decimal, and a text missing from it gives nullopt,
 * except that capabilities may also be given as numbers.
 */
#include "platform/twain/manager/capability_names.h"

#include <array>
#include <charconv>
#include <utility>

namespace twain {

namespace {

struct Named {
    TW_UINT16 value;
    std::string_view name;
};

constexpr Named capabilities[] = {
    {CAP_XFERCOUNT, "CAP_XFERCOUNT"},
    {ICAP_COMPRESSION, "ICAP_COMPRESSION"},
    {ICAP_PIXELTYPE, "ICAP_PIXELTYPE"},
    {ICAP_UNITS, "ICAP_UNITS"},
    {ICAP_XFERMECH, "ICAP_XFERMECH"},
    {CAP_FEEDERENABLED, "CAP_FEEDERENABLED"},
    {CAP_FEEDERLOADED, "CAP_FEEDERLOADED"},
    {CAP_SUPPORTEDCAPS, "CAP_SUPPORTEDCAPS"},
    {CAP_AUTOFEED, "CAP_AUTOFEED"},
    {CAP_DUPLEX, "CAP_DUPLEX"},
    {CAP_DUPLEXENABLED, "CAP_DUPLEXENABLED"},
    {ICAP_AUTOBRIGHT, "ICAP_AUTOBRIGHT"},
    {ICAP_BRIGHTNESS, "ICAP_BRIGHTNESS"},
    {ICAP_CONTRAST, "ICAP_CONTRAST"},
    {ICAP_HALFTONES, "ICAP_HALFTONES"},
    {ICAP_HIGHLIGHT, "ICAP_HIGHLIGHT"},
    {ICAP_ORIENTATION, "ICAP_ORIENTATION"},
    {ICAP_XRESOLUTION, "ICAP_XRESOLUTION"},
    {ICAP_YRESOLUTION, "ICAP_YRESOLUTION"},
    {ICAP_THRESHOLD, "ICAP_THRESHOLD"},
    {ICAP_XSCALING, "ICAP_XSCALING"},
    {ICAP_YSCALING, "ICAP_YSCALING"},
    {ICAP_BITDEPTH, "ICAP_BITDEPTH"},
    {ICAP_BARCODEDETECTIONENABLED, "ICAP_BARCODEDETECTIONENABLED"},
    {ICAP_AUTOMATICBORDERDETECTION, "ICAP_AUTOMATICBORDERDETECTION"},
    {ICAP_AUTOMATICDESKEW, "ICAP_AUTOMATICDESKEW"},
    {ICAP_AUTOMATICROTATE, "ICAP_AUTOMATICROTATE"},
};

constexpr Named containers[] = {
    {TWON_ONEVALUE, "onevalue"},
    {TWON_ENUMERATION, "enum"},
    {TWON_RANGE, "range"},
    {TWON_ARRAY, "array"},
};

// The position is the type's code: item_type_name indexes with it and item_type_from_name returns
// it, so an entry inserted in the middle would shift the meaning of those after it.
constexpr std::array<std::string_view, 13> item_types {"INT8", "INT16", "INT32", "UINT8",
    "UINT16", "UINT32", "BOOL", "FIX32", "FRAME", "STR32", "STR64", "STR128", "STR255"};

// Reads the whole text as a 16-bit number; 0x1002 and 4098 give the same value.
std::optional<TW_UINT16> number(std::string_view text)
{
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it cannot use, so comparing end refuses 12a; the
    // range check refuses 65536 instead of letting the cast wrap it to 0.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > 0xffff)
        return std::nullopt;
    return static_cast<TW_UINT16>(value);
}

} // namespace

std::string capability_name(TW_UINT16 cap)
{
    for (const Named& named : capabilities)
        if (named.value == cap)
            return std::string(named.name);
    // capability_from_name reads this decimal form back, so a nameless capability survives the
    // round trip.
    return std::to_string(cap);
}

std::optional<TW_UINT16> capability_from_name(std::string_view text)
{
    for (const Named& named : capabilities)
        if (named.name == text)
            return named.value;
    return number(text);
}

std::string container_name(TW_UINT16 con_type)
{
    for (const Named& named : containers)
        if (named.value == con_type)
            return std::string(named.name);
    return std::to_string(con_type);
}

std::optional<TW_UINT16> container_from_name(std::string_view text)
{
    for (const Named& named : containers)
        if (named.name == text)
            return named.value;
    // No number is tried here, so the decimal form container_name gives for an unlisted type does
    // not read back.
    return std::nullopt;
}

std::string item_type_name(TW_UINT16 item_type)
{
    // The bound check keeps codes from 13 up off the table; they come out as digits.
    return item_type < item_types.size() ? std::string(item_types[item_type]) : std::to_string(item_type);
}

std::optional<TW_UINT16> item_type_from_name(std::string_view text)
{
    for (std::size_t i = 0; i < item_types.size(); ++i)
        if (item_types[i] == text)
            return static_cast<TW_UINT16>(i);
    return std::nullopt;
}

} // namespace twain
