// The COLD back end's pictures and signatures: X bitmaps and PNG pictures through the picture
// reader, JPEG and TIFF pictures through the imaging kit's page operations, and pen-stroke
// signatures with lines. Each picture's top-left corner is the current position unless a
// "tiff" alignment says otherwise; pictures never move the current position, and every
// handler sets the drawing scale back to what it was, since the operations it uses change it.
#include "client/viewer/cold/cold_state.h"

#include "api/core/services/pen_strokes.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_data_file.h"
#include "base/env_overlay.h"
#include "base/paths.h"
#include "client/viewer/cold/cold_pictures.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_tiff_operations.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Lengths are compared first, so a mere prefix never matches. The cast to unsigned char is needed
// because tolower is undefined for negative char values, such as accented letters where char is
// signed.
bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Where "<sep>rozireru<sep>g_form<sep>" ends in the directory (either separator, any case);
// npos when it has none.
std::size_t form_group_end(std::string_view directory)
{
    // Lower-case spelling is enough here, since same_letters folds both sides.
    constexpr std::string_view root = "rozireru";
    constexpr std::string_view group = "g_form";
    // The 3 counts the separators before, between and after the names, so 8 + 6 + 3 = 17
    // characters. The loop bound keeps directory[at + 16], the last character looked at, inside
    // the text.
    const std::size_t length = root.size() + group.size() + 3;
    for (std::size_t at = 0; at + length <= directory.size(); ++at) {
        if (!is_separator(directory[at]) || !same_letters(directory.substr(at + 1, root.size()), root))
            continue;
        const std::size_t middle = at + 1 + root.size();
        if (!is_separator(directory[middle]) || !same_letters(directory.substr(middle + 1, group.size()), group))
            continue;
        const std::size_t end = middle + 1 + group.size();
        // For "C:\ROZIRERU\G_FORM\inv\" the match starts at 2, middle is 11, end is 18 and 19 is
        // returned, so substr(0, 19) keeps the closing separator. A longer folder name such as
        // "g_forms" fails this test and the search goes on.
        if (is_separator(directory[end]))
            return end + 1;
    }
    return std::string_view::npos;
}

// A file of the path, the names of its folders matched without regard to case where the
// path as written does not exist (the form library's folder names are written in capitals).
std::string existing_case(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(path, error))
        return path;
    // Rebuilds the path one part at a time. A part that exists as written is kept; otherwise its
    // parent folder is listed and the first entry with the same letters is taken. The first part
    // has no parent to list and stays as written.
    fs::path found;
    for (const fs::path& part : fs::path(path)) {
        fs::path next = found / part;
        if (!fs::exists(next, error) && !found.empty() && fs::is_directory(found, error)) {
            for (const auto& entry : fs::directory_iterator(found, error))
                if (same_letters(entry.path().filename().string(), part.string())) {
                    next = entry.path();
                    break;
                }
        }
        found = next;
    }
    // When some part had no match, the later parts are merely appended and the rebuilt path does
    // not exist. The caller then gets its own spelling back.
    return fs::exists(found, error) ? found.string() : path;
}

struct Placement {
    int x = 0;
    int y = 0;
};

Placement cold_images_place()
{
    const ColdDrawState& s = cold_state();
    return {device_x(s.x), device_y(s.y)};
}

// The page state the kit operations work on: the active one, or one made for the command.
class KitPage {
public:
    // own_ becomes active only when there is no active page, so a picture drawn while a page is
    // active works on that page's state. page_ is never null afterwards.
    KitPage()
    {
        if (!active_page_state())
            previous_ = set_active_page_state(&own_);
        page_ = active_page_state();
    }
    ~KitPage()
    {
        // The page is cleared while it is still the active one. After that own_ must stop being
        // active, because it dies with this object.
        TasPixmClearPage();
        if (page_ == &own_)
            set_active_page_state(previous_);
    }
    // A copy would hold a page_ that points into the other object's own_, and both destructors
    // would clear the page.
    KitPage(const KitPage&) = delete;
    KitPage& operator=(const KitPage&) = delete;
    PageState& page() { return *page_; }

private:
    PageState own_;
    PageState* previous_ = nullptr;
    PageState* page_ = nullptr;
};

// Sets the drawing scale back when the handler ends.
class ScaleKeeper {
public:
    // Declared ahead of any KitPage in the handlers, so it is destroyed after it and the scale set
    // here is the last one, on early returns too.
    ScaleKeeper()
        : scale_(get_draw_scale())
    {
    }
    ~ScaleKeeper() { set_draw_scale(scale_); }
    ScaleKeeper(const ScaleKeeper&) = delete;
    ScaleKeeper& operator=(const ScaleKeeper&) = delete;
    // The scale at the handler's start. Handlers calculate with this value, not with
    // get_draw_scale(), which may have changed once a picture is loaded.
    double scale() const { return scale_; }

private:
    double scale_;
};

// Takes the size from the page, so loading and TasPixmSetScaleRotate must come first. The same
// rectangle serves as both areas, so the whole picture is painted.
void paint_kit_page(PageState& page, int x, int y, win::DWORD rop)
{
    const win::RECT area {x, y, x + page.image_width, y + page.image_height};
    TasPixmPaintPage(nullptr, cold_state().dc, &area, &area, 0, 0, rop);
}

} // namespace

std::string cold_picture_path(std::string_view path, std::string_view form_directory)
{
    if (!path.empty() && path.front() == '~') {
        // Drops the "~" and the separator after it: "~/logos/a.png" leaves "logos/a.png". A path
        // of one or two characters leaves an empty rest.
        const std::string rest(path.size() > 2 ? path.substr(2) : std::string_view {});
        const std::size_t end = form_group_end(form_directory);
        // The form's own library is tried first. With the directory "/srv/rozireru/g_form/inv/"
        // the candidate is "/srv/rozireru/g_form/logos/a.png". It is used only if it exists;
        // otherwise the environment decides the root.
        if (end != std::string_view::npos) {
            const std::string candidate = std::string(form_directory.substr(0, end)) + rest;
            std::error_code error;
            if (std::filesystem::exists(candidate, error))
                return candidate;
        }
        std::string root = zun_getenv("ROZIRERU").value_or("");
        if (root.empty())
            root = zun_getenv("OMRA").value_or("");
        // The result may name a file that does not exist; opening it then fails in the handler.
        return existing_case(root + "/ROZIRERU/G_FORM/" + rest);
    }
    if (is_fullpath(path))
        return std::string(path);
    // Joined without adding a separator, so form_directory must be empty or end in one, as
    // form_directory_of leaves it.
    return std::string(form_directory) + std::string(path);
}

bool cold_draw_bitmap(std::string_view file, std::string_view form_directory, double resolution)
{
    ColdDrawState& s = cold_state();
    const ScaleKeeper keeper;
    const std::string path = cold_picture_path(file, form_directory);
    const Placement at = cold_images_place();
    const win::HDC memory = win::CreateCompatibleDC(s.dc);
    const win::HBITMAP bitmap = xbm_bitmap_create('B', path, resolution,
        100 * s.horizontal_unit * keeper.scale(), 0, s.area_width, s.area_height);
    // Nothing but the memory context exists at this point, and the colours of the target context
    // are still untouched.
    if (!bitmap) {
        win::DeleteDC(memory);
        return false;
    }
    const win::HBITMAP old = win::SelectObject(memory, bitmap);
    win::SetTextColor(s.dc, win::RGB(0, 0, 0));
    // GDI paints the 0 bits of a monochrome source in the target's text colour and the 1 bits in
    // its background colour, so both are set before BitBlt. The mask clears the top byte, which is
    // no part of a colour: red 0x0000FF gives 0xFFFF00.
    win::SetBkColor(s.dc, ~s.color & 0xFFFFFF);
    win::BitBlt(s.dc, at.x, at.y, image_bitmap_width(), image_bitmap_height(), memory, 0, 0, 0x220326);
    win::SetTextColor(s.dc, s.color);
    win::SetBkColor(s.dc, win::RGB(255, 255, 255));
    // GDI does not delete a bitmap that is still selected into a context, so the old one goes back
    // in first.
    win::SelectObject(memory, old);
    win::DeleteObject(bitmap);
    win::DeleteDC(memory);
    return true;
}

bool cold_draw_jpeg(std::string_view file, std::string_view form_directory)
{
    ColdDrawState& s = cold_state();
    const ScaleKeeper keeper;
    const std::string path = cold_picture_path(file, form_directory);
    const Placement at = cold_images_place();
    KitPage kit;
    if (!TasPixmLoadPage(path))
        return false;
    TasPixmSetScaleRotate(s.zoom, 0, s.horizontal_unit * keeper.scale(), 0, 0);
    // SRCAND combines the picture with what is already drawn: its white areas leave the page as it
    // is and dark ones darken it.
    paint_kit_page(kit.page(), at.x, at.y, win::SRCAND);
    kit.page().scale = keeper.scale();
    return true;
}

bool cold_draw_tiff(std::string_view file, std::string_view form_directory, double height,
    double width, std::string_view options)
{
    ColdDrawState& s = cold_state();
    const ScaleKeeper keeper;
    const double scale = keeper.scale();
    const std::string path = cold_picture_path(file, form_directory);
    Placement at = cold_images_place();
    KitPage kit;
    if (!TasPixmLoadPage(path))
        return false;
    // Inches times dots per inch times scale: a width of 2 at 200 dpi and scale 0.5 gives 200
    // pixels.
    const int box_width = device_pixels(device_xdpi() * width * scale);
    const int box_height = device_pixels(device_ydpi() * height * scale);
    // Without options the picture follows the page's zoom. Any option text, even "outline" alone,
    // sizes it by the box instead.
    if (options.empty())
        TasPixmSetScaleRotate(s.zoom, 0, s.horizontal_unit * scale, 0, 0);
    else
        TasPixmSetScaleRotate(contains(options, "stretch") ? -3 : -1, 0, 0, box_width, box_height);
    PageState& page = kit.page();
    if (contains(options, "fit")) {
        if (contains(options, "top") && contains(options, "right")) {
            at.x -= box_width;
        } else if (contains(options, "bottom") && contains(options, "right")) {
            // The current position becomes the picture's lower right corner: a 300 by 200 picture
            // at (500, 900) is painted from (200, 700). This uses the scaled size, so it has to
            // follow TasPixmSetScaleRotate.
            at.x -= page.image_width;
            at.y -= page.image_height;
        } else if (contains(options, "bottom")) {
            at.y -= page.image_height;
        }
    }
    int bits = 1;
    int samples = 1;
    TasPixmTiffColorInfo(path, bits, samples);
    // One bit and one sample is a black and white scan, whose white lets earlier drawing show
    // through. Grey and colour pictures replace what is under them.
    const win::DWORD rop = bits == 1 && samples == 1 ? win::SRCAND : win::SRCCOPY;
    const bool printer = s.device_kind == win::DT_RASPRINTER;
    // On a printer the context's whole state is saved around the painting, so changes made to it
    // there do not reach later commands.
    const int saved = printer ? win::SaveDC(s.dc) : 0;
    paint_kit_page(page, at.x, at.y, rop);
    if (printer)
        win::RestoreDC(s.dc, saved);
    if (contains(options, "outline")) {
        // The frame alone: a hollow brush keeps the picture inside it.
        const win::HPEN pen = win::CreatePen(win::PS_SOLID, 0, win::RGB(0, 0, 0));
        const win::HPEN old_pen = win::SelectObject(s.dc, pen);
        const win::HBRUSH old_brush = win::SelectObject(s.dc, win::GetStockBrush(win::HOLLOW_BRUSH));
        // Rectangle leaves out its right and bottom edges, so the frame lies just outside the
        // picture. With at.x 10 and a width of 100 the picture covers columns 10 to 109 and the
        // frame is drawn in 9 and 110.
        win::Rectangle(s.dc, at.x - 1, at.y - 1, at.x + page.image_width + 1, at.y + page.image_height + 1);
        win::SelectObject(s.dc, old_brush);
        win::SelectObject(s.dc, old_pen);
        win::DeleteObject(pen);
    }
    page.scale = scale;
    return true;
}

// Draws straight to the context without a KitPage, and reports no result to the caller.
void cold_draw_png(std::string_view file, std::string_view form_directory, double height,
    double width, std::string_view options)
{
    ColdDrawState& s = cold_state();
    const ScaleKeeper keeper;
    const double scale = keeper.scale();
    const std::string path = cold_picture_path(file, form_directory);
    const Placement at = cold_images_place();
    const double resolution = device_xdpi() * scale;
    if (options.empty()) {
        TasPngCreate(s.dc, path, s.color, 100 * s.horizontal_unit * scale, 0, s.area_width,
            s.area_height, s.device_kind, at.x, at.y, resolution);
    } else {
        TasPngCreate(s.dc, path, s.color, options == "stretch" ? -3 : -1, 0,
            device_pixels(device_xdpi() * width * scale), device_pixels(device_ydpi() * height * scale),
            s.device_kind, at.x, at.y, resolution);
    }
    // The keeper restores the drawing scale but not the page's own copy, which is set here if a
    // page is active.
    if (PageState* page = active_page_state())
        page->scale = scale;
}

bool cold_draw_penstroke(std::string_view file, std::string_view form_directory, double units)
{
    ColdDrawState& s = cold_state();
    const ScaleKeeper keeper;
    const std::string path = cold_picture_path(file, form_directory);
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        return false;
    const win::HPEN old_pen = win::SelectObject(s.dc, win::GetStockPen(win::BLACK_PEN));
    const double fx = device_xdpi() * keeper.scale() * s.horizontal_unit;
    const double fy = device_ydpi() * keeper.scale() * s.vertical_unit;
    // File coordinates are divided by units to get form units, moved by the current position and
    // then turned into pixels. With px 300, units 100, s.x 2 and fx 20 the result is (3 + 2) * 20
    // = 100.
    const auto device_point = [&](int px, int py) {
        return win::POINT {device_pixels((px / units + s.x) * fx), device_pixels((py / units + s.y) * fy)};
    };
    const bool printer = s.device_kind == win::DT_RASPRINTER;
    const auto segment = [&](win::POINT from, win::POINT to) {
        win::MoveToEx(s.dc, from.x, from.y, nullptr);
        win::LineTo(s.dc, to.x, to.y);
        if (!printer)
            return;
        // Printed strokes are two pixels wide.
        for (const win::POINT shift : {win::POINT {1, 0}, win::POINT {0, 1}, win::POINT {1, 1}}) {
            win::MoveToEx(s.dc, from.x + shift.x, from.y + shift.y, nullptr);
            win::LineTo(s.dc, to.x + shift.x, to.y + shift.y);
        }
    };
    bool done = true;
    int strokes = 0;
    // The reader holds the open stream, so the file must stay open until the last stroke is read.
    if (KelStrokeStart(strokes, [stream] { return std::getc(stream); }) != 0)
        done = false;
    for (int stroke = 0; done && stroke < strokes; ++stroke) {
        int x = 0;
        int y = 0;
        int points = 0;
        if (KelStrokeHeader(x, y, points) != 0) {
            done = false;
            break;
        }
        // The header gives the stroke's starting point and each pair adds one line from the point
        // before. A stroke without pairs draws nothing.
        win::POINT previous = device_point(x, y);
        for (int p = 0; p < points; ++p) {
            if (KelStrokePair(x, y) != 0) {
                done = false;
                break;
            }
            const win::POINT next = device_point(x, y);
            segment(previous, next);
            previous = next;
        }
    }
    // Reached after a read error as well, so parser, pen and file are released either way. Lines
    // drawn before the error stay on the page.
    pen_strokes_reset();
    win::SelectObject(s.dc, old_pen);
    std::fclose(stream);
    return done;
}

namespace {

// Cuts after the last separator and keeps it: "forms/inv/a.frm" gives "forms/inv/". A name without
// a separator gives an empty directory. The form may be null; the command's source file is used
// then.
std::string form_directory_of(const KelForm* form, const CFD& command)
{
    std::string_view file = form && !form->form_file_name.empty() ? std::string_view(form->form_file_name)
                                                                  : command.source_file;
    std::size_t end = file.size();
    while (end > 0 && !is_separator(file[end - 1]))
        --end;
    return std::string(file.substr(0, end));
}

} // namespace

void cold_picture_command(KelForm* form, const CFD& command, std::string_view name)
{
    const ColdDrawState& s = cold_state();
    const auto word = [&](int index) { return command.arguments[static_cast<std::size_t>(index)]; };
    std::string path;
    bool temporary = false;
    const ErrorWord found = name == "png"
        ? KelFormDataFileWithDPI(form, &command, path, temporary, device_xdpi() * get_draw_scale())
        : KelFormDataFile(form, &command, path, temporary);
    if (found != 0) {
        if (temporary && !path.empty())
            std::remove(path.c_str());
        // From here path holds the name written in the form, for the message. Clearing the flag
        // keeps the removal at the end from deleting a file of that name.
        temporary = false;
        path = std::string(word(1));
    }
    const std::string directory = form_directory_of(form, command);
    // The size is meant for "tiff" and "png". For "bitmap" and "penstroke" the same argument is
    // read again unscaled, as resolution or as units.
    const double height = arg_double(word(2)) * s.vertical_unit;
    const double width = arg_double(word(3)) * s.horizontal_unit;
    if (name == "bitmap") {
        // When the data file was not found the drawing call is skipped and just the message is
        // written.
        if (found != 0 || !cold_draw_bitmap(path, directory, arg_double(word(2))))
            cold_diagnostic("Unable to open bitmap. (%s)", path);
    } else if (name == "jpeg") {
        if (found != 0 || !cold_draw_jpeg(path, directory))
            cold_diagnostic("Unable to open JPEG. (%s)", path);
    } else if (name == "tiff") {
        if (found != 0 || !cold_draw_tiff(path, directory, height, width, word(4)))
            cold_diagnostic("Unable to open TIFF. (%s\\%s)", directory, path);
    } else if (name == "png") {
        if (found == 0)
            cold_draw_png(path, directory, height, width, word(4));
    } else if (name == "penstroke") {
        if (found != 0 || !cold_draw_penstroke(path, directory, arg_double(word(2))))
            cold_diagnostic("Unable to open pen. (%s)", path);
    }
    // A temporary file can go now because drawing has finished, whether it succeeded or not.
    if (temporary)
        std::remove(path.c_str());
}
