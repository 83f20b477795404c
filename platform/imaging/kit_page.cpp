/*
 * Turns resolutions into packed 16-bit fractions and looks up page tags and attributes. Lookups
 * answer nullopt for a missing number, so a stored 0 stays distinct from no value. Plain
 * attributes and ratios sit in separate maps, so one number can have an entry in each.
 */
#include "platform/imaging/kit_page.h"

#include <cmath>

namespace imaging {

std::uint32_t resolution_word_of(double dots_per_inch)
{
    // Written as a negation so that NaN is caught as well.
    if (!(dots_per_inch > 0) || !std::isfinite(dots_per_inch))
        return 0;
    if (dots_per_inch >= 65535)
        return resolution_word(65535, 1);
    const double whole = std::round(dots_per_inch);
    if (std::fabs(whole - dots_per_inch) < 1e-6)
        return resolution_word(static_cast<std::uint16_t>(whole), 1);
    // The continued fraction of the value, as far as both terms fit.
    std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = dots_per_inch;
    for (int step = 0; step < 20; ++step) {
        // For 72.5 the first step gives 72/1 and a rest of 2, the second 145/2 with nothing left
        // over, which ends the loop.
        const double a = std::floor(rest);
        const std::uint64_t p2 = static_cast<std::uint64_t>(a) * p1 + p0;
        const std::uint64_t q2 = static_cast<std::uint64_t>(a) * q1 + q0;
        if (p2 > 65535 || q2 > 65535)
            break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        if (rest - a < 1e-9)
            break;
        rest = 1.0 / (rest - a);
    }
    // Values too small for a 16-bit denominator end with a zero numerator and fall back to the
    // rounded value over 1.
    if (q1 == 0 || p1 == 0)
        return resolution_word(static_cast<std::uint16_t>(whole), 1);
    return resolution_word(static_cast<std::uint16_t>(p1), static_cast<std::uint16_t>(q1));
}

std::optional<std::int32_t> AttributeList::get(int number) const
{
    const auto it = values_.find(number);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::optional<KitRatio> AttributeList::ratio(int number) const
{
    const auto it = ratios_.find(number);
    if (it == ratios_.end())
        return std::nullopt;
    return it->second;
}

std::unique_ptr<AttributeList> kit_attributes_create()
{
    return std::make_unique<AttributeList>();
}

std::unique_ptr<KitPage> kit_page_create()
{
    return std::make_unique<KitPage>();
}

std::optional<std::uint32_t> kit_page_tag(const KitPage& page, int tag)
{
    const auto it = page.tags.find(tag);
    if (it == page.tags.end())
        return std::nullopt;
    return it->second;
}

} // namespace imaging
