// The real recognition engine: text by Tesseract 5 over page images read with Leptonica,
// barcodes by ZBar. How it answers:
// - GetVersion is Tesseract's version (major * 10000 + minor * 100 + patch); no training
//   (SupportTraining 0; TrainningStart and SendTrainningCommand answer error word 261,
//   TrainningUpdateStatus 1); user lexicons are supported.
// - Initialize loads the language model named by the setting ZUNOCR_LANGUAGE ("eng" when it
//   is not set): 1 when it cannot be loaded. Recognition calls before it load it themselves.
// - SetLexiconDictionary adds the words of a word file (platform/ocr/text/word_file.h) to the
//   user words of the next image: those of every file given since the previous image. The
//   model is loaded again only when that set of words differs from the one it holds.
// - LoadImage reads the first page with its resolution (300 dpi when the file has none). A
//   page whose vertical resolution differs from the horizontal one is scaled to square
//   pixels at the horizontal resolution, and zones are scaled with it. An image that cannot
//   be read leaves no image: later calls then write nothing and still answer.
// - SetZone(zone) adds a zone (non-zero only when no image is loaded); SetZone(null) forgets
//   them. A zone's kind limits its characters: 2 and 10 digits, 3 Roman numerals, 4 dates,
//   5 times, 6 money, 7 SSNs, 8 phone numbers; 0 and the others any character. A zone of class
//   mode 0 (raw text and user lexicons, whose class bits can equal a built-in class number)
//   takes any character whatever its kind.
// - Recognize appends prefix, text and terminator for every zone set since the last
//   clearing; the text is its words joined by single blanks, and never holds the
//   terminator. It answers non-zero only when the result file cannot be written.
// - RecognizeWholePage writes the page's text (Tesseract's lines) into the file.
// - RecognizeBarCode reads the area (inches; all four 0: the whole page) with ZBar and
//   answers the groups of platform/ocr/text/barcode_answer.h, boxes in page pixels.
#include "platform/ocr/zunocr.h"

#include "base/env_overlay.h"
#include "platform/ocr/text/barcode_answer.h"
#include "platform/ocr/text/word_file.h"

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <zbar.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The error word of number 261 (not available): the number in the high 16 bits.
constexpr int32_t training_not_available = 261 << 16;
constexpr int default_resolution = 300;

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

struct ScannerFree {
    void operator()(zbar::zbar_image_scanner_t* scanner) const { zbar::zbar_image_scanner_destroy(scanner); }
};

struct TesseractEngine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::vector<std::string> model_words; // the user words the loaded model holds
    std::vector<std::string> pending_words; // given since the previous image
    std::string words_file; // the model's user words on disk
    PixPtr image; // square pixels
    int resolution = default_resolution;
    double y_scale = 1.0; // zone rows of the file to rows of image
    std::vector<OcrZone> zones;
    std::unique_ptr<zbar::zbar_image_scanner_t, ScannerFree> scanner;
};

TesseractEngine& engine()
{
    static TesseractEngine state;
    return state;
}

void quiet_leptonica()
{
    static const bool quiet = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        return true;
    }();
    (void)quiet;
}

void drop_words_file()
{
    TesseractEngine& s = engine();
    if (!s.words_file.empty())
        ::unlink(s.words_file.c_str());
    s.words_file.clear();
}

// The model with the words; false when it cannot be loaded (no model is left then).
bool load_model(const std::vector<std::string>& words)
{
    TesseractEngine& s = engine();
    if (s.api) {
        s.api->End();
        s.api.reset();
    }
    drop_words_file();
    std::vector<std::string> names {"debug_file"};
    std::vector<std::string> values {"/dev/null"};
    if (!words.empty()) {
        std::error_code ignored;
        std::string path = (std::filesystem::temp_directory_path(ignored) / "zunocr-words-XXXXXX").string();
        const int fd = ::mkstemp(path.data());
        if (fd >= 0) {
            ::close(fd);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (const std::string& word : words)
                out << word << '\n';
            s.words_file = path;
            names.push_back("user_words_file");
            values.push_back(path);
        }
    }
    const std::string language = zun_getenv("ZUNOCR_LANGUAGE").value_or("eng");
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, language.empty() ? "eng" : language.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names,
            &values, false)
        != 0) {
        api->End();
        drop_words_file();
        s.model_words.clear();
        return false;
    }
    s.api = std::move(api);
    s.model_words = words;
    return true;
}

bool ensure_model()
{
    TesseractEngine& s = engine();
    return s.api || load_model(s.model_words);
}

const char* whitelist(int32_t kind)
{
    switch (kind) {
    case 2:
    case 10: return "0123456789";
    case 3: return "IVXLCDMivxlcdm";
    case 4: return "0123456789/-.";
    case 5: return "0123456789:.APMapm";
    case 6: return "0123456789$.,-";
    case 7: return "0123456789-";
    case 8: return "0123456789()-+.";
    default: return "";
    }
}

// Words joined by single blanks, without the terminator.
std::string zone_words(const char* recognised, std::string_view terminator)
{
    std::string joined;
    bool blank = false;
    for (const char* c = recognised; c && *c; ++c) {
        if (std::isspace(static_cast<unsigned char>(*c))) {
            blank = !joined.empty();
            continue;
        }
        if (blank)
            joined += ' ';
        blank = false;
        joined += *c;
    }
    if (!terminator.empty())
        for (std::size_t at = joined.find(terminator); at != std::string::npos; at = joined.find(terminator))
            joined.erase(at, terminator.size());
    return joined;
}

std::string bounded(const char* chars, std::size_t size)
{
    return std::string(chars, ::strnlen(chars, size));
}

// The recognised text of a rectangle of the image (all of it when the rectangle is empty).
std::string recognise(tesseract::PageSegMode mode, const char* characters, int left, int top, int width, int height)
{
    TesseractEngine& s = engine();
    s.api->SetPageSegMode(mode);
    s.api->SetVariable("tessedit_char_whitelist", characters);
    s.api->SetImage(s.image.get());
    s.api->SetSourceResolution(s.resolution);
    if (width > 0 && height > 0)
        s.api->SetRectangle(left, top, width, height);
    const std::unique_ptr<char[]> text(s.api->GetUTF8Text());
    return text ? std::string(text.get()) : std::string();
}

int resolution_of(l_int32 value)
{
    return value > 0 ? value : default_resolution;
}

// An 8-bit image of the pixels (Y800 for ZBar).
PixPtr grey_of(Pix* pix)
{
    if (pixGetDepth(pix) == 8 && !pixGetColormap(pix))
        return PixPtr(pixClone(pix));
    return PixPtr(pixConvertTo8(pix, 0));
}

// A linear symbol's box as the scanner reports it ends where the scan lines decoded, a few
// modules inside its outer bars: each side is moved out along the box's middle row to the
// last dark pixel before a gap of more than three times the narrowest bar (the quiet zone).
void widen_to_bars(const std::vector<unsigned char>& pixels, int width, int& x1, int y1, int& x2, int y2)
{
    const int row = (y1 + y2) / 2;
    const auto dark = [&](int x) {
        return x >= 0 && x < width && pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] < 128;
    };
    int narrowest = width;
    for (int x = x1, run = 0; x <= x2 + 1; ++x) {
        if (x <= x2 && dark(x)) {
            ++run;
            continue;
        }
        if (run > 0)
            narrowest = std::min(narrowest, run);
        run = 0;
    }
    if (narrowest == width)
        return;
    const int reach = 3 * narrowest;
    for (int gap = 0, x = x1 - 1; x >= 0 && gap <= reach; --x) {
        gap = dark(x) ? 0 : gap + 1;
        if (gap == 0)
            x1 = x;
    }
    for (int gap = 0, x = x2 + 1; x < width && gap <= reach; ++x) {
        gap = dark(x) ? 0 : gap + 1;
        if (gap == 0)
            x2 = x;
    }
}

std::vector<FoundBarcode> scan_barcodes(Pix* pix, int offset_x, int offset_y)
{
    TesseractEngine& s = engine();
    if (!s.scanner) {
        s.scanner.reset(zbar::zbar_image_scanner_create());
        zbar::zbar_image_scanner_set_config(s.scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
        zbar::zbar_image_scanner_set_config(s.scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_X_DENSITY, 1);
        zbar::zbar_image_scanner_set_config(s.scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_Y_DENSITY, 1);
    }
    std::vector<FoundBarcode> found;
    const PixPtr grey = grey_of(pix);
    if (!grey)
        return found;
    const int width = pixGetWidth(grey.get());
    const int height = pixGetHeight(grey.get());
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const l_uint32* line = pixGetData(grey.get()) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(grey.get());
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]
                = static_cast<unsigned char>(GET_DATA_BYTE(line, x));
    }
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    zbar::zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
    zbar::zbar_scan_image(s.scanner.get(), image);
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol;
         symbol = zbar::zbar_symbol_next(symbol)) {
        FoundBarcode code;
        code.value = std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
        code.symbology = zbar::zbar_get_symbol_name(zbar::zbar_symbol_get_type(symbol));
        const unsigned points = zbar::zbar_symbol_get_loc_size(symbol);
        int x1 = width, y1 = height, x2 = -1, y2 = -1;
        for (unsigned i = 0; i < points; ++i) {
            x1 = std::min(x1, zbar::zbar_symbol_get_loc_x(symbol, i));
            y1 = std::min(y1, zbar::zbar_symbol_get_loc_y(symbol, i));
            x2 = std::max(x2, zbar::zbar_symbol_get_loc_x(symbol, i));
            y2 = std::max(y2, zbar::zbar_symbol_get_loc_y(symbol, i));
        }
        if (x2 < 0)
            x1 = y1 = x2 = y2 = 0;
        const zbar::zbar_symbol_type_t type = zbar::zbar_symbol_get_type(symbol);
        if (x2 >= 0 && type != zbar::ZBAR_QRCODE && type != zbar::ZBAR_SQCODE)
            widen_to_bars(pixels, width, x1, y1, x2, y2);
        code.x1 = x1 + offset_x;
        code.y1 = y1 + offset_y;
        code.x2 = x2 + offset_x;
        code.y2 = y2 + offset_y;
        found.push_back(std::move(code));
    }
    zbar::zbar_image_destroy(image);
    return found;
}

int pixels_of(double inches, int resolution)
{
    const double value = inches * resolution;
    if (!(value > -1e9 && value < 1e9))
        return 0;
    return static_cast<int>(value);
}

} // namespace

extern "C" {

int32_t ZUNOCR_GetVersion(void)
{
    int major = 0, minor = 0, patch = 0;
    std::sscanf(tesseract::TessBaseAPI::Version(), "%d.%d.%d", &major, &minor, &patch);
    return std::max(1, major * 10000 + minor * 100 + patch);
}

int32_t ZUNOCR_SupportTraining(void) { return 0; }
int32_t ZUNOCR_SupportLexicon(void) { return 1; }

int32_t ZUNOCR_Initialize(void)
{
    quiet_leptonica();
    return ensure_model() ? 0 : 1;
}

int32_t ZUNOCR_Terminate(void)
{
    TesseractEngine& s = engine();
    if (s.api)
        s.api->End();
    s.api.reset();
    drop_words_file();
    s.model_words.clear();
    s.pending_words.clear();
    s.image.reset();
    s.zones.clear();
    return 0;
}

int32_t ZUNOCR_SetLexiconDictionary(const char* word_file)
{
    if (!word_file)
        return 0;
    std::ifstream in(word_file, std::ios::binary);
    TesseractEngine& s = engine();
    for (std::string& word : read_word_file(in))
        if (std::find(s.pending_words.begin(), s.pending_words.end(), word) == s.pending_words.end())
            s.pending_words.push_back(std::move(word));
    return 0;
}

int32_t ZUNOCR_LoadImage(const char* image_file, const char*)
{
    quiet_leptonica();
    TesseractEngine& s = engine();
    s.image.reset();
    s.zones.clear();
    std::vector<std::string> words = std::move(s.pending_words);
    s.pending_words.clear();
    if (!s.api || words != s.model_words)
        load_model(words);
    if (!image_file)
        return 0;
    PixPtr read(pixRead(image_file));
    if (!read)
        return 0;
    const int x_resolution = resolution_of(pixGetXRes(read.get()));
    const int y_resolution = resolution_of(pixGetYRes(read.get()));
    s.resolution = x_resolution;
    s.y_scale = static_cast<double>(x_resolution) / y_resolution;
    if (x_resolution != y_resolution) {
        PixPtr square(pixScale(read.get(), 1.0f, static_cast<l_float32>(s.y_scale)));
        if (!square)
            return 0;
        pixSetResolution(square.get(), x_resolution, x_resolution);
        read = std::move(square);
    }
    s.image = std::move(read);
    return 0;
}

int32_t ZUNOCR_SetZone(const OcrZone* zone)
{
    TesseractEngine& s = engine();
    if (!zone) {
        s.zones.clear();
        return 0;
    }
    if (!s.image)
        return 1;
    s.zones.push_back(*zone);
    return 0;
}

} // extern "C"

namespace {

// Recognize and OCRMultiZones.
int32_t recognise_zones(const char* result_file)
{
    TesseractEngine& s = engine();
    if (!s.image || s.zones.empty() || !ensure_model())
        return 0;
    std::string written;
    const int image_width = static_cast<int>(pixGetWidth(s.image.get()));
    const int image_height = static_cast<int>(pixGetHeight(s.image.get()));
    for (const OcrZone& zone : s.zones) {
        const int top = std::clamp(static_cast<int>(std::lround(zone.top * s.y_scale)), 0, image_height);
        const int left = std::clamp(zone.left, 0, image_width);
        const int width = std::clamp(zone.width, 0, image_width - left);
        const int height = std::clamp(static_cast<int>(std::lround(zone.height * s.y_scale)), 0, image_height - top);
        const std::string terminator = bounded(zone.terminator, sizeof zone.terminator);
        const std::string text = width > 0 && height > 0
            ? zone_words(recognise(tesseract::PSM_SINGLE_BLOCK, zone.class_mode == 0 ? "" : whitelist(zone.kind), left,
                             top, width, height)
                             .c_str(),
                  terminator)
            : std::string();
        written += bounded(zone.prefix, sizeof zone.prefix) + text + terminator;
    }
    if (!result_file)
        return 1;
    std::ofstream out(result_file, std::ios::binary | std::ios::app);
    out << written;
    out.close();
    return out ? 0 : 1;
}

} // namespace

extern "C" {

int32_t ZUNOCR_Recognize(const char* result_file)
{
    return recognise_zones(result_file);
}

int32_t ZUNOCR_PostRecognize(const char*) { return 0; }

int32_t ZUNOCR_RecognizeWholePage(const char* text_file)
{
    TesseractEngine& s = engine();
    if (!s.image || !text_file || !ensure_model())
        return 0;
    const std::string text = recognise(tesseract::PSM_AUTO, "", 0, 0, 0, 0);
    std::ofstream out(text_file, std::ios::binary | std::ios::trunc);
    out << text;
    return 0;
}

int32_t ZUNOCR_UnloadImage(void)
{
    TesseractEngine& s = engine();
    s.image.reset();
    s.zones.clear();
    if (s.api)
        s.api->Clear();
    return 0;
}

int32_t ZUNOCR_LoadBarcodeModule(void)
{
    return 0;
}

int32_t ZUNOCR_AddBarcodeZone(double, double, double, double)
{
    return 0;
}

int32_t ZUNOCR_RecognizeBarCode(const char* image_file, double left, double top, double width, double height,
    char* answer, int32_t size)
{
    quiet_leptonica();
    if (!image_file)
        return 1;
    const PixPtr page(pixRead(image_file));
    if (!page)
        return 1;
    const int x_resolution = resolution_of(pixGetXRes(page.get()));
    const int y_resolution = resolution_of(pixGetYRes(page.get()));
    int x = 0, y = 0;
    PixPtr area;
    if (left == 0 && top == 0 && width == 0 && height == 0) {
        area.reset(pixClone(page.get()));
    } else {
        x = std::max(0, pixels_of(left, x_resolution));
        y = std::max(0, pixels_of(top, y_resolution));
        const int w = pixels_of(width, x_resolution);
        const int h = pixels_of(height, y_resolution);
        if (w <= 0 || h <= 0 || x >= static_cast<int>(pixGetWidth(page.get()))
            || y >= static_cast<int>(pixGetHeight(page.get())))
            return 0;
        Box* box = boxCreate(x, y, w, h);
        area.reset(pixClipRectangle(page.get(), box, nullptr));
        boxDestroy(&box);
        if (!area)
            return 0;
    }
    const std::vector<FoundBarcode> found = scan_barcodes(area.get(), x, y);
    if (!answer || size <= 0)
        return 0;
    const std::string text = barcode_answer(found, static_cast<std::size_t>(size));
    if (found.empty())
        return 0;
    std::memcpy(answer, text.c_str(), text.size() + 1);
    return 0;
}

int32_t ZUNOCR_FreeBarcodeModule(void)
{
    engine().scanner.reset();
    return 0;
}

int32_t ZUNOCR_TrainningStart(const char*, const char*, const char*) { return training_not_available; }
int32_t ZUNOCR_SendTrainningCommand(int32_t, const char*) { return training_not_available; }
int32_t ZUNOCR_TrainningUpdateStatus(const char*, int32_t, int32_t, const char*, char*, int32_t*, int32_t*, OcrDataBlock*)
{
    return 1;
}
int32_t ZUNOCR_TrainningEnd(void) { return 0; }
int32_t ZUNOCR_GUIStartTraining(const char*) { return training_not_available; }
int32_t ZUNOCR_OCRMultiZones(const char* result_file) { return recognise_zones(result_file); }
int32_t ZUNOCR_SetTradeOff(int32_t) { return 0; }

int32_t ZUNOCR_FindTextByColumn(const char*, double* x, double* y)
{
    if (x)
        *x = -1.0;
    if (y)
        *y = -1.0;
    return 0;
}

int32_t ZUNOCR_FindTextByZone(const OcrZone*, char* output, int32_t length)
{
    if (output && length > 0)
        std::memset(output, 0, static_cast<std::size_t>(length));
    return 0;
}

} // extern "C"
