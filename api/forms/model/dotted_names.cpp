/*
 * Splits names at the last dot; both results are views into the argument, whose text must outlive
 * them.
 */
#include "api/forms/model/dotted_names.h"

std::string_view dotted_base_name(std::string_view name)
{
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

std::string_view dotted_last_name(std::string_view name)
{
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}
