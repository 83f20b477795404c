#include "base/format_args.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace {
template <class... Ts> struct overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates.
template <class... Ts> overloaded(Ts...) -> overloaded<Ts...>;

// value cut towards zero into Integer, held within its range: converting a double outside
// the range of an integer type is undefined, and a number from outside text can be anything.
template <class Integer> Integer saturating_cast(double value)
{
    using limits = std::numeric_limits<Integer>;
    if (std::isnan(value))
        return 0;
    // The bounds as doubles: the lower one is exact (0 or a power of two), the upper one is
    // max + 1 rounded, a power of two, so every double below it converts.
    const double lowest = static_cast<double>(limits::lowest());
    const double beyond = std::ldexp(1.0, limits::digits);
    if (value <= lowest)
        return limits::lowest();
    if (value >= beyond)
        return limits::max();
    return static_cast<Integer>(value);
}
} // namespace

std::int64_t FormatArg::integer() const
{
    if (auto v = std::get_if<std::int64_t>(&value_))
        return *v;
    if (auto v = std::get_if<double>(&value_))
        return saturating_cast<std::int64_t>(*v);
    if (auto v = std::get_if<std::uintptr_t>(&value_))
        return static_cast<std::int64_t>(*v);
    return 0;
}

double FormatArg::number() const
{
    if (auto v = std::get_if<double>(&value_))
        return *v;
    if (auto v = std::get_if<std::int64_t>(&value_))
        return static_cast<double>(*v);
    return 0;
}

const char* FormatArg::text_data() const
{
    auto v = std::get_if<Text>(&value_);
    return v ? v->data : nullptr;
}

std::string_view FormatArg::text() const
{
    auto v = std::get_if<Text>(&value_);
    return v && v->data ? std::string_view(v->data, v->size) : std::string_view();
}

FormatArg::Bytes FormatArg::bytes() const
{
    auto v = std::get_if<Bytes>(&value_);
    return v ? *v : Bytes();
}

int* FormatArg::count_target() const
{
    auto v = std::get_if<int*>(&value_);
    return v ? *v : nullptr;
}

void ScanTarget::clear() const
{
    std::visit(overloaded{[](std::string* t) { t->clear(); }, [](auto* t) { *t = {}; }}, target_);
}

void ScanTarget::set_integer(std::int64_t value) const
{
    std::visit(overloaded{[&](std::string* t) { *t = std::to_string(value); },
                          [&](auto* t) { *t = static_cast<std::remove_pointer_t<decltype(t)>>(value); }},
               target_);
}

void ScanTarget::set_number(double value) const
{
    std::visit(overloaded{[&](std::string* t) { *t = std::to_string(value); },
                          [&](float* t) { *t = static_cast<float>(value); },
                          [&](double* t) { *t = value; },
                          [&](auto* t) { *t = saturating_cast<std::remove_pointer_t<decltype(t)>>(value); }},
               target_);
}

void ScanTarget::set_text(std::string_view text) const
{
    std::visit(overloaded{[&](std::string* t) { t->assign(text); },
                          [&](char* t) { *t = text.empty() ? '\0' : text.front(); },
                          [](auto*) { }},
               target_);
}

void ScanTarget::set_char(char c) const
{
    std::visit(overloaded{[&](std::string* t) { t->assign(1, c); },
                          [&](auto* t) { *t = static_cast<std::remove_pointer_t<decltype(t)>>(c); }},
               target_);
}
