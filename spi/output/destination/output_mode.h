// The rendering library's output mode: which kind of printer data this run produces. The
// driver sets it once per run; the printer configuration and the back ends read it.
#pragma once

#include <string>

struct XeroxStream;

struct OutputMode {
    bool pcl5_output = true; // PCL5/PJL with HP-GL/2 for a printer
    bool xerox_output = false; // a Xerox DJDE/JDL stream
    bool fax_mode = false; // raster pages for the fax service
    int paper_fax_mode = 0; // paper rows: 0 printer pages, 1 fax normal, 2 fax fine
    int jpeg_quality = 0; // 0: not JPEG output
    int jpeg_resolution = 0; // dots per inch of JPEG pages
    std::string output_location; // folder of raster page files ("" the current one)
    XeroxStream* xerox_stream = nullptr; // the job's Xerox stream while one is open
};

OutputMode& output_mode();

// Back to PCL5 output (program start state).
void output_mode_reset();
