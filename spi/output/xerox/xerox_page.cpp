/*
 * Composes the pages of a Xerox stream: text positions, rules, image references, the choice of
 * printer fonts and the DJDE records that set up the page. The setters, font lookup and image
 * calls collect their results in one shared page state, and barr_page_end turns that state into
 * records in the order the stream needs. Font numbers handed out during a page are places in the
 * list that barr_page_end sends, so text and rules must be composed before it, and the numbers
 * mean nothing afterwards. Settings are sent when they differ from what was last sent. These, and
 * the uploaded images, are remembered from page to page until xerox_page_reset.
 */
#include "spi/output/xerox/xerox_page.h"

#include "api/forms/model/lookup_tables.h"
#include "client/viewer/raster/bitonal_rotate.h"
#include "spi/output/raster/interpress.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/xerox/xerox_stream.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Rules are drawn with characters of this font; it also fills the FONTS list of a page that used
// no font.
constexpr std::string_view form_font = "FORMSX";
constexpr std::string_view font_table = "XEROX FONT";
// Positions of the page's top left corner in the printer's frame.
constexpr int first_origin = 101;
constexpr int second_origin = 22;
// Rules longer or wider than a 16-bit position reaches are cut there.
constexpr int longest_rule = 0xFFFF;

// What the form asks for now; the values carry over to the next page. invert is not set from
// outside: setting_djdes works it out from duplex and landscape.
struct PageSettings {
    std::string paper;
    int landscape = 0;
    int source = 0;
    int bin = 0;
    int duplex = 0;
    int invert = 0;
};

// What the stream was last told. An empty field means not yet sent, so even a value of 0 counts as
// a change the first time.
struct SentSettings {
    std::optional<std::string> paper;
    std::optional<int> landscape;
    std::optional<int> source;
    std::optional<int> bin;
    std::optional<int> duplex;
    std::optional<int> invert;
};

// The fields have two lifetimes. fonts, printer_font, font_table and djde_list end with the page;
// settings, sent, image_cache and image_counter last until xerox_page_reset.
struct XeroxPage {
    PageSettings settings;
    SentSettings sent;
    std::vector<std::string> fonts; // the page's printer fonts in order of first use
    bool printer_font = false; // a request got a printer font on this page
    std::optional<std::vector<XeroxFontRow>> font_table; // loaded on the first request
    std::vector<std::string> djde_list; // image references of the page
    std::map<std::string, std::string> image_cache; // source file → printer image name
    int image_counter = 0;
};

XeroxPage& page_state()
{
    // There is one state for all callers, built on first use, so the calls for one page must not
    // be mixed with those for another.
    static XeroxPage page;
    return page;
}

// One row of the rule table: a fill kind with the highest fill value it covers.
struct RuleRow {
    int kind;
    int bound; // INT_MAX: any value
    // Grid on which a pattern starts, so that neighbouring fills line up; 1 marks a solid fill,
    // which needs no grid.
    int horizontal_step;
    // Divides the distance from the grid to give an index into characters. With steps 16 and 8 a
    // distance of 0 to 15 gives 0 or 1, so the two patterned characters are enough.
    int vertical_step;
    int longest_run;
    // Entry 0 fills the plain cells; a higher entry is used for the first cells, up to four, when
    // the start had to be moved back.
    std::array<unsigned char, 8> characters;
};

constexpr std::array<unsigned char, 8> solid_characters = {0x28, 0x3D, 0x3A, 0x37, 0x34, 0x31, 0x2E, 0x2B};
constexpr int any_value = 0x7FFFFFFF;

// Fill kind 1 (white) is not in the table: the printer has no way to take ink away, and a
// black rule where the form asked for white would hide what lies beneath.
constexpr std::array<RuleRow, 6> rule_table = {{
    {0, any_value, 1, 1, 512, solid_characters},
    {2, 20, 16, 8, 32, {0x10, 0x11}},
    {2, 80, 8, 4, 32, {0x12, 0x13}},
    {2, 99, 8, 4, 32, {0x14, 0x15}},
    {2, 100, 1, 1, 512, solid_characters},
    {3, 6, 16, 8, 32, {0x10, 0x11}},
}};

const RuleRow* rule_row(int kind, int value)
{
    // The first match wins, so rows of one kind must stay in order of rising bound. Kind 2 with
    // value 50 takes the row with bound 80; kind 2 with 101 or kind 3 with 7 finds none, and no
    // rule is drawn.
    for (const RuleRow& row : rule_table)
        if (row.kind == kind && row.bound >= value)
            return &row;
    return nullptr;
}

void page_djde(XeroxStream* stream, const std::string& text)
{
    const std::string record = barr_djde_record(text, false);
    barr_write(stream, record.data(), record.size());
}

std::string paper_name(std::string_view value)
{
    // Fewer than ten digits keeps the number within the range of int for atoi.
    const bool digits
        = !value.empty() && value.size() < 10 && std::all_of(value.begin(), value.end(), [](char c) {
              return c >= '0' && c <= '9';
          });
    if (digits) {
        switch (std::atoi(std::string(value).c_str())) {
        case 1:
            return "EXECUT";
        case 2:
            return "LETTER";
        case 3:
            return "LEGAL";
        case 26:
            return "A4";
        case 100:
            return "B5";
        default:
            break;
        }
    }
    // Other values, including numbers not listed above, pass through up to an opening parenthesis:
    // "A3(297x420)" gives "A3".
    return std::string(value.substr(0, value.find('(')));
}

std::string feed_djde(int source)
{
    // A feed given by barr_get_feed overrides the form's source. Otherwise sources 4 to 7 become
    // TRAY1 to TRAY4, and an unlisted source gives an empty text, which is not sent.
    if (const char* feed = barr_get_feed())
        return "FEED=" + std::string(feed) + ",;";
    switch (source) {
    case 2:
        return "FEED=UPPER,;";
    case 3:
        return "FEED=LOWER,;";
    case 4:
    case 5:
    case 6:
    case 7:
        return "FEED=TRAY" + std::to_string(source - 3) + ",;";
    default:
        return "";
    }
}

std::string destination_djde(int bin)
{
    if (bin == 2 || bin == 102)
        return "DESTINATION=TRAY,;";
    if (bin == 103)
        return "DESTINATION=EXPORT,;";
    return "DESTINATION=BIN,;";
}

// The side of the sheet whose image the printer turns over, by duplex mode and orientation.
int invert_code(int duplex, bool landscape)
{
    switch (duplex) {
    case 1:
        return landscape ? 1 : 0;
    case 2:
        return landscape ? 0 : 1;
    case 3:
        return landscape ? 2 : 3;
    case 4:
        return landscape ? 3 : 2;
    default:
        return 0;
    }
}

// Also records the value as sent, so a caller that gets true must send it; a second call with the
// same value returns false.
template <class T> bool changed(std::optional<T>& sent, const T& value)
{
    if (sent && *sent == value)
        return false;
    sent = value;
    return true;
}

// The settings that changed since they were last sent, as DJDE texts in order.
std::vector<std::string> setting_djdes()
{
    XeroxPage& page = page_state();
    PageSettings& now = page.settings;
    SentSettings& sent = page.sent;
    std::vector<std::string> texts;
    // A new paper selects another JDE, so the other settings are forgotten and sent again after
    // it. The paper itself is put back, or JDE would be repeated on the next page.
    if (changed(sent.paper, now.paper)) {
        texts.push_back("JDE=" + now.paper + ",;");
        sent = SentSettings {};
        sent.paper = now.paper;
    }
    if (changed(sent.landscape, now.landscape))
        texts.push_back(now.landscape ? "PMODE=LANDSCAPE,;" : "PMODE=PORTRAIT,;");
    // A source without a feed text still counts as sent and is not looked at again until it
    // changes.
    if (changed(sent.source, now.source)) {
        if (std::string feed = feed_djde(now.source); !feed.empty())
            texts.push_back(std::move(feed));
    }
    if (changed(sent.bin, now.bin))
        texts.push_back(destination_djde(now.bin));
    if (changed(sent.duplex, now.duplex))
        texts.push_back(now.duplex >= 1 && now.duplex <= 4 ? "DUPLEX=YES,;" : "DUPLEX=NO,;");
    // Worked out after duplex and landscape are final for the page. The code is always 0 to 3 and
    // indexes the table below: duplex 3 in portrait gives 3, INVERT=BOTH.
    now.invert = invert_code(now.duplex, now.landscape != 0);
    if (changed(sent.invert, now.invert)) {
        static constexpr std::array<const char*, 4> inverts
            = {"INVERT=NONE,;", "INVERT=BACK,;", "INVERT=FRONT,;", "INVERT=BOTH,;"};
        texts.push_back(inverts[static_cast<std::size_t>(now.invert)]);
    }
    return texts;
}

// Text up to the field's size; the rest is dropped.
std::string cut(std::string_view text, std::size_t size)
{
    return std::string(text.substr(0, std::min(text.size(), size)));
}

// The value of a row: "name, offset, offset" (the name ends at a comma or a double quote).
bool font_value(const char* value, XeroxFontRow& row)
{
    const std::string_view text(value);
    const std::size_t end = text.find_first_of(",\"");
    if (end != std::string_view::npos) {
        int first = 0;
        int second = 0;
        char rest = 0;
        // A name ended by a double quote goes on after the quote.
        const std::string tail(text.substr(end + (text[end] == '"' ? 1 : 0)));
        // The final %c catches anything after the second number, so a count of exactly 2 means the
        // value ended there. "ARIAL10, 12, 3" gives font ARIAL10, char_width 12 and metric 3; one
        // trailing blank makes the count 3 and the form is refused.
        if (std::sscanf(tail.c_str(), ", %d, %d%c", &first, &second, &rest) == 2) {
            row.font = cut(text.substr(0, end), xerox_font_name_size);
            row.char_width = first;
            row.metric = second;
            return true;
        }
    }
    std::string_view word = text;
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.front())))
        word.remove_prefix(1);
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())))
        word.remove_suffix(1);
    // Without a name and two offsets, the one value accepted is this word, which says that the
    // text is to be drawn rather than set in a printer font.
    if (word != "render")
        return false;
    row.font = "render";
    return true;
}

const std::vector<XeroxFontRow>& loaded_font_table(KelForm* form)
{
    XeroxPage& page = page_state();
    // The table is read once per page. The returned reference holds until barr_page_end or
    // xerox_page_reset drops the rows.
    if (page.font_table)
        return *page.font_table;
    // The keys are copied first because KelCfsTableEntryNext takes just the form and keeps its
    // place elsewhere; lookups then cannot come between the steps of the walk.
    std::vector<std::string> keys;
    for (const char* key = KelCfsTableEntryFirst(form, font_table); key; key = KelCfsTableEntryNext(form))
        keys.emplace_back(key);
    std::vector<XeroxFontRow> rows;
    for (const std::string& key : keys) {
        XeroxFontRow row;
        if (xerox_font_row(key.c_str(), KelCfsTableEntryGet(form, font_table, key), row))
            rows.push_back(std::move(row));
    }
    return page.font_table.emplace(std::move(rows));
}

void put_run(std::string& record, int run, int cells, unsigned char character)
{
    // barr_run takes the cells before the run, the reverse of this function's order.
    barr_run(record, cells, run);
    record += static_cast<char>(character);
}

} // namespace

// The setters just store. A value changed and changed back before the page ends sends nothing.
void barr_set_papersize(std::string_view value) { page_state().settings.paper = paper_name(value); }
void barr_set_orientation(int landscape) { page_state().settings.landscape = landscape; }
void barr_set_source(int source) { page_state().settings.source = source; }
void barr_set_destination(int bin) { page_state().settings.bin = bin; }
void barr_set_duplex(int duplex) { page_state().settings.duplex = duplex; }

// Returns the font's place in the page's FONTS list, adding the name on first use. The first font
// of a page gets 0.
int barr_font_index(std::string_view name)
{
    std::vector<std::string>& fonts = page_state().fonts;
    const auto found = std::find(fonts.begin(), fonts.end(), name);
    if (found != fonts.end())
        return static_cast<int>(found - fonts.begin());
    fonts.emplace_back(name);
    return static_cast<int>(fonts.size() - 1);
}

bool xerox_font_row(const char* key, const char* value, XeroxFontRow& row)
{
    if (!key || !value)
        return false;
    char orientation = 0;
    char weight = 0;
    char style = 0;
    char spacing = 0;
    double size = 0;
    // The typeface is the first word after the fifth comma; a longer one is cut at its field.
    static_assert(xerox_typeface_size == 63, "the scan width below");
    char typeface[xerox_typeface_size + 1] = {};
    // All six fields must be read: "p, 12, b, n, p, Helvetica" is a portrait, 12 point, bold,
    // upright, proportional row. The first %c does not skip blanks, so a key that starts with one
    // fails.
    if (std::sscanf(key, "%c, %lf, %c, %c, %c, %63s", &orientation, &size, &weight, &style, &spacing, typeface) != 6)
        return false;
    // barr_findfont divides by the row's size.
    if (size == 0)
        return false;
    row = XeroxFontRow {};
    if (!font_value(value, row))
        return false;
    row.landscape = orientation == 'l';
    row.size = size;
    row.bold = weight == 'b';
    row.italic = style == 'i';
    row.proportional = spacing == 'p';
    row.typeface = typeface;
    return true;
}

// Returns 0 with choice filled for a printer font, 1 when the best row says "render", and -1 when
// no row has the right orientation and spacing. choice is left alone in the last two cases.
int barr_findfont(KelForm* form, const XeroxFontRequest& request, XeroxFontChoice& choice)
{
    const std::vector<XeroxFontRow>& rows = loaded_font_table(form);
    const XeroxFontRow* best = nullptr;
    double best_score = 0;
    for (const XeroxFontRow& row : rows) {
        if (row.landscape != (request.orientation == 1) || row.proportional != (request.spacing == 1))
            continue;
        // Size weighs most. For a request of 10 points a 12 point row scores (1 - 2/12) * 15 =
        // 12.5 and a 10 point row 15; typeface, bold and italic can add 4, so the 12 point row
        // wins if it alone matches them.
        double score = (1 - std::fabs(row.size - request.points) / row.size) * 15;
        if (row.typeface == request.typeface)
            score += 2;
        if (row.bold == request.bold)
            score += 1;
        if (row.italic == request.italic)
            score += 1;
        // Scores can be negative when the sizes are far apart, so the first candidate is taken
        // whatever its score. On a tie the earlier row stays.
        if (!best || score > best_score) {
            best = &row;
            best_score = score;
        }
    }
    if (!best) {
        std::fprintf(stderr, "Can't find font for %s %.3lf %d %d %d\n", request.typeface.c_str(), request.points,
            request.bold ? 1 : 0, request.italic ? 1 : 0, request.orientation);
        return -1;
    }
    if (best->font == "render")
        return 1;
    choice.offset1 = best->char_width;
    choice.offset2 = best->metric;
    choice.font = barr_font_index(best->font);
    page_state().printer_font = true;
    return 0;
}

bool barr_page_has_printer_font() { return page_state().printer_font; }

// Appends the start of a text record and leaves the string open for more. In portrait the first
// position counts from the far edge: page height 3300, vertical 300, horizontal 150 and alignment
// 3 give 3300 + 101 - 300 = 3101 and 150 + 22 = 172.
void barr_text_position(std::string& record, int vertical, int horizontal, int page_height, int alignment,
    int offset1, int offset2)
{
    int first = 0;
    int second = 0;
    char mode = 0;
    if (page_state().settings.landscape) {
        first = horizontal + first_origin;
        second = vertical + second_origin;
        switch (alignment) {
        case 1:
            second -= offset1 / 2;
            break;
        case 2:
            break;
        case 3:
            second -= offset1;
            break;
        default:
            second += offset2 - offset1;
        }
        mode = 2;
    } else {
        // The same shift as in landscape, measured from the other side: there, apart from
        // rounding, the second position moves by k - offset1.
        const int k = alignment == 1 ? offset1 / 2 : alignment == 2 ? offset1 : alignment == 3 ? 0 : offset2;
        first = page_height + first_origin - vertical - k;
        second = horizontal + second_origin;
        mode = 9;
    }
    barr_mark(record);
    barr_first_position(record, first);
    barr_second_position(record, second);
    record += mode;
}

void barr_rule(XeroxStream* stream, int vertical, int horizontal, int height, int width, int fill_kind,
    int fill_value, int page_height)
{
    // Taken before the fill is looked up, so the form font joins the page's list even when no rule
    // is drawn.
    const int font = barr_font_index(form_font);
    const RuleRow* row = rule_row(fill_kind, fill_value);
    if (!row)
        return;
    height = std::min(height, longest_rule);
    width = std::min(width, longest_rule);
    // Positions wrap at 16 bits in the record; 64-bit arithmetic keeps the steps defined.
    std::int64_t p = 0;
    std::int64_t q = 0;
    std::int64_t extent = 0; // along the run
    std::int64_t cross = 0; // across it, in cells of 8 dots
    // Runs follow the second position. In portrait that is the width, and p starts at the rule's
    // lower edge; in landscape it is the height, and p starts at the left edge.
    if (page_state().settings.landscape) {
        p = static_cast<std::int64_t>(horizontal) + first_origin;
        q = static_cast<std::int64_t>(vertical) + second_origin;
        extent = height;
        cross = width;
    } else {
        p = static_cast<std::int64_t>(page_height) + first_origin - vertical - height;
        q = static_cast<std::int64_t>(horizontal) + second_origin;
        extent = width;
        cross = height;
    }
    const int step = row->horizontal_step;
    std::int64_t rq = 0;
    std::int64_t rp = 0;
    if (step == 1) {
        // Dots missing to a whole cell: a rule 70 dots across gives 2, so p moves back by 2 and
        // cross becomes 72.
        rp = (-cross) & 7;
    } else {
        // The second remainder keeps the result from 0 to step - 1 for negative positions too: -3
        // with step 16 gives 13.
        rq = ((q % step) + step) % step;
        rp = ((p % step) + step) % step;
    }
    // The run starts at the next grid point and loses the dots before it: q = 122 with step 16
    // becomes 128 and extent drops by 6. A rule that ends before that point draws nothing.
    if (rq != 0) {
        q += step - rq;
        extent -= step - rq;
    }
    // A distance shorter than one vertical step gives 0 and leaves p where it is. With steps 16
    // and 8 a distance of 5 is ignored, while 11 moves p back by 11 and widens cross by as much.
    const std::int64_t g = rp / row->vertical_step;
    if (g != 0) {
        p -= rp;
        cross += rp;
    }
    while (extent > 0) {
        // One record per piece: a solid run of 600 becomes 512 and 88. The patterned limit of 32
        // is a multiple of both grids, so later pieces stay aligned.
        const int run = static_cast<int>(std::min<std::int64_t>(extent, row->longest_run));
        std::string record;
        barr_mark(record);
        barr_first_position(record, static_cast<int>(p & 0xFFFF));
        barr_second_position(record, static_cast<int>(q & 0xFFFF));
        record += '\x02';
        barr_font(record, font);
        std::int64_t rest = cross;
        if (g != 0) {
            // For cross = 72 the shifted character fills 32 dots, or 4 cells, and the loop below
            // fills the other 40 as 5 cells.
            const std::int64_t n = std::min<std::int64_t>(cross, 32);
            put_run(record, run, static_cast<int>(n / 8), row->characters[static_cast<std::size_t>(g)]);
            rest = cross - n / 8 * 8;
        }
        while (rest > 7) {
            // 1024 dots are 128 cells, the most that the 7 bits above the run length can hold.
            const std::int64_t l = std::min<std::int64_t>(rest, 1024);
            put_run(record, run, static_cast<int>(l / 8), row->characters[0]);
            rest -= l / 8 * 8;
        }
        barr_mark(record);
        barr_write(stream, record.data(), record.size());
        extent -= run;
        q += run;
    }
}

int barr_image(XeroxStream* stream, const char* image_file, int vertical, int horizontal)
{
    if (!image_file)
        return -1;
    XeroxPage& page = page_state();
    // Each source path is uploaded once and then referred to by its printer name. The path alone
    // is compared, so a file whose content changes is not sent again before xerox_page_reset.
    auto cached = page.image_cache.find(image_file);
    if (cached == page.image_cache.end()) {
        char name[16];
        std::snprintf(name, sizeof name, "QX%03d", page.image_counter);
        if (barr_file_binary(image_file, std::string(name) + "." + std::string(xerox_image_extension), 1, 0, stream)
            != 0)
            return -1;
        cached = page.image_cache.emplace(image_file, name).first;
        // Counted after a successful upload, so a failed one leaves its name free for the next.
        ++page.image_counter;
    }
    char text[128];
    // Positions are in dots of 1/300 inch, vertical first: 450 becomes 1.500IN.
    std::snprintf(text, sizeof text, "IMAGE=(%s,%.3lfIN,%.3lfIN),;", cached->second.c_str(), vertical / 300.0,
        horizontal / 300.0);
    page.djde_list.emplace_back(text);
    return 0;
}

// Sends the collected page. A null stream returns before anything is cleared, so the collected
// fonts and images stay.
int barr_page_end(XeroxStream* stream, int orientation, int page_height, int page_width, const PageRaster* raster)
{
    if (!stream)
        return 0;
    XeroxPage& page = page_state();
    for (const std::string& text : setting_djdes())
        page_djde(stream, text);
    std::string fonts;
    for (const std::string& name : page.fonts)
        fonts += (fonts.empty() ? "" : ",") + name;
    // The order of the list defines the font numbers, so it must go out before the records that
    // use them. END; closes the group of settings begun above.
    page_djde(stream, "FONTS=(" + (fonts.empty() ? std::string(form_font) : fonts) + "),END;");
    page.fonts.clear();
    page.printer_font = false;
    page.font_table.reset();

    barr_blank_record(stream);
    // Records composed without a stream go out here, behind the font list that their numbers refer
    // to.
    for (const std::string& record : barr_take_deferred_records())
        barr_write(stream, record.data(), record.size());
    // The list is emptied as it is taken, so the next page starts without these images.
    for (const std::string& text : std::exchange(page.djde_list, {}))
        page_djde(stream, text);

    // The raster must have exactly the page's size, and both sides must exceed the 8 dots taken
    // off below. Otherwise the page ends without it and still reports success.
    if (!raster || raster->width != page_width || raster->height != page_height || page_width <= 8
        || page_height <= 8)
        return 0;
    const bool turned = orientation != 1;
    InterpressImage image;
    // Turning swaps the sides: a page 2550 wide and 3300 high is opened as 2542 lines of 3292
    // dots.
    const int lines = turned ? page_width - 8 : page_height - 8;
    const int line_length = turned ? page_height - 8 : page_width - 8;
    // The encoder is opened without a file; its blocks become binary records of the stream
    // instead.
    const auto blocks = [stream](const std::uint8_t* block, std::size_t length, std::FILE*) {
        barr_binary_record(block, length, stream);
    };
    // In the stream the image's blocks are held until it is closed, so the DJDE that
    // announces it still goes before them; an image the encoder refuses is not announced.
    if (ip_image_open(image, nullptr, lines, line_length, 8, 300, 1, blocks) != 0)
        return 0;
    page_djde(stream, "GRAPHICS=(TIFFS,0.000IN,0.000IN),END;");
    const int result_height = turned ? page_width : page_height;
    const int result_width = turned ? page_height : page_width;
    rotate_gray_dither(turned ? 90 : 0, raster->pixels, page_height, page_width, result_height, result_width,
        [](int row, std::span<const std::uint8_t> bits) { return interpress_row_cb(row, 0, bits); });
    ip_image_close(image);
    return 0;
}

// Also forgets the uploaded images and what was sent, so image names start again at QX000 and the
// next page sends its settings afresh.
void xerox_page_reset() { page_state() = XeroxPage {}; }
