// Temporary stand-ins for the page views until they land.
#include "client/viewer/show/views_used.h"

int TasDisplayTIFF(const char*, double, int) { return 1; }
int TasDisplayJPEG(const char*, double, int) { return 1; }
int TasDisplayCOLD(const char*, const char*, const char*, double, const std::vector<SearchHit>&, char, std::int16_t, ErrorWord) { return 1; }
int TasDisplayASCII(const char*) { return 1; }
void TasFreeGraphicsDisplay() { }
int TasClearGraphicsDisplay(int) { return 1; }
int TasClearTextDisplay(int) { return 1; }
win::HWND TasCreateMDIChild(win::HWND, win::DWORD) { return nullptr; }
void set_link_display(bool) { }
