// The notes file of a page's annotations, and a page's annotations burnt into its bilevel
// TIFF file. The notes file lives in the user's private temporary folder and is never
// opened through a link; a burnt page is written beside the page and renamed over it only
// once it was written whole.
#include "client/viewer/annotation/annotation.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "client/viewer/annotation/annotation_records.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/imaging/kit.h"
#include "platform/sys/private_folder.h"
#include "platform/sys/system_info.h"
#include "platform/sys/unique_fd.h"
#include "platform/win/constants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Table number passed with the read requests of the notes walk, next to the record and the key
// length.
constexpr int table_read = 10054;
constexpr int page_key_bytes = 19;
// These two error numbers mark the ordinary end of a walk over a page's records;
// print_annotation_notes turns both into 0.
constexpr int error_not_found = 105;
constexpr int error_no_more = 230;
constexpr char notes_file_name[] = "ANNNOTES.TXT";

// One instance serves the whole process, reached through burn_state and emptied by
// annotation_burn_reset. With a null printer the notes file is not printed.
struct BurnState {
    AnnotationTextPrinter printer = nullptr;
    imaging::FilterRecord writer; // PIXFPACK, kept for the process once loaded
};

BurnState& burn_state()
{
    static BurnState state;
    return state;
}

// The temporary folder KelTemp uses: KELTMP when it is a private folder of this user, else
// the user's own private one.
std::optional<std::string> private_temporary_folder()
{
    // Without KELTMP there is no folder at all: annotation_notes_path then returns an empty string
    // and the notes cannot be written.
    const auto keltmp = zun_getenv("KELTMP");
    if (!keltmp)
        return std::nullopt;
    std::string folder = *keltmp;
    // Trailing separators go because the file name is joined with its own "/". The size test keeps
    // a last character, so "/tmp/a//" becomes "/tmp/a" while "/" stays "/".
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    if (sys::is_private_folder(folder))
        return folder;
    return sys::user_private_folder("tmp");
}

bool write_all(int fd, std::string_view text)
{
    // write may take only part of the text, so the rest is offered again until none is left. A
    // result of zero or less gives false, and what was already written stays in the file.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

off_t file_size(const std::string& path)
{
    struct stat info {};
    // lstat does not follow a link, so a link counts as no regular file and gives -1, like a
    // missing file. Callers test for more than 0, which treats missing and empty alike.
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
}

// The active page state is a private empty one while the page is burnt, so that the
// display's own annotations stay untouched; restored on every way out.
class PrivatePageState {
public:
    PrivatePageState() { previous_ = set_active_page_state(&state_); }
    ~PrivatePageState() { set_active_page_state(previous_); }
    PrivatePageState(const PrivatePageState&) = delete;
    PrivatePageState& operator=(const PrivatePageState&) = delete;

private:
    PageState state_;
    PageState* previous_ = nullptr;
};

// The device resolution and drawing scale of the page being burnt; the scale is restored
// and the resolution set back to the screen's on every way out.
class BurnResolution {
public:
    BurnResolution(double x, double y, double zoom)
        : scale_(get_draw_scale())
    {
        // scale_ was read in the initializer list, before this changes the scale. The zoom is a
        // percentage: 50 gives a drawing scale of 0.5.
        set_device_dpi(x, y);
        set_draw_scale(zoom / 100.0);
    }
    ~BurnResolution()
    {
        set_draw_scale(scale_);
        set_device_dpi(screen_xdpi(), screen_ydpi());
    }
    BurnResolution(const BurnResolution&) = delete;
    BurnResolution& operator=(const BurnResolution&) = delete;

private:
    double scale_;
};

// A memory device context with a bitmap selected; both deleted on every way out.
class PageBitmap {
public:
    PageBitmap()
        : dc_(win::CreateCompatibleDC(nullptr))
    {
    }
    ~PageBitmap()
    {
        // A bitmap must not be deleted while it is selected into a device context, so the previous
        // one is selected back first.
        if (bitmap_) {
            win::SelectObject(dc_, previous_);
            win::DeleteObject(bitmap_);
        }
        if (dc_)
            win::DeleteDC(dc_);
    }
    PageBitmap(const PageBitmap&) = delete;
    PageBitmap& operator=(const PageBitmap&) = delete;

    win::HDC dc() const { return dc_; }
    win::HBITMAP bitmap() const { return bitmap_; }
    // Takes over the bitmap, which the destructor deletes. Call it at most once for each object: a
    // second call would overwrite the handle of the first bitmap and of the context's original
    // one.
    void take(win::HBITMAP bitmap)
    {
        bitmap_ = bitmap;
        previous_ = win::SelectObject(dc_, bitmap);
    }

private:
    win::HDC dc_ = nullptr;
    win::HBITMAP bitmap_ = nullptr;
    win::HBITMAP previous_ = nullptr;
};

// The bitmap's rows (16-bit padded, 0 = black as the drawing layer keeps one-bit bitmaps)
// as a kit raster (1 = black).
std::optional<imaging::Raster> raster_of_bitmap(win::HBITMAP bitmap, int width, int height)
{
    // Rows are padded to whole 16-bit words: a width of 17 gives (17 + 15) / 16 = 2 words, so 4
    // bytes, of which (17 + 7) / 8 = 3 hold pixels.
    const std::size_t row = static_cast<std::size_t>((width + 15) / 16) * 2;
    std::vector<std::uint8_t> bits(row * static_cast<std::size_t>(height));
    if (win::GetBitmapBits(bitmap, static_cast<win::LONG>(bits.size()), bits.data())
        != static_cast<win::LONG>(bits.size()))
        return std::nullopt;
    auto raster = imaging::make_raster(imaging::PixelForm::bilevel, width, height);
    if (!raster)
        return std::nullopt;
    const std::size_t used = static_cast<std::size_t>((width + 7) / 8);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = bits.data() + row * static_cast<std::size_t>(y);
        std::uint8_t* out = raster->row(y);
        for (std::size_t i = 0; i < used; ++i)
            out[i] = static_cast<std::uint8_t>(~in[i]);
        // The inversion turned padding bits as well, so those past the width are cleared. For a
        // width of 17 the mask is 0xFF << 7 cut to a byte, 0x80, which keeps only the one pixel
        // that belongs to the row.
        if (width % 8)
            out[used - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    }
    return raster;
}

// Writes the page as a one-page Group 4 TIFF at the path through the kit's writer.
bool write_group4(imaging::KitPage& page, const std::string& path)
{
    using namespace imaging;
    BurnState& state = burn_state();
    // The writer is loaded at the first burn and used again by later ones. A failed load empties
    // the record, so that the next burn tries again instead of taking a half-filled record for a
    // loaded one.
    if (!state.writer.instance && Check(nullptr, kit_load_filter("PIXFPACK", state.writer), 1)) {
        state.writer = FilterRecord {};
        return false;
    }
    FilterRecord feeder;
    if (Check(nullptr, kit_load_filter("FROMPIXM", feeder), 1))
        return false;
    // Runs on every return below. The feeder's links to the writer and to the page are dropped
    // before it is unloaded; the writer itself stays loaded.
    struct Unload {
        FilterRecord& record;
        ~Unload()
        {
            filter_message(record, kit_message_link, 0, std::monostate {});
            kit_set_input(record, std::monostate {});
            kit_unload_filter(record);
        }
    } unload {feeder};
    std::array<std::byte, kit_work_buffer_bytes> work {};
    // The chain stops at the first step that fails, so kit_run is reached only when every setting
    // was accepted. Path and file format go to the writer, compression and orientation to the
    // feeder.
    const bool ready = Check(feeder.instance, kit_set_input(feeder, &page), 1) == 0
        && Check(feeder.instance, filter_message(feeder, kit_message_link, 0, &state.writer), 1) == 0
        && Check(state.writer.instance, filter_message(state.writer, kit_message_text, attribute_output_path, std::string_view(path)), 1) == 0
        && Check(state.writer.instance, filter_message(state.writer, kit_message_integer, attribute_file_format, file_format_tiff), 1) == 0
        && Check(feeder.instance, filter_message(feeder, kit_message_integer, tag_compression, static_cast<std::int32_t>(compression_group4)), 1) == 0
        && Check(feeder.instance, filter_message(feeder, kit_message_integer, tag_orientation, 1), 1) == 0;
    return ready && Check(state.writer.instance, kit_run(feeder, work), 1) == 0;
}

// Steps of the burn that change the file; 1 done, 0 not.
int burn_page(const std::string& path, const image_t& page, double zoom)
{
    // Declared first and therefore destroyed last: the display's page state comes back only after
    // the canvas and the resolution are gone. It must be active before load_annotation runs.
    PrivatePageState private_state;
    int width = 0;
    int height = 0;
    double x_resolution = 0;
    double y_resolution = 0;
    int bits = 0;
    int samples = 0;
    // Only pages of one bit and one sample are burnt. Others return 0 before anything is drawn or
    // written.
    if (!TasPixmTiffInfo(path, width, height, x_resolution, y_resolution)
        || !TasPixmTiffColorInfo(path, bits, samples) || bits != 1 || samples != 1)
        return 0;
    BurnResolution resolution(x_resolution, y_resolution, zoom);
    PageBitmap canvas;
    if (!canvas.dc())
        return 0;
    // The extent is passed as pixels divided by resolution: 1700 pixels at 200 per inch give 8.5.
    const win::HBITMAP bitmap = TasPixmCreateBitmap(
        canvas.dc(), path, 0, 0, width / x_resolution, height / y_resolution);
    if (!bitmap)
        return 0;
    canvas.take(bitmap);
    // From here on the size is the one the bitmap really has, and the raster and the page tags
    // both use it.
    win::BITMAP shape {};
    win::GetObject(bitmap, &shape);
    width = shape.bmWidth;
    height = shape.bmHeight;
    // The page's own pixels are inverted here and again in raster_of_bitmap, so they come out as
    // they were, while annotations painted in between are inverted only once. Removing either
    // inversion would turn the page negative.
    win::PatBlt(canvas.dc(), 0, 0, width, height, win::DSTINVERT);

    load_annotation(page, 0, 0, 0, nullptr, 1);
    ann_paint_cb(nullptr, canvas.dc(), 0, 0, win::RECT {0, 0, width, height}, 0, -1, 1);
    new_annotation();

    auto kit_page = imaging::kit_page_create();
    auto raster = raster_of_bitmap(bitmap, width, height);
    if (!raster)
        return 0;
    kit_page->raster = std::move(*raster);
    kit_page->tags[imaging::tag_width] = static_cast<std::uint32_t>(width);
    kit_page->tags[imaging::tag_length] = static_cast<std::uint32_t>(height);
    kit_page->tags[imaging::tag_bits_per_sample] = 1;
    kit_page->tags[imaging::tag_samples_per_pixel] = 1;
    // In TIFF a photometric value of 0 means that zero is white, which matches the raster's 1 =
    // black.
    kit_page->tags[imaging::tag_photometric] = 0;
    kit_page->tags[imaging::tag_x_resolution] = imaging::resolution_word_of(std::round(x_resolution));
    kit_page->tags[imaging::tag_y_resolution] = imaging::resolution_word_of(std::round(y_resolution));

    // A new file beside the page, renamed over it only after a good write.
    const std::string fresh = path + ".~" + sys::random_hex(8);
    if (!write_group4(*kit_page, fresh)) {
        ::unlink(fresh.c_str());
        return 0;
    }
    // Both names lie in the same folder, so the rename stays within one file system and replaces
    // the page in a single step. If it fails, the page is left as it was and the new file is
    // removed.
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return 0;
    }
    return 1;
}

} // namespace

// Returns an empty string when there is no private folder. The path is worked out anew at each
// call, so writing, measuring and deleting the file all rely on KELTMP staying the same in
// between.
std::string annotation_notes_path()
{
    const auto folder = private_temporary_folder();
    return folder ? *folder + "/" + notes_file_name : std::string();
}

// The writer is unloaded while its record is still filled in. The printer is dropped as well and
// has to be set again before notes can be printed; the next burn loads the writer anew.
void annotation_burn_reset()
{
    BurnState& state = burn_state();
    if (state.writer.instance)
        imaging::kit_unload_filter(state.writer);
    state = BurnState {};
}

void set_annotation_text_printer(AnnotationTextPrinter printer)
{
    burn_state().printer = printer;
}

// Walks the page's records and appends the lines of its notes to the notes file. With a print
// target the file is printed and deleted here; with none it stays for the caller to move or
// remove.
ErrorWord print_annotation_notes(win::HDC print_target, const image_t& page, int copies, int print_job)
{
    const std::string path = annotation_notes_path();
    // An empty path becomes descriptor -1 and ends in the same error as a failed open. O_APPEND
    // adds to a notes file that is still there, and mode 0600 lets only its owner read a new one.
    sys::UniqueFd file(path.empty() ? -1
                                    : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        return KelErr("print", 752, path, 3);

    std::string prefix;
    std::string pitch = "10 cpi";
    // Only a print job gets the prefix and asks the server for the pitch. If that request fails,
    // the default pitch decides the wrap width.
    if (print_job) {
        prefix = "\x01";
        std::string value;
        std::string name = "Pitch";
        if (api_send(KelGetServerKel(), SvrGetOption, {'P', &name, &value}) == 0)
            pitch = value;
    }
    const int width = notes_wrap_width(pitch);

    ann_t key;
    key.ann_docid = page.image_docid.view();
    key.ann_docseq = page.image_docseq;
    key.ann_page = page.image_page;
    // The requests fill record with what they find, so key keeps the page's own values for the
    // comparison below.
    ann_t record = key;
    std::optional<std::string> text;
    std::optional<std::pair<ann_t, std::string>> insertion;
    int notes = 0;
    ErrorWord ended = api_send(KelGetServerKel(), SvrRecFirst, {table_read, &record, page_key_bytes, &text});
    for (; ended == 0;
         ended = api_send(KelGetServerKel(), SvrRecNext, {table_read, &record, page_key_bytes, &text})) {
        // The walk can run on into the records of another page; that counts as the end of the
        // list.
        if (record.ann_docid != key.ann_docid || record.ann_docseq != key.ann_docseq || record.ann_page != key.ann_page) {
            ended = kel_fail(error_no_more);
            break;
        }
        // Sticky notes are written at once and numbered from 1 in walk order. An insertion note is
        // held back, so that it comes after them with number 0; if there are several, the last one
        // read is kept.
        if (record.ann_type == 'N')
            write_all(file.get(), annotation_note_lines(record, page, text.value_or(""), prefix, ++notes, width));
        else if (record.ann_type == 'I')
            insertion.emplace(record, text.value_or(""));
        // Otherwise a record without text could take over the text of the one before.
        text.reset();
    }
    if (insertion)
        write_all(file.get(), annotation_note_lines(insertion->first, page, insertion->second, prefix, 0, width));
    // Closes the file before it is measured, printed or renamed by its path.
    file = sys::UniqueFd();

    if (print_target) {
        if (file_size(path) > 0 && burn_state().printer)
            burn_state().printer(path.c_str(), print_target, copies);
        ::unlink(path.c_str());
    }
    // A page without any annotation ends its walk at the first read, as "not found".
    const int number = KelErrNo(ended);
    return number == error_no_more || number == error_not_found ? 0 : ended;
}

// Burns first and gathers the notes second. A null or empty path skips the burn, a null notes_name
// skips the notes. A 0 from the notes part does not undo a burn already made.
int TasAddAnnotationToTiff(const char* path, const image_t* page, double zoom, std::string* notes_name)
{
    if (!page)
        return 0;
    if (path && *path && !burn_page(path, *page, zoom))
        return 0;
    if (!notes_name)
        return 1;
    if (print_annotation_notes(nullptr, *page, 0, 0) != 0)
        return 0;
    const std::string notes = annotation_notes_path();
    if (file_size(notes) > 0) {
        std::string name;
        // The notes leave their fixed name for a temporary one, so the next page starts with a new
        // file instead of appending to this one.
        if (KelTemp(name, "att") != 0 || KelRename(notes, name) != 0)
            return 0;
        *notes_name = name;
        return 1;
    }
    ::unlink(notes.c_str());
    // An empty name together with a result of 1 tells the caller that the page has no notes.
    notes_name->clear();
    return 1;
}

int annotation_tiff_operation(std::string_view path, const image_t& page, double zoom, std::string& notes_file)
{
    const std::string file(path);
    return TasAddAnnotationToTiff(file.c_str(), &page, zoom, &notes_file);
}
