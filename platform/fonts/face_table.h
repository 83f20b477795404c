// The faces of the platform that this system draws with its own fonts: Courier faces with
// Liberation Mono, Helvetica, Arial and the dialog faces with Liberation Sans, Times faces
// with Liberation Serif. One table for the glyphs of raster output and the drawing layer.
//
//   face_family("Courier New")   // "Liberation Mono"
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace fonts {

struct FaceAlias {
    std::string_view face;
    std::string_view family;
};

// Every alias of the table.
std::span<const FaceAlias> face_aliases();
// The family a face name stands for (case-insensitive); nullopt for faces not in the table.
std::optional<std::string_view> face_family(std::string_view face);
// Face names compare without regard to ASCII case.
bool same_face_name(std::string_view a, std::string_view b);
// The name of the system's own E-13B face.
inline constexpr std::string_view micr_face = "GnuMICR";

} // namespace fonts
