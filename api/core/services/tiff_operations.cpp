/*
 * Keeps one process-wide table of function pointers and routes each public call through its
 * matching slot. The viewer fills the table with KelTiffRegister; before that, and again after a
 * reset, the slots are null and the calls do nothing.
 */
#include "api/core/services/tiff_operations.h"

#include <utility>

namespace {

TiffFuncs& registered()
{
    static TiffFuncs functions;
    return functions;
}

// Perfect forwarding passes reference parameters such as width or status through to the registered
// function, so it writes straight into the caller's variables. With a null slot they keep their
// old values, and the 0 returned is the only sign.
template <class Function, class... Args> int forward(Function slot, Args&&... args)
{
    return slot ? slot(std::forward<Args>(args)...) : 0;
}

} // namespace

void KelTiffRegister(const TiffFuncs& functions)
{
    // The whole table is replaced, not merged: a slot left null in the new table switches off an
    // operation registered earlier.
    registered() = functions;
}

bool KelTiffInfoRegistered()
{
    // Only the info slot is tested, so true does not promise that the other operations are
    // present.
    return registered().info != nullptr;
}

int KelTiffClipRotate(std::string_view input, std::string_view output, double x, double y,
    double width, double height, int angle, int mode)
{
    return forward(registered().clip_rotate, input, output, x, y, width, height, angle, mode);
}

int KelTiffInfo(
    std::string_view path, int& width, int& length, double& x_resolution, double& y_resolution)
{
    return forward(registered().info, path, width, length, x_resolution, y_resolution);
}

int KelTiffColorInfo(std::string_view path, int& bits_per_sample, int& samples_per_pixel)
{
    return forward(registered().color_info, path, bits_per_sample, samples_per_pixel);
}

int KelFormToTiff(std::string_view form_group, std::string_view form_name,
    std::string_view data_path, char page_type, std::int16_t page, double resolution, double zoom,
    std::optional<std::string_view> output, ErrorWord& status)
{
    return forward(registered().form_to_tiff, form_group, form_name, data_path, page_type, page,
        resolution, zoom, output, status);
}

int KelAddAnnotationToTiff(
    std::string_view tiff_path, const image_t& page, double zoom, std::string& notes_file)
{
    return forward(registered().add_annotation_to_tiff, tiff_path, page, zoom, notes_file);
}

int KelTiffPageCount(std::string_view path)
{
    return forward(registered().page_count, path);
}

int KelTiffExtractPage(std::string_view multi_page_path, std::string_view new_page_path)
{
    return forward(registered().extract_page, multi_page_path, new_page_path);
}

int KelTiffAppendPage(std::string_view multi_page_path, std::optional<std::string_view> page_path)
{
    return forward(registered().append_page, multi_page_path, page_path);
}

void tiff_operations_reset()
{
    registered() = TiffFuncs {};
}
