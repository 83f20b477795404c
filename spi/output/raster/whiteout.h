// The whiteout rectangles of a page or macro: collected while it is drawn and painted white
// after everything else of it. At most 10 are held; further ones are refused.
#pragma once

inline constexpr int whiteout_capacity = 10;

// Empties the list.
void whiteout_clear();
// Appends a rectangle (1/7200 inch); 1 without storing it when the list is full, else 0.
int whiteout_add(int x, int y, int width, int height);
// Rectangle i; 1 when i is not below the count (nothing copied), else 0.
int whiteout_get(int i, int& x, int& y, int& width, int& height);
