// The page views this module shows pages through (declared here until the views land).
#pragma once

#include "api/core/services/errors.h"
#include "client/viewer/display/page_state.h"
#include "platform/win/types.h"

#include <cstdint>
#include <span>
#include <string_view>

// A string_view need not end in a zero, so code that hands path to a C call must copy it first.
int TasDisplayTIFF(std::string_view path, double zoom, int rotation);
int TasDisplayJPEG(std::string_view path, double zoom, int rotation);
// The views and the span own nothing: the caller keeps the texts and the hits alive until the call
// returns.
int TasDisplayCOLD(std::string_view form_group, std::string_view form_name, std::string_view data_path, double zoom,
    std::span<const SearchHit> matches, char page_type, std::int16_t cold_page, ErrorWord permission);
int TasDisplayASCII(std::string_view path);
void TasFreeGraphicsDisplay();
int TasClearGraphicsDisplay(int update);
int TasClearTextDisplay(int update);
win::HWND TasCreateMDIChild(win::HWND mdi_client, win::DWORD style);
void set_link_display(bool on);
