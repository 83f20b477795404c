// The automatic choice of paper size and orientation for orientation "auto": the content of
// a page (a text file, a TIFF or JPEG image, or the paper a form page selects) is measured in
// inches, and the paper table row that suits it best among the papers the printer offers is
// taken.
//
//   PaperChoice paper = measure_tiff_page("/tmp/page.tif", 1, 1, 0);
//   set_orientation(paper.orientation); set_paper_size(paper.paper_size);
#pragma once

#include "api/forms/definition/form_command.h"

#include <string>
#include <string_view>

struct KelForm;

// "portrait" or "landscape"; "executive", "letter", "legal", "a4" or "b5".
struct PaperChoice {
    std::string orientation {"portrait"};
    std::string paper_size {"letter"};
};

// Content of height × width inches on a rows × columns grid in a scale mode.
PaperChoice choose_paper(double height, double width, int rows, int columns, int mode);

PaperChoice measure_text_page(std::string_view data_file, int rows, int columns, int mode);
PaperChoice measure_tiff_page(std::string_view data_file, int rows, int columns, int mode);
PaperChoice measure_jpeg_page(std::string_view data_file, int rows, int columns, int mode);
PaperChoice measure_form_page(std::string_view form_path, std::string_view form_file, std::string_view data_file,
    std::string_view page_type, std::string_view user, int rows, int columns, int mode);

// The render back end of measure_form_page: collects the first orientation and paper size
// of the target form page and stops (230) at its first drawing command.
int collect_paper_commands(KelForm* form, const CFD* command);
