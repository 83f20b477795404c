// The display frame's module state, shared by the frame's and the page windows' code.
#pragma once

#include "client/viewer/display/page_state.h"
#include "client/viewer/frame/font_setting.h"
#include "client/viewer/frame/toolbar.h"
#include "platform/win/types.h"

#include <array>
#include <list>
#include <memory>
#include <string>

struct FrameState {
    win::HWND owner = nullptr;
    std::string settings_file;
    std::string title = "Document Display";
    bool shown = false;
    win::HWND frame = nullptr;
    win::HWND mdi_client = nullptr;
    win::HMENU menus[3] = {}; // frame, graphics page, text page
    win::HACCEL graphics_keys = nullptr;
    win::HACCEL text_keys = nullptr;
    win::HWND main_toolbar = nullptr;
    win::HWND search_toolbar = nullptr;
    // The button tables: the toolbars update them in place while they live.
    std::array<ToolbarButton, 22> main_buttons {};
    std::array<ToolbarButton, 6> search_buttons {};

    // Page windows.
    PageState default_state;
    PageState* last_created = nullptr;
    std::list<std::unique_ptr<PageState>> page_states;
    int page_windows = 0;
    int next_number = 0;
    int menu_state = 0;
    SettingsFont font;
    int mode = 1;
    bool following_link = false;
};

FrameState& frame_state();

// The settings section of the frame and the location level its file is read at.
inline constexpr const char* frame_section = "DocDisplay";
inline constexpr int frame_settings_level = 5;
