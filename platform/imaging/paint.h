// Painting kit pages into device contexts. The view attributes say how: scale ratios (4096,
// 4097: displayed pixels to image pixels, after the turn), orientation (274), origin (286,
// 287: the picture's pixel that lands on the destination's top-left corner), grey scale
// (4098 = 4), emphasis (4128 = 64 horizontal, 4129 = 1 vertical), invert (1507),
// brightness (1282) and contrast (1281), each 1..255 with 128 neutral; a lower brightness
// brightens. Missing attributes mean 1:1, upright, no options.
//
// On a bilevel page a reduction that merges columns (rows) keeps black where any merged
// pixel is black when horizontal (vertical) emphasis is on, else takes one of them; with
// grey scale it averages them to grey. Grey and colour pages are averaged.
//
// A display paint (flags with the low three bits set) keeps the scaled picture with the
// page, so that the next paint of the same view is a copy; a palette word's bit 0x20
// (options changed) or 0x40 (realise again) in the flags makes it anew.
//
//   imaging::kit_paint(dc, *page, view.get(), client, &update, palette | 7, 0);
#pragma once

#include "platform/imaging/kit_page.h"
#include "platform/win/gdi/gdi.h"

namespace imaging {

inline constexpr std::uint32_t paint_display = 7;
inline constexpr std::uint32_t palette_options_changed = 0x20;
inline constexpr std::uint32_t palette_realise = 0x40;

// rop 0 is the kit's default (a copy). The update rectangle (null: all) limits the paint.
KitStatus kit_paint(win::HDC dc, KitPage& page, const AttributeList* attributes,
    const win::RECT& destination, const win::RECT* update, std::uint32_t flags, win::DWORD rop);

// The displayed size of a page under the attributes (after turn and scale).
win::SIZE kit_displayed_size(const KitPage& page, const AttributeList* attributes);

// The display palette of a grey or colour page: a word with the low byte free for the flag
// bits; 0 when none can be made. Each made palette is freed once.
std::uint32_t kit_make_palette(win::HWND window, const KitPage& page);
void kit_free_palette(std::uint32_t palette);
int kit_live_palettes();
// Palettes handed back so far (each counted once).
int kit_palettes_freed();

} // namespace imaging
