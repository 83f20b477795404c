// The showing module's own state: the frame's replace flag, the template window, the
// copy-data list, and what each page window shows beyond its page state.
#pragma once

#include "api/core/wire/list_objects.h"
#include "client/viewer/display/page_state.h"
#include "platform/win/types.h"

#include <cstdint>
#include <map>
#include <vector>

// What a page window shows besides its page state: the IFile it was loaded from and, for a
// list whose elements are not all selected, the list positions of the selected ones (the
// sliders walk those; empty: every element, in order).
inline constexpr int pages_by_key = 10052;

inline void set_flag(std::uint32_t& flags, std::uint32_t bit, bool on)
{
    flags = on ? flags | bit : flags & ~bit;
}

struct ShownPage {
    IFile file;
    std::vector<std::int32_t> page_positions;
    std::vector<std::int32_t> document_positions;
};

struct ShowState {
    bool replace = false; // close the page windows before the next new one
    win::HWND template_window = nullptr;
    std::int16_t copy_data_list = -1;
    // Prepared by the list walk for the window it fills next.
    std::vector<std::int32_t> pending_page_positions;
    std::vector<std::int32_t> pending_document_positions;
    std::map<const PageState*, ShownPage> pages;
};

ShowState& show_state();
ShownPage& shown_page(const PageState& state);

// The list position of a 1-based slider position.
std::int32_t list_position(const std::vector<std::int32_t>& positions, std::int32_t slider_position);

// Loading: reads the element of a list (page, IFile) at the list position into an IFile.
ErrorWord element_file(std::int16_t list, std::int32_t list_type, std::int32_t position, IFile& file);
// Loads the page into the window (which becomes active). 1 shown, 0 not (a failed fetch or
// view destroys the window).
int load_page(PageState& state, const IFile& file);
// Shows the file in a window (the default state's lists as the walk prepared them).
int show_file_prepared(const IFile& file);
// Writes the slider captions and counters of the window.
void write_page_texts(PageState& state);
void write_document_texts(PageState& state);
// The page caption and counter for the file at the slider position (also while tracking).
void write_slider_page_texts(PageState& state, const IFile& file, int position);
void write_page_texts_of(PageState& state, const IFile& file);
// Deletes the window's temporary page files (never files used in place).
void discard_page_files(PageState& state);
// The frame window for message boxes.
win::HWND show_owner();
