// The steps of the sample that run the viewer's code in this process: a page shown in the
// display window offscreen and saved as a PNG picture, and a page taken from the virtual
// scanner's folder.
#pragma once

#include <string>

namespace sample {

// Shows the TIFF page in the viewer's display window (fitted to the window), with the
// window drawn offscreen, and saves what the window shows as a PNG file. Empty, or what
// went wrong.
std::string show_page_picture(const std::string& tiff_page, const std::string& png_path);

// Takes the first page of the virtual scanner's folder into page_file (the settings of the
// client settings file of the profile folder name the folder). Empty, or what went wrong.
std::string scan_first_page(const std::string& folder, std::string& page_file);

} // namespace sample
