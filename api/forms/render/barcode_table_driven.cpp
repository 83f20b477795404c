// The table-driven symbologies: Interleaved 2 of 5, Code 39 (plain and full ASCII), Codabar,
// UPC-A and EAN-13, each drawn from its element rows.
#include "api/core/services/c_number_text.h"
#include "api/forms/render/barcode_encoders.h"
#include "api/forms/render/barcode_tables.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr std::size_t max_element_string = 255;

// Read from the options text of a symbology row: "12MCBe" means twelve characters, weight 3 on the
// odd places, a computed check digit, module drawing and EAN layout. A fixed length includes the
// check digit; a value below 1 means no fixed length.
struct Options {
    int fixed_length = 0;
    bool check_digit = false; // 'C'
    bool weight_odd = false; // 'M'
    bool weight_even = false; // 'm'
    bool even_count = false; // 'E'
    bool interleaved = false; // 'I'
    bool modules = false; // 'B'
    bool ean = false; // 'e'
};

Options read_options(std::string_view letters)
{
    // The search is case-sensitive, which keeps 'M' apart from 'm' and 'E' from 'e'.
    const auto has = [&](char letter) { return letters.find(letter) != std::string_view::npos; };
    Options options;
    options.fixed_length = leading_int(letters);
    options.check_digit = has('C');
    options.weight_odd = has('M');
    options.weight_even = has('m');
    options.even_count = has('E');
    options.interleaved = has('I');
    options.modules = has('B');
    options.ean = has('e');
    return options;
}

// Mod-10 check digit over the characters' values (character minus '0'), with weight 3 on the
// odd or even places as the options say. Non-digits take part with their own values, so they
// may give a character that has no element row, which is then skipped like any other.
char check_digit(std::string_view data, const Options& options)
{
    // Places count from the left, starting with an odd one. For "03600029145" with weight 3 on odd
    // places, the sums are 14 * 3 = 42 and 16, together 58, and the check digit is 2.
    long long odd_places = 0;
    long long even_places = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        (i % 2 == 0 ? odd_places : even_places) += static_cast<unsigned char>(data[i]) - '0';
    if (options.weight_odd)
        odd_places *= 3;
    else if (options.weight_even)
        even_places *= 3;
    const long long rest = (odd_places + even_places) % 10;
    return rest == 0 ? '0' : static_cast<char>('0' + 10 - rest);
}

// Lays down the elements of one table-driven barcode.
class ElementWriter {
public:
    // Keeps references to the pen and the row, so both must outlive the writer. Bars share one
    // top, set by height2, and the short ones simply end higher. The width texts are cut to whole
    // dots: 0.015 inch gives 4 dots, written as 0.0133.
    ElementWriter(BarPen& pen, const BarcodeSymbology& row, bool modules)
        : pen_(pen)
        , row_(row)
        , modules_(modules)
        , top_(pen.baseline - barcode_dots(row.height2))
        , narrow_dots_(barcode_dots(row.narrow))
        , short_height_(format_inches(row.height, 6, 3))
        , long_height_(format_inches(row.height2, 6, 3))
        , narrow_bar_(
              format_inches(static_cast<double>(barcode_dots(row.narrow + 0.0001)) / 300, 7, 4))
        , wide_bar_(format_inches(static_cast<double>(barcode_dots(row.wide + 0.0001)) / 300, 7, 4))
    {
    }

    // In module drawing a flag is one dark or light module, so the space flag is not used;
    // otherwise each call draws one bar and its following space.
    void element(bool bar, bool space, bool long_bar)
    {
        if (modules_)
            module(bar, long_bar);
        else
            bar_and_space(bar, space, long_bar);
    }

    // The space module after the last character, which draws a pending bar.
    void finish()
    {
        if (modules_)
            module(false, false);
    }

private:
    void bar_and_space(bool wide_bar, bool wide_space, bool long_bar)
    {
        const double bar_width = wide_bar ? row_.wide : row_.narrow;
        const double space_width = wide_space ? row_.wide : row_.narrow;
        pen_.bar(top_, pen_.x, long_bar ? long_height_ : short_height_,
            wide_bar ? wide_bar_ : narrow_bar_);
        // Each width is cut to dots on its own: a narrow bar of 0.015 and a wide space of 0.045
        // move the pen 4 + 13 = 17 dots.
        pen_.x += barcode_dots(space_width) + barcode_dots(bar_width);
    }

    // Adjacent dark modules are gathered in pending_ and drawn as one bar when a light module
    // arrives. With 4-dot modules, dark, dark, light draws an 8-dot bar and moves the pen 12 dots,
    // past the bar and the light module.
    void module(bool bar, bool long_bar)
    {
        if (bar) {
            pending_ += narrow_dots_;
            pending_long_ = long_bar;
            return;
        }
        if (pending_ == 0) {
            pen_.x += narrow_dots_;
            return;
        }
        pen_.bar(
            top_, pen_.x, pending_long_ ? long_height_ : short_height_, module_width(pending_));
        pen_.x += narrow_dots_ + pending_;
        pending_ = 0;
    }

    // The width text of a bar of so many dots; EAN bars span one to four modules.
    const std::string& module_width(long long dots)
    {
        // Widths of one to seven modules are formatted once and kept, an empty text marking one
        // not made yet. Any other width goes through other_width_, whose text lasts until the next
        // such call.
        const long long modules
            = narrow_dots_ > 0 && dots % narrow_dots_ == 0 ? dots / narrow_dots_ : 0;
        if (modules < 1 || modules >= static_cast<long long>(module_widths_.size())) {
            other_width_ = format_inches(static_cast<double>(dots) / 300, 6, 3);
            return other_width_;
        }
        std::string& text = module_widths_[static_cast<std::size_t>(modules)];
        if (text.empty())
            text = format_inches(static_cast<double>(dots) / 300, 6, 3);
        return text;
    }

    BarPen& pen_;
    const BarcodeSymbology& row_;
    bool modules_;
    long long top_;
    long long narrow_dots_;
    long long pending_ = 0;
    bool pending_long_ = false;
    std::string short_height_;
    std::string long_height_;
    std::string narrow_bar_;
    std::string wide_bar_;
    std::array<std::string, 8> module_widths_;
    std::string other_width_;
};

} // namespace

void apply_barcode_geometry(BarcodeSymbology& row, const std::string* geometry)
{
    if (!geometry)
        return;
    double* lengths[] = {&row.narrow, &row.wide, &row.height, &row.height2};
    const char* at = geometry->c_str();
    for (double* length : lengths) {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        // strtod leaves end at the start when it finds no number, so reading stops there: "0.02
        // 0.05" sets narrow and wide and leaves both heights alone.
        if (end == at)
            return;
        *length = value;
        at = end;
    }
}

std::optional<TableBarcodePlan> plan_table_symbology(
    const BarcodeSymbology& row, std::string_view data_in)
{
    const Options options = read_options(row.options);
    std::string data(data_in);
    if (options.fixed_length >= 1) {
        const std::size_t keep
            = static_cast<std::size_t>(options.fixed_length - (options.check_digit ? 1 : 0));
        // Padding with 21 zeros and keeping the right-hand end both fills and cuts to length: with
        // keep at 11, "123" becomes "00000000123", and longer data loses characters on the left.
        data.insert(0, 21, '0');
        data.erase(0, data.size() - std::min(keep, data.size()));
    } else if (options.even_count && (data.size() + (options.check_digit ? 1 : 0)) % 2 == 1) {
        data.insert(0, 1, '0');
    }
    // Every character of the data becomes at least one element character.
    if (data.size() > max_element_string)
        return std::nullopt;

    // Computed after the padding, which shifts the weighted places, and before the EAN-13 lead
    // digit is removed, since that digit counts too.
    std::string check;
    if (options.check_digit)
        check.assign(1, check_digit(data, options));

    TableBarcodePlan plan;
    // The first EAN-13 digit gets no bars of its own; it only selects the parity letters of the
    // six digits after it. A lead character that is not a digit is removed without setting parity.
    if (options.ean && options.fixed_length == 13 && !data.empty()) {
        const unsigned char first = static_cast<unsigned char>(data[0]);
        if (first >= '0' && first <= '9')
            plan.parity = ean13_parity(first - '0');
        data.erase(0, 1);
    }

    plan.elements = row.start;
    if (row.name == "Code 39 Extended") {
        for (char c : data)
            plan.elements += code39_full_ascii(static_cast<unsigned char>(c));
    } else {
        // The check digit counts towards the halves: eleven digits plus a check digit give six
        // before the middle and five plus the check digit after it.
        const std::size_t half = std::min((data.size() + check.size()) / 2, data.size());
        plan.elements.append(data, 0, half);
        plan.elements += row.middle;
        plan.elements.append(data, half);
    }
    plan.elements += check;
    plan.elements += row.stop;
    // Checked again because full ASCII can turn one character into two, and the start, middle and
    // stop are now included.
    if (plan.elements.size() > max_element_string)
        return std::nullopt;
    return plan;
}

void draw_table_symbology(BarPen& pen, const BarcodeSymbology& table_row, std::string_view data,
    const std::string* geometry)
{
    // Works on a copy, so the geometry of one barcode does not reach the shared table.
    BarcodeSymbology row = table_row;
    apply_barcode_geometry(row, geometry);
    const auto plan = plan_table_symbology(row, data);
    if (!plan)
        return;
    const Options options = read_options(row.options);
    const std::string& elements = plan->elements;
    const bool has_middle = !row.middle.empty();
    const char middle = has_middle ? row.middle[0] : '\0';

    ElementWriter writer(pen, row, options.modules);
    std::size_t parity_at = 0;
    bool middle_drawn = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::size_t place = i;
        const char character = elements[i];
        const BarcodeElement* element = find_barcode_element(row.base, character);
        if (!element)
            continue;
        bool even_parity = false;
        // The start '^' must not use up a parity letter; the letters belong to the digits that
        // follow it.
        if (character != '^' && parity_at < plan->parity.size())
            even_parity = plan->parity[parity_at++] == 'B';
        unsigned spaces = element->spaces;
        // The first character of a pair gives the bars and the second the spaces: "12" draws the
        // bars of 1 with the spaces of 2. A partner with no element row is still consumed, and the
        // first character's own space flags are used.
        if (options.interleaved && i + 1 < elements.size()) {
            ++i;
            if (const BarcodeElement* partner = find_barcode_element(row.base, elements[i]))
                spaces = partner->bars;
        }
        const bool is_middle = has_middle && character == middle;
        // In EAN layout the start, the first drawn digit, the middle, the last digit and the stop
        // get long bars: places 0, 1, 7, 13 and 14 of 15.
        const bool long_bar
            = !options.ean || is_middle || place < 2 || place + 2 >= elements.size();
        // In the EAN rows the spaces field holds the right-hand patterns, so it supplies the
        // modules once the middle has been drawn.
        const unsigned bars = middle_drawn ? element->spaces
            : even_parity                  ? element->even_bars
                                           : element->bars;
        for (int flag = element->count - 1; flag >= 0; --flag)
            writer.element((bars >> flag) & 1, (spaces >> flag) & 1, long_bar);
        if (is_middle)
            middle_drawn = true;
    }
    writer.finish();
}
