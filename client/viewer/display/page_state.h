// The record of one page window of the display frame, and the module-wide active page state
// that most of the viewer works on: each window handler first makes its own state active.
// Also the copied COLD "anchor" command of a link with its rectangle.
//
//   PageState& page = *active_page_state();
//   if (page.flags & page_flag_image) ...
#pragma once

#include "api/core/wire/static_records.h"
#include "api/forms/definition/form_command.h"
#include "client/viewer/display/annotation_item.h"
#include "platform/imaging/kit_page.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/types.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Flag bits of PageState::flags.
inline constexpr std::uint32_t page_flag_show_ocr = 0x1;
inline constexpr std::uint32_t page_flag_annotations_loaded = 0x2;
inline constexpr std::uint32_t page_flag_graphic = 0x10;
inline constexpr std::uint32_t page_flag_server_document = 0x20;
inline constexpr std::uint32_t page_flag_image = 0x40;
inline constexpr std::uint32_t page_flag_grey_scale = 0x100;
inline constexpr std::uint32_t page_flag_vertical_emphasis = 0x200;
inline constexpr std::uint32_t page_flag_horizontal_emphasis = 0x400;
inline constexpr std::uint32_t page_flag_inverted = 0x800;
inline constexpr std::uint32_t page_flag_hits_marked = 0x2000;
inline constexpr std::uint32_t page_flag_owns_lists = 0x4000;
inline constexpr std::uint32_t page_flag_files_in_place = 0x8000;

// View kinds.
inline constexpr std::int32_t view_nothing = 0;
inline constexpr std::int32_t view_graphics = 1;
inline constexpr std::int32_t view_text = 2;

// A COLD "anchor" command with its texts, and the link's rectangle in graphics-view pixels.
// A copy duplicates the texts; the record frees them with itself.
struct AnchorLink {
    OwnedCommand command;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

std::unique_ptr<AnchorLink> anchor_link_duplicate(const AnchorLink& link);

// One content-search hit: byte offsets in the page's text and where it is displayed.
struct SearchHit {
    std::int32_t start = 0;
    std::int32_t end = 0; // one past the last byte
    std::int32_t display_start = 0;
    std::int32_t display_end = 0;
};

// The imaging kit's view of a page: owned by one page window, so that a copy of a page
// state (a new window made from the default state) starts without a page.
struct KitView {
    std::unique_ptr<imaging::KitPage> page; // non-null while a TIFF or JPEG page is loaded
    std::unique_ptr<imaging::AttributeList> options; // scale, orientation, display options
    std::uint32_t palette = 0; // bits 0x20 (options changed) and 0x40 (realise again)
    int palette_present = 0;
    int samples_per_pixel = 1;
    int bits_per_sample = 1;

    KitView() = default;
    KitView(const KitView&) { }
    KitView& operator=(const KitView&) { return *this; }
    KitView(KitView&&) = default;
    KitView& operator=(KitView&&) = default;
    ~KitView() = default;
};

struct PageState {
    std::int32_t window_number = 0; // 0..99
    win::HWND page_window = nullptr;
    win::HWND graphics_view = nullptr;
    win::HWND text_view = nullptr;
    win::HWND header_bar = nullptr;
    win::HWND document_slider = nullptr;
    win::HWND document_caption = nullptr;
    win::HWND document_counter = nullptr;
    win::HWND page_slider = nullptr;
    win::HWND page_caption = nullptr;
    win::HWND page_counter = nullptr;
    KitView kit;
    // The graphics view's bitmap.
    win::HDC memory_dc = nullptr;
    win::HBITMAP bitmap = nullptr;
    win::HBITMAP previous_bitmap = nullptr;
    std::int32_t scroll_x = 0;
    std::int32_t scroll_y = 0;
    std::int32_t max_scroll_x = 0;
    std::int32_t max_scroll_y = 0;
    // The page as displayed (after zoom and rotation), in device pixels.
    std::int32_t image_width = 0;
    std::int32_t image_height = 0;
    std::int32_t client_width = 0;
    std::int32_t client_height = 0;
    std::vector<AnnotationItem> annotations; // the page's loaded annotations
    std::vector<SearchHit> matches; // empty: none
    std::string title; // at most 40 characters; empty: built from the page
    std::int32_t view_kind = view_nothing;
    double scale = 0;
    double zoom = 0; // ScaleMode
    std::int32_t rotation = 0;
    char display_type = 0; // 'A', 'C', 'F', 'J', 'M', 'T'
    std::int16_t cold_page = 0;
    std::string joint_cabinet; // at most 15 characters
    std::int16_t joint_cabinet_number = 0;
    image_t page_record;
    std::string local_file; // at most 127 characters
    bool temporary = false;
    std::string second_file; // at most 127 characters
    std::string form_file; // at most 128 characters
    std::int16_t document_list = 0;
    std::int16_t page_list = 0;
    std::int32_t document_position = 0;
    std::int32_t page_position = 0;
    std::int32_t document_count = 0;
    std::int32_t document_count_laid_out = 0;
    std::int32_t page_count = 0;
    std::int32_t page_count_laid_out = 0;
    std::int32_t brightness = 0; // 1..255
    std::int32_t contrast = 0;
    std::int32_t edit_number = 0;
    std::int32_t font_choice = 0;
    std::uint32_t flags = 0;
    std::optional<std::deque<AnchorLink>> anchor_links;
    std::int32_t opened_by_link = 0;
};

// The page state being worked on, or null.
PageState* active_page_state();
// Makes the state active (null: none); gives back the one that was.
PageState* set_active_page_state(PageState* state);
