// Automatic paper size and orientation.
#include "spi/output/pages/auto_paper.h"

#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_render.h"
#include "base/log.h"
#include "spi/output/destination/output_mode.h"
#include "spi/output/destination/printer_config.h"
#include "spi/output/raster/pcl_state.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <tiffio.h>

namespace {

// Densities of a JPEG file that gives none it can be measured by.
constexpr double default_jpeg_density = 72.26314452628905;
// Resolution of a TIFF file without a usable resolution tag.
constexpr double default_tiff_resolution = 100.0;
// A command whose flags carry this bit ends the collecting of the page set-up.
constexpr std::uint32_t drawing_command = 0x40000;

// unique_ptr does not call its deleter for a null pointer, so a failed fopen needs no special case
// here.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Counterpart of paper_size_code for the codes of the paper table. Code 2 and those not listed
// here give "letter".
std::string paper_size_text(int code)
{
    switch (code) {
    case 1:
        return "executive";
    case 3:
        return "legal";
    case 26:
        return "a4";
    case 100:
        return "b5";
    default:
        return "letter";
    }
}

// Unknown names give 2, the code for letter, so a form with an unfamiliar paper name is measured
// as letter.
int paper_size_code(std::string_view text)
{
    if (text == "executive")
        return 1;
    if (text == "legal")
        return 3;
    if (text == "a4")
        return 26;
    if (text == "b5")
        return 100;
    return 2;
}

// What the collecting back end keeps of a form's page set-up.
struct PaperCommands {
    // 0 means that the page type had no number; commands of any page are then collected up to the
    // first drawing command.
    int target_page = 0;
    std::string orientation {"portrait"};
    std::string paper_size {"letter"};
};
// The render callback has no parameter for a caller's data, so the result is passed through this
// variable. measure_form_page resets it before each run, and two forms must not be measured at the
// same time.
PaperCommands collected;

// Error 230 is how the collector ends the rendering early; measure_form_page takes it as a normal
// end.
ErrorWord stop_collecting(int line) { return KelErr("spi/output/auto", line, {}, 230); }

// Reads the digits behind the type letter: "C12" gives 12, "T" gives 0, and "M3x" gives 3.
int page_number_after_letter(std::string_view page_type)
{
    int page = 0;
    for (std::size_t at = 1; at < page_type.size() && page_type[at] >= '0' && page_type[at] <= '9'; ++at) {
        // Keeps the next step inside an int: at most 100000000 * 10 + 9 = 1000000009.
        if (page > 100000000)
            break;
        page = page * 10 + (page_type[at] - '0');
    }
    return page;
}

// ---- JPEG header ----

struct JpegErrors {
    // Must stay the first member: jpeg_fail gets a pointer to it and casts that to the whole
    // structure.
    jpeg_error_mgr library {};
    std::jmp_buf jump {};
};

// libjpeg requires that its error handler does not return, hence the jump back into
// read_jpeg_header.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

struct JpegHeader {
    unsigned width = 0;
    unsigned height = 0;
    int density_unit = 0;
    unsigned x_density = 0;
    unsigned y_density = 0;
};

// Plain data only between setjmp and the end of the function: libjpeg leaves by a long jump.
bool read_jpeg_header(std::FILE* file, JpegHeader& header)
{
    JpegErrors errors;
    jpeg_decompress_struct info {};
    jpeg_std_error(&errors.library);
    errors.library.error_exit = jpeg_fail;
    // Replaces the library's default output of messages to stderr.
    errors.library.output_message = [](j_common_ptr) {};
    info.err = &errors.library;
    // Set before the first library call that can fail. As info starts zeroed, it can be destroyed
    // here even if creating it did not get far.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // Reads up to the start of the image data; no pixels are decoded. TRUE makes a file without an
    // image an error.
    jpeg_read_header(&info, TRUE);
    header.width = info.image_width;
    header.height = info.image_height;
    header.density_unit = info.density_unit;
    header.x_density = info.X_density;
    header.y_density = info.Y_density;
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

// Gives each usable row of the paper table a score and takes the lowest. An unscaled single page
// is judged by whether it fits in inches, a scaled page or a grid by the shape of its cell alone.
// If no row qualifies, the result is portrait letter.
PaperChoice choose_paper(double height, double width, int rows, int columns, int mode)
{
    // A content without extent has no shape to choose by.
    if (!(height > 0) || !(width > 0) || !std::isfinite(height) || !std::isfinite(width))
        return {};
    rows = rows > 0 ? rows : 1;
    columns = columns > 0 ? columns : 1;
    load_printer_cfg();
    const int fax_mode = output_mode().paper_fax_mode;
    const PaperRecord* candidate = nullptr;
    double best = 0;
    for (const PaperRecord& row : pcl_paper_table()) {
        // Rows of the other fax mode are left out, and so are rows without a size code or
        // resolution, which also keeps the divisions below from dividing by zero.
        if (row.fax_mode != fax_mode || row.size_code == 0 || row.x_resolution <= 0 || row.y_resolution <= 0)
            continue;
        double score = 0;
        if (mode != 0 || rows != 1 || columns != 1) {
            const double cell_width = static_cast<double>(row.logical_width) / row.x_resolution / columns;
            const double cell_height
                = static_cast<double>(row.physical_height - 2 * row.first_margin) / row.y_resolution / rows;
            // Compares width to height. For a usable area 8 inches wide and 10 high, two rows and
            // one column give cells of 8 by 5, ratio 1.6; content 8 wide and 5 high then scores 0.
            score = std::fabs(width / height - cell_width / cell_height);
        } else {
            const double page_height = static_cast<double>(row.physical_height) / row.y_resolution / rows;
            const double page_width = static_cast<double>(row.physical_width) / row.x_resolution / columns;
            int overflowing = 0;
            double overflow = 0;
            double slack = 0;
            // One percent over still counts as fitting: 11.1 inches on an 11-inch page stays below
            // 11.11 and adds a slack of -0.1.
            if (height > 1.01 * page_height) {
                ++overflowing;
                overflow += height - page_height;
            } else
                slack += page_height - height;
            if (width > 1.01 * page_width) {
                ++overflowing;
                overflow += width - page_width;
            } else
                slack += page_width - width;
            // Fitting comes first, then little overflow, then little unused space. Content 11 high
            // and 8.5 wide scores 0 on upright letter, 3 on upright legal (14 high), and 1000 + 25
            // + 2.5 = 1027.5 on letter turned sideways.
            score = 1000.0 * overflowing + 10.0 * overflow + slack;
        }
        // The printer is asked just for rows that would take the lead. The strict comparison keeps
        // the earlier row when scores are equal.
        if ((!candidate || score < best) && paper_available(row.size_code) != 0) {
            candidate = &row;
            best = score;
        }
    }
    if (!candidate)
        return {};
    return {candidate->landscape ? "landscape" : "portrait", paper_size_text(candidate->size_code)};
}

// Looks at up to 100 lines, and one wide line is enough for landscape. An empty file counts as a
// portrait page, while one that cannot be opened gives the default choice.
PaperChoice measure_text_page(std::string_view data_file, int rows, int columns, int mode)
{
    const std::string path(data_file);
    const FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    bool wide = false;
    // Lines as a reader of 1023 characters at a time sees them: a longer line counts as
    // several.
    for (int line = 0; line < 100 && !wide; ++line) {
        int length = 0;
        int printable = 0;
        int first = EOF;
        int c = EOF;
        while (length < 1023 && (c = std::fgetc(file.get())) != EOF) {
            if (length++ == 0)
                first = c;
            if (c >= 0x20 && c < 0x7f)
                ++printable;
            if (c == '\n')
                break;
        }
        // Nothing was read, so the previous line ended exactly at the end of the file.
        if (length == 0)
            break;
        // Exactly 84 printable characters still count as narrow. A line beginning with ESC is left
        // out, as its characters may be printer commands and not text.
        wide = printable > 84 && first != 0x1b;
        if (c == EOF)
            break;
    }
    // Height comes first: 8.5 by 11 is a sheet lying on its side, 11 by 8.5 an upright one.
    return wide ? choose_paper(8.5, 11, rows, columns, mode) : choose_paper(11, 8.5, rows, columns, mode);
}

PaperChoice measure_tiff_page(std::string_view data_file, int rows, int columns, int mode)
{
    const std::string path(data_file);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        zun_logerr("Fail to TIFFOpen %s\n", path.c_str());
        return {};
    }
    // TIFFGetField leaves a variable alone when its tag is absent. A size of 0 then leads to the
    // default choice in choose_paper, and a resolution of 0 to the default below.
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    float x_resolution = 0;
    float y_resolution = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x_resolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y_resolution);
    TIFFClose(tiff);
    // 1700 pixels at a resolution of 200 are 8.5 inches; without a usable tag they count as 17.
    const double x = x_resolution > 0 && std::isfinite(x_resolution) ? x_resolution : default_tiff_resolution;
    const double y = y_resolution > 0 && std::isfinite(y_resolution) ? y_resolution : default_tiff_resolution;
    return choose_paper(length / y, width / x, rows, columns, mode);
}

PaperChoice measure_jpeg_page(std::string_view data_file, int rows, int columns, int mode)
{
    const std::string path(data_file);
    const FileHandle file(std::fopen(path.c_str(), "rb"));
    JpegHeader header;
    if (!file || !read_jpeg_header(file.get(), header))
        return {};
    double x = default_jpeg_density;
    double y = default_jpeg_density;
    // In the JFIF header unit 1 is dots per inch and unit 2 dots per centimetre. Other values give
    // just a ratio, so the default density stays.
    if (header.density_unit == 1) {
        x = header.x_density;
        y = header.y_density;
    } else if (header.density_unit == 2) {
        // A metre has 39.37 inches, so 118 dots per centimetre become about 299.7 per inch.
        x = header.x_density * 100 / 39.37;
        y = header.y_density * 100 / 39.37;
    }
    if (!(x > 0))
        x = default_jpeg_density;
    if (!(y > 0))
        y = default_jpeg_density;
    return choose_paper(header.height / y, header.width / x, rows, columns, mode);
}

// Called by the renderer for each command. 0 lets it go on and an error ends it: earlier pages are
// passed over, and a later page means that the target page is finished.
int collect_paper_commands(KelForm* form, const CFD* command)
{
    if (!form || !command)
        return 0;
    const int page = form->render.counters.page_in_document;
    if (collected.target_page != 0) {
        if (page < collected.target_page)
            return 0;
        if (page > collected.target_page)
            return static_cast<int>(stop_collecting(__LINE__));
    }
    if (command->flags & drawing_command)
        return static_cast<int>(stop_collecting(__LINE__));
    // Argument 0 is the command's name and argument 1 its value. A second setting before the first
    // drawing command replaces the first one.
    const std::string_view name = command->arguments[0];
    if (name == "orientation")
        collected.orientation = std::string(command->arguments[1]);
    else if (name == "papersize")
        collected.paper_size = std::string(command->arguments[1]);
    return 0;
}

PaperChoice measure_form_page(std::string_view form_path, std::string_view form_file, std::string_view data_file,
    std::string_view page_type, std::string_view user, int rows, int columns, int mode)
{
    collected = PaperCommands {};
    collected.target_page = page_number_after_letter(page_type);
    const std::string path(data_file);
    const FileHandle data(std::fopen(path.c_str(), "rb"));
    if (!data) {
        zun_logerr("Unable to open data file [%s]\n", path.c_str());
        return {};
    }
    KelForm* opened = nullptr;
    ErrorWord error = KelFormOpen(&opened);
    // Takes over the form at once, so that the returns below need no clean-up of their own.
    const KelFormPtr form(opened);
    const std::string user_text(user);
    if (!error)
        error = KelFormRead(form.get(), form_path, form_file);
    if (!error)
        error = KelFormSeek(form.get(), data.get(), std::ftell(data.get()));
    if (!error)
        error = KelFormRender(form.get(), page_type.empty() ? '\0' : page_type[0],
            output_mode().fax_mode ? 'F' : 'P', 0, user_text.c_str(), &collect_paper_commands);
    // Other errors are printed, but the choice goes on with the settings collected so far, or with
    // portrait letter if there were none.
    if (error && KelErrNo(error) != 230) {
        const ErrorPlace place = KelErrLoc();
        std::fprintf(stderr, "Error 0x%06X, line %d in file %s.  %s\n%s\n", error, place.line, place.file.c_str(),
            place.text.c_str(), KelErrStr(error).c_str());
    }
    // Any orientation other than "portrait" is looked up as landscape.
    const int orientation = collected.orientation == "portrait" ? 0 : 1;
    const auto paper = paper_lookup(paper_size_code(collected.paper_size), orientation);
    if (!paper || paper->x_resolution <= 0 || paper->y_resolution <= 0) {
        zun_logerr("bad paper size or orientation\n");
        return {};
    }
    // The full sheet the form asks for is treated as the content, so choose_paper can settle on
    // another available paper if the printer does not offer this one.
    return choose_paper(static_cast<double>(paper->physical_height) / paper->y_resolution,
        static_cast<double>(paper->physical_width) / paper->x_resolution, rows, columns, mode);
}
