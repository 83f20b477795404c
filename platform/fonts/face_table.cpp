/*
 * Maps face names of the platform to the Liberation families through one constant table, searched
 * from the top without regard to ASCII case. The views returned point to string literals, so they
 * stay valid for the whole program.
 */
#include "platform/fonts/face_table.h"

#include <array>

namespace fonts {

namespace {

constexpr std::string_view mono_family = "Liberation Mono";
constexpr std::string_view sans_family = "Liberation Sans";
constexpr std::string_view serif_family = "Liberation Serif";

// The count must equal the number of rows: a larger one would add empty entries, and those match
// an empty face name.
constexpr std::array<FaceAlias, 17> aliases {{
    {"Courier", mono_family},
    {"Courier New", mono_family},
    {"Fixedsys", mono_family},
    {"Terminal", mono_family},
    {"Lucida Console", mono_family},
    {"Helvetica", sans_family},
    {"Arial", sans_family},
    {"Univers", sans_family},
    {"MS Sans Serif", sans_family},
    {"MS Shell Dlg", sans_family},
    {"MS Shell Dlg 2", sans_family},
    {"System", sans_family},
    {"Tahoma", sans_family},
    {"Times", serif_family},
    {"Times New Roman", serif_family},
    {"Tms Rmn", serif_family},
    {"MS Serif", serif_family},
}};

} // namespace

bool same_face_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Just A to Z change, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend
        // on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::span<const FaceAlias> face_aliases() { return aliases; }

std::optional<std::string_view> face_family(std::string_view face)
{
    for (const FaceAlias& alias : aliases)
        if (same_face_name(alias.face, face))
            return alias.family;
    return std::nullopt;
}

} // namespace fonts
