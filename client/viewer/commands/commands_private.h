// Helpers shared by the display commands' sources.
#pragma once

#include "client/viewer/display/page_state.h"
#include "platform/win/types.h"

#include <string>

// Error reports of the display commands name this module.
inline constexpr const char* commands_source = "docdisp";

// Toolbar buttons the commands set and read.
inline constexpr int button_template = 5;
inline constexpr int button_insertion_note = 11;
inline constexpr int button_rotate_0 = 13;
inline constexpr int button_clip = 17;
inline constexpr int button_save = 18;
inline constexpr int button_search_up = 19;
inline constexpr int button_search_down = 20;
inline constexpr int button_zoom_in = 23;
inline constexpr int button_zoom_out = 24;
inline constexpr int button_flip = 25;

// The busy cursor over a window for the life of the object.
class CommandBusyCursor {
public:
    explicit CommandBusyCursor(win::HWND window);
    ~CommandBusyCursor();
    CommandBusyCursor(const CommandBusyCursor&) = delete;
    CommandBusyCursor& operator=(const CommandBusyCursor&) = delete;

private:
    win::HWND window_;
};

inline bool page_has_document(const PageState& state)
{
    return !state.page_record.image_docid.empty();
}

inline bool image_page(const PageState& state)
{
    return state.display_type == 'T' || state.display_type == 'J';
}

// The record type of the page is one with an OCR text of its own.
inline bool ocr_record(const PageState& state)
{
    return state.page_record.image_type == 'T' || state.page_record.image_type == 'J';
}

// A volume the client may write pages to: none, or one whose name begins with '*'.
inline bool writable_volume(const PageState& state)
{
    const auto volume = state.page_record.image_volume.view();
    return volume.empty() || volume.front() == '*';
}

// Scales the kit page again (T, J) or shows the page again by its type, then loads the
// annotations not loaded yet where the mode shows them.
void redisplay(PageState& state);

// The toolbar button's state (0 for none) and setting it.
int button_state(win::HWND toolbar, int id);
void set_button_state(win::HWND toolbar, int id, int state);

// The commands kept in the other sources.
void save_edited_image(PageState& state);
void save_ocr_text(PageState& state);
void print_text(PageState& state, const std::string& file);
void print_image_page(PageState& state);
void print_cold_page(PageState& state);
void search_text(PageState& state, bool down);
void choose_text_font(PageState& state);
