// gnumicr_font: writes the GnuMICR TrueType face, the E-13B symbols of e13b_glyphs.h as
// outlines. Sized so that at 12 points (an em of 1/6 inch) a grid step is 0.013 inch, a
// symbol 0.117 inch tall and the advance the 0.125-inch pitch.
//
//   gnumicr_font out/GnuMICR.ttf
#include "tools/micrfont/e13b_glyphs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// An em is 1/6 inch at 12 points, so one inch is 6000 units.
constexpr int units_per_em = 1000;
// 0.013 inch in an em of 1/6 inch.
constexpr int step = 78;
// The pitch in font units: 0.125 * 6000 = 750. A symbol seven steps wide takes 546 of them and
// leaves 204 for the two sides.
constexpr int advance = 750;
// Leaves room above the symbols, which rise to 9 * 78 = 702 from the baseline.
constexpr int ascent = 800;
// Kept as a positive distance; tables that want a signed value below the baseline negate it.
constexpr int descent = 200;

// Collects table data in big-endian order, as TrueType requires on any host.
class Bytes {
public:
    void u8(unsigned v) { data.push_back(static_cast<std::uint8_t>(v)); }
    void u16(unsigned v)
    {
        u8((v >> 8) & 0xFF);
        u8(v & 0xFF);
    }
    // Narrows to 16 bits before widening again, so a negative value is written in two's
    // complement: -200 becomes 0xFF38.
    void s16(int v) { u16(static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)))); }
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void text(std::string_view t)
    {
        for (char c : t)
            u8(static_cast<unsigned char>(c));
    }
    void pad4()
    {
        while (data.size() % 4)
            u8(0);
    }
    std::vector<std::uint8_t> data;
};

// The lower left and upper right corners, with x0 < x1 and y0 < y1.
struct Rect {
    int x0, y0, x1, y1; // font units, y up
};

// One glyph record with the figures the shared tables need. Empty bytes and zero contours stand
// for a glyph without ink.
struct GlyphData {
    std::vector<std::uint8_t> bytes;
    int left_bearing = 0;
    int points = 0;
    int contours = 0;
    int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// The ink of a glyph as rectangles: runs of each row, runs of equal rows joined downwards.
std::vector<Rect> rectangles(const e13b::Glyph& glyph, int left)
{
    // Columns first to last and grid rows top to bottom, both ends included; rows count downwards
    // from the top.
    struct Run {
        int first, last, top, bottom;
    };
    // Holds the runs that reach the previous row and can still grow; done holds those that have
    // ended.
    std::vector<Run> open;
    std::vector<Run> done;
    for (int r = 0; r < e13b::rows; ++r) {
        const std::string_view row = glyph.shape[static_cast<std::size_t>(r)];
        std::vector<Run> now;
        for (int c = 0; c < static_cast<int>(row.size());) {
            if (row[static_cast<std::size_t>(c)] != '#') {
                ++c;
                continue;
            }
            int end = c;
            while (end + 1 < static_cast<int>(row.size()) && row[static_cast<std::size_t>(end + 1)] == '#')
                ++end;
            now.push_back({c, end, r, r});
            c = end + 1;
        }
        std::vector<Run> next;
        for (Run& run : now) {
            bool joined = false;
            for (Run& above : open) {
                // Only a run with the same columns is extended. '0' has one run in its top row,
                // two in rows 1 to 3, two wider ones in rows 4 to 7 and one at the bottom, which
                // gives 6 rectangles.
                if (above.first == run.first && above.last == run.last && above.bottom == r - 1) {
                    above.bottom = r;
                    next.push_back(above);
                    // Marks the run as carried over to next, so the loop below does not also count
                    // it as ended.
                    above.first = -1;
                    joined = true;
                    break;
                }
            }
            if (!joined)
                next.push_back(run);
        }
        for (const Run& above : open)
            if (above.first >= 0)
                done.push_back(above);
        open = next;
    }
    // Runs that touch the bottom row have no later row to end them, so they are added here.
    done.insert(done.end(), open.begin(), open.end());
    std::vector<Rect> out;
    // Rows are flipped because y points up, and the inclusive ends move one step out. The top run
    // of '0', columns 1 to 5 with left = 102, becomes x 180 to 570 and y 624 to 702.
    for (const Run& run : done)
        out.push_back({left + run.first * step, (e13b::rows - 1 - run.bottom) * step, left + (run.last + 1) * step,
            (e13b::rows - run.top) * step});
    return out;
}

GlyphData outline(const e13b::Glyph& glyph)
{
    GlyphData g;
    // Centres the glyph's grid in the advance: seven columns give (750 - 546) / 2 = 102. Blank
    // columns count towards the width.
    g.left_bearing = (advance - e13b::width(glyph) * step) / 2;
    const std::vector<Rect> parts = rectangles(glyph, g.left_bearing);
    g.contours = static_cast<int>(parts.size());
    g.points = g.contours * 4;
    // Start values beyond any coordinate, so the first rectangle replaces them. A glyph without
    // ink would keep them, so this function needs at least one rectangle.
    g.x_min = g.y_min = 1 << 20;
    g.x_max = g.y_max = -(1 << 20);
    for (const Rect& r : parts) {
        g.x_min = std::min(g.x_min, r.x0);
        g.y_min = std::min(g.y_min, r.y0);
        g.x_max = std::max(g.x_max, r.x1);
        g.y_max = std::max(g.y_max, r.y1);
    }
    Bytes b;
    b.s16(g.contours);
    b.s16(g.x_min);
    b.s16(g.y_min);
    b.s16(g.x_max);
    b.s16(g.y_max);
    // Each contour is given by the index of its last point: 3, 7, 11 and so on.
    for (int i = 0; i < g.contours; ++i)
        b.u16(static_cast<unsigned>(i * 4 + 3));
    b.u16(0); // no instructions
    for (int i = 0; i < g.points; ++i)
        b.u8(0x01); // on the curve, coordinates as 16-bit deltas
    // Clockwise with y up: bottom-left, top-left, top-right, bottom-right.
    std::vector<std::pair<int, int>> points;
    // All contours turn the same way, so rectangles that touch fill together and none cuts a hole
    // in another.
    for (const Rect& r : parts) {
        points.emplace_back(r.x0, r.y0);
        points.emplace_back(r.x0, r.y1);
        points.emplace_back(r.x1, r.y1);
        points.emplace_back(r.x1, r.y0);
    }
    // Each coordinate is stored as the change from the previous point, across contours too, with
    // all x values before all y values. The top bar of '0' gives x changes 180, 0, 390, 0 when it
    // comes first.
    int last = 0;
    for (const auto& p : points) {
        b.s16(p.first - last);
        last = p.first;
    }
    last = 0;
    for (const auto& p : points) {
        b.s16(p.second - last);
        last = p.second;
    }
    // Keeps the length a multiple of four, so the next glyph in the joined table starts on a
    // 4-byte boundary.
    b.pad4();
    g.bytes = std::move(b.data);
    return g;
}

// Adds the data as big-endian 32-bit words, wrapping on overflow. Missing bytes at the end count
// as zero, so the sum is the same before and after padding: 01 02 03 04 05 gives 0x01020304 +
// 0x05000000.
std::uint32_t checksum(const std::vector<std::uint8_t>& data)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < data.size() ? data[i + k] : 0);
        sum += word;
    }
    return sum;
}

// The tag must have exactly four characters, since the table directory stores it without a length.
struct Table {
    const char* tag;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> name_table()
{
    const std::pair<int, std::string> names[] = {
        {0, "Generated by the system's own font tool."},
        {1, "GnuMICR"},
        {2, "Regular"},
        {3, "GnuMICR Regular 1.0"},
        {4, "GnuMICR"},
        {5, "Version 1.0"},
        {6, "GnuMICR"},
    };
    Bytes strings;
    Bytes records;
    int count = 0;
    // Macintosh Roman first (platform 1), then Windows Unicode (platform 3), each by name id.
    for (int platform : {1, 3}) {
        for (const auto& [id, text] : names) {
            // Offsets count from the start of the string area, not of the table.
            const std::size_t offset = strings.data.size();
            if (platform == 1) {
                strings.text(text);
            } else {
                // Each character becomes two bytes with a zero high byte, which is right for ASCII
                // text such as the names above.
                for (char c : text)
                    strings.u16(static_cast<unsigned char>(c));
            }
            records.u16(static_cast<unsigned>(platform));
            records.u16(platform == 1 ? 0 : 1);
            records.u16(platform == 1 ? 0 : 0x409);
            records.u16(static_cast<unsigned>(id));
            // The length is in bytes: "GnuMICR" counts 7 for platform 1 and 14 for platform 3.
            records.u16(static_cast<unsigned>(strings.data.size() - offset));
            records.u16(static_cast<unsigned>(offset));
            ++count;
        }
    }
    Bytes b;
    b.u16(0);
    b.u16(static_cast<unsigned>(count));
    // The strings start after the 6-byte header and the 12-byte records: 14 records put them at
    // 174.
    b.u16(static_cast<unsigned>(6 + 12 * count));
    b.data.insert(b.data.end(), records.data.begin(), records.data.end());
    b.data.insert(b.data.end(), strings.data.begin(), strings.data.end());
    return b.data;
}

// Format 4 over the ranges the face covers; glyph ids follow the codes in order.
std::vector<std::uint8_t> cmap_table(const std::vector<std::pair<unsigned, unsigned>>& ranges, unsigned first_glyph)
{
    // Format 4 must end with a segment for 0xFFFF, hence one more than the ranges. The ranges must
    // be ascending and must not overlap.
    const unsigned segments = static_cast<unsigned>(ranges.size()) + 1;
    unsigned search = 1, selector = 0;
    // Finds the largest power of two not above the segment count. Four segments give search 4 and
    // selector 2, written as 8, 2 and a remainder of 0.
    while (search * 2 <= segments) {
        search *= 2;
        ++selector;
    }
    Bytes sub;
    sub.u16(4);
    sub.u16(16 + 8 * segments);
    sub.u16(0);
    sub.u16(segments * 2);
    sub.u16(search * 2);
    sub.u16(selector);
    sub.u16(segments * 2 - search * 2);
    for (const auto& r : ranges)
        sub.u16(r.second);
    sub.u16(0xFFFF);
    sub.u16(0);
    for (const auto& r : ranges)
        sub.u16(r.first);
    sub.u16(0xFFFF);
    unsigned glyph = first_glyph;
    for (const auto& r : ranges) {
        // The delta is added to a code modulo 65536 to give its glyph. For '0' (48) and glyph 2 it
        // is -46, stored as 0xFFD2; the ten digits then put 'A' at glyph 12.
        sub.u16((glyph - r.first) & 0xFFFF);
        glyph += r.second - r.first + 1;
    }
    // A delta of 1 wraps the code 0xFFFF round to glyph 0.
    sub.u16(1);
    // Zero range offsets mean that the delta alone decides the glyph.
    for (unsigned i = 0; i < segments; ++i)
        sub.u16(0);
    Bytes b;
    b.u16(0);
    b.u16(1);
    b.u16(3);
    b.u16(1);
    b.u32(12);
    b.data.insert(b.data.end(), sub.data.begin(), sub.data.end());
    return b.data;
}

} // namespace

// Builds all tables in memory, joins them behind a directory and writes the file in one go.
// Returns 2 for a wrong argument count and 1 when the file cannot be written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gnumicr_font <output.ttf>\n");
        return 2;
    }
    // Glyph 0 .notdef and 1 space are empty; then the symbols in code order.
    std::vector<GlyphData> glyphs(2);
    glyphs[0].left_bearing = glyphs[1].left_bearing = 0;
    std::vector<char> codes;
    for (const e13b::Glyph& glyph : e13b::glyphs)
        codes.push_back(glyph.code);
    // The cmap hands out glyph ids by ascending code, so the outlines must be stored in that order
    // too. find cannot return null here, as the codes come from its own table.
    std::sort(codes.begin(), codes.end());
    for (char code : codes)
        glyphs.push_back(outline(*e13b::find(code)));
    // Must cover exactly the space and the codes in the glyph table: 1 + 10 + 4 = 15 glyphs after
    // .notdef. A symbol outside these ranges would shift the ids of those after it.
    const std::vector<std::pair<unsigned, unsigned>> ranges = {{0x20, 0x20}, {'0', '9'}, {'A', 'D'}};

    int max_points = 0, max_contours = 0;
    int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    for (const GlyphData& g : glyphs) {
        max_points = std::max(max_points, g.points);
        max_contours = std::max(max_contours, g.contours);
        if (g.contours) {
            x_min = std::min(x_min, g.x_min);
            y_min = std::min(y_min, g.y_min);
            x_max = std::max(x_max, g.x_max);
            y_max = std::max(y_max, g.y_max);
        }
    }
    const unsigned count = static_cast<unsigned>(glyphs.size());

    Bytes glyf, loca, hmtx;
    for (const GlyphData& g : glyphs) {
        loca.u32(static_cast<std::uint32_t>(glyf.data.size()));
        glyf.data.insert(glyf.data.end(), g.bytes.begin(), g.bytes.end());
        hmtx.u16(advance);
        hmtx.s16(g.left_bearing);
    }
    // One entry more than there are glyphs: a glyph's length is the next offset minus its own, and
    // two equal offsets mark an empty glyph.
    loca.u32(static_cast<std::uint32_t>(glyf.data.size()));

    Bytes head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0); // checksum adjustment, set below
    head.u32(0x5F0F3CF5);
    head.u16(0x000B);
    head.u16(units_per_em);
    // The creation and modification times, eight bytes each, stay zero, so the output does not
    // vary from run to run.
    head.u32(0);
    head.u32(0);
    head.u32(0);
    head.u32(0);
    head.s16(x_min);
    head.s16(y_min);
    head.s16(x_max);
    head.s16(y_max);
    head.u16(0);
    head.u16(8);
    head.s16(2);
    head.s16(1); // long offsets
    head.s16(0);

    Bytes hhea;
    hhea.u32(0x00010000);
    hhea.s16(ascent);
    hhea.s16(-descent);
    hhea.s16(0);
    hhea.u16(advance);
    hhea.s16(0);
    hhea.s16(0);
    hhea.s16(x_max);
    hhea.s16(1);
    hhea.s16(0);
    hhea.s16(0);
    for (int i = 0; i < 4; ++i)
        hhea.s16(0);
    hhea.s16(0);
    // Every glyph has its own advance and bearing pair in hmtx, so this equals the glyph count.
    hhea.u16(count);

    Bytes maxp;
    maxp.u32(0x00010000);
    maxp.u16(count);
    maxp.u16(static_cast<unsigned>(max_points));
    maxp.u16(static_cast<unsigned>(max_contours));
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    // The remaining limits concern instructions and composite glyphs, which this face does not
    // use.
    for (int i = 0; i < 8; ++i)
        maxp.u16(0);

    Bytes os2;
    os2.u16(4);
    os2.s16(advance);
    os2.u16(400);
    os2.u16(5);
    os2.u16(0); // installable
    for (int v : {650, 700, 0, 140, 650, 700, 0, 480, 50, 250})
        os2.s16(v);
    os2.s16(0);
    for (int i = 0; i < 10; ++i)
        os2.u8(i == 3 ? 9 : 0); // monospaced
    os2.u32(1);
    os2.u32(0);
    os2.u32(0);
    os2.u32(0);
    os2.text("GNU ");
    os2.u16(0x40);
    // The first and last character codes, which must agree with the cmap ranges.
    os2.u16(0x20);
    os2.u16('D');
    os2.s16(ascent);
    os2.s16(-descent);
    os2.s16(0);
    os2.u16(ascent);
    // Unlike the signed descent above, this field is a positive distance.
    os2.u16(descent);
    os2.u32(1);
    os2.u32(0);
    os2.s16(e13b::rows * step);
    os2.s16(e13b::rows * step);
    os2.u16(0);
    os2.u16(0x20);
    os2.u16(0);

    Bytes post;
    post.u32(0x00030000);
    post.u32(0);
    post.s16(-100);
    post.s16(50);
    post.u32(1); // fixed pitch
    for (int i = 0; i < 4; ++i)
        post.u32(0);

    // Tables in tag order.
    std::vector<Table> tables = {
        {"OS/2", os2.data},
        {"cmap", cmap_table(ranges, 1)},
        {"glyf", glyf.data},
        {"head", head.data},
        {"hhea", hhea.data},
        {"hmtx", hmtx.data},
        {"loca", loca.data},
        {"maxp", maxp.data},
        {"name", name_table()},
        {"post", post.data},
    };
    const unsigned n = static_cast<unsigned>(tables.size());
    unsigned search = 1, selector = 0;
    // The same search figures as in the cmap, in units of 16-byte records: ten tables give 128, 3
    // and 160 - 128 = 32.
    while (search * 2 <= n) {
        search *= 2;
        ++selector;
    }
    Bytes font;
    font.u32(0x00010000);
    font.u16(n);
    font.u16(search * 16);
    font.u16(selector);
    font.u16(n * 16 - search * 16);
    // Table data begins after the 12-byte header and the directory, at 172 for ten tables.
    std::uint32_t offset = 12 + 16 * n;
    std::size_t head_offset = 0;
    for (const Table& t : tables) {
        font.text(t.tag);
        font.u32(checksum(t.data));
        font.u32(offset);
        font.u32(static_cast<std::uint32_t>(t.data.size()));
        if (std::string_view(t.tag) == "head")
            head_offset = offset;
        // Rounds up to a multiple of four, so the 54 bytes of head take 56. The directory keeps
        // the unpadded length.
        offset += static_cast<std::uint32_t>((t.data.size() + 3) / 4 * 4);
    }
    // Order and padding must match the loop above, or the offsets already written would point to
    // the wrong places.
    for (const Table& t : tables) {
        font.data.insert(font.data.end(), t.data.begin(), t.data.end());
        font.pad4();
    }
    // Computed over the whole file while the field in head is still zero. Storing the difference
    // there makes the file's words add up to 0xB1B0AFBA.
    const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(font.data);
    for (int i = 0; i < 4; ++i)
        font.data[head_offset + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(adjustment >> (24 - 8 * i));

    const std::string path = argv[1];
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return 1;
    }
    const bool written = std::fwrite(font.data.data(), 1, font.data.size(), out) == font.data.size();
    // fclose comes first in the test, so the file is closed even after a short write, and errors
    // that appear when buffered data is flushed are caught.
    if (std::fclose(out) != 0 || !written) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}
