// The page views this module shows pages through (declared here until the views land).
#pragma once

#include "api/core/services/errors.h"
#include "client/viewer/display/page_state.h"
#include "platform/win/types.h"

#include <cstdint>
#include <vector>

int TasDisplayTIFF(const char* path, double zoom, int rotation);
int TasDisplayJPEG(const char* path, double zoom, int rotation);
int TasDisplayCOLD(const char* form_group, const char* form_name, const char* data_path, double zoom,
    const std::vector<SearchHit>& matches, char page_type, std::int16_t cold_page, ErrorWord permission);
int TasDisplayASCII(const char* path);
void TasFreeGraphicsDisplay();
int TasClearGraphicsDisplay(int update);
int TasClearTextDisplay(int update);
win::HWND TasCreateMDIChild(win::HWND mdi_client, win::DWORD style);
void set_link_display(bool on);
