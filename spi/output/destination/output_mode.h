// The rendering library's output mode: which kind of printer data this run produces. The
// driver sets it once per run; the printer configuration and the back ends read it.
#pragma once

struct OutputMode {
    bool pcl5_output = true; // PCL5/PJL with HP-GL/2 for a printer
    bool xerox_output = false; // a Xerox DJDE/JDL stream
    bool fax_mode = false; // raster pages for the fax service
    int paper_fax_mode = 0; // paper rows: 0 printer pages, 1 fax normal, 2 fax fine
    int jpeg_quality = 0; // 0: not JPEG output
    int jpeg_resolution = 0; // dots per inch of JPEG pages
};

OutputMode& output_mode();

// Back to PCL5 output (program start state).
void output_mode_reset();
