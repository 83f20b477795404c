/*
 * Collects the lines of page zones in one process-wide list and writes them out as rows of text.
 * KelZoneStore splits each text into lines and tags them with a group number, where 0 means rows
 * of their own and a shared positive number means columns side by side. KelZoneWrite works out the
 * width of each zone and the row count of each group from the whole list before it prints, and
 * empties the list only after the file was closed without error.
 */
#include "api/forms/render/zone_list.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int max_zone = 49;
constexpr std::size_t counted_width = 255; // longer lines do not widen their zone
constexpr std::uint16_t pad_flag = 4;
constexpr std::uint16_t separator_flag = 8;

struct ZoneLine {
    int zone;
    int group; // 0: printed on its own rows
    std::string text;
};

struct ZoneListState {
    std::vector<ZoneLine> lines;
    // The number that the next "ER" zone takes. Each store of another kind advances it, so
    // consecutive "ER" zones share one number: after zone 0 it is 2, and zones 1 and 2 stored as
    // "ER" both join group 2.
    int group_counter = 0;
};

ZoneListState& zone_list_state()
{
    static ZoneListState list;
    return list;
}

// The lines of one zone in the order stored, and its column width.
struct ZoneLayout {
    std::vector<std::size_t> lines;
    std::size_t width = 0;
};

// The carriage return goes first because it hides the blanks before it: "ab  \r" becomes "ab".
std::string_view trimmed(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    while (!line.empty() && line.back() == ' ')
        line.remove_suffix(1);
    return line;
}

struct ZoneFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class ZoneFileWriter {
public:
    ZoneFileWriter(std::FILE* file, std::uint16_t flags)
        : file_(file)
        , pad_(flags & pad_flag)
        , separated_(flags & separator_flag)
        , separator_(static_cast<char>((flags >> 8) & 0xFF))
    {
    }

    void piece(const std::string& text, std::size_t width, bool after_column)
    {
        if (after_column && separated_)
            std::fputc(static_cast<unsigned char>(separator_), file_);
        std::fwrite(text.data(), 1, text.size(), file_);
        // Counting starts at the text's own length, so a text longer than the column gets no
        // padding and is not cut.
        for (std::size_t i = text.size(); pad_ && i < width; ++i)
            std::fputc(' ', file_);
    }

    void end_row() { std::fputs("\r\n", file_); }

private:
    std::FILE* file_;
    bool pad_;
    bool separated_;
    char separator_;
};

void write_zones(const std::vector<ZoneLine>& lines, ZoneFileWriter& out)
{
    if (lines.empty())
        return;
    // Indexed directly by zone number, which relies on KelZoneStore refusing numbers outside 0-49.
    std::array<ZoneLayout, max_zone + 1> zones;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ZoneLayout& zone = zones[static_cast<std::size_t>(lines[i].zone)];
        zone.lines.push_back(i);
        if (lines[i].text.size() <= counted_width)
            zone.width = std::max(zone.width, lines[i].text.size());
    }
    // The group of a zone is read from its first line; -1 marks a zone without lines.
    const auto group_of = [&](int zone) {
        const ZoneLayout& layout = zones[static_cast<std::size_t>(zone)];
        return layout.lines.empty() ? -1 : lines[layout.lines.front()].group;
    };
    std::map<int, std::size_t> group_rows;
    // A group has as many rows as its longest zone has lines.
    for (int zone = 0; zone <= max_zone; ++zone) {
        const int group = group_of(zone);
        if (group > 0)
            group_rows[group]
                = std::max(group_rows[group], zones[static_cast<std::size_t>(zone)].lines.size());
    }

    const int last_zone = lines.back().zone;
    int zone = 0;
    while (zone <= last_zone) {
        const int group = group_of(zone);
        if (group < 0) { // a zone that stored no lines
            ++zone;
            continue;
        }
        if (group > 0) {
            int end = zone;
            // The columns are neighbouring zones of the same group; a zone without lines ends the
            // run.
            while (end <= last_zone && group_of(end) == group)
                ++end;
            for (std::size_t row = 0; row < group_rows[group]; ++row) {
                for (int column = zone; column < end; ++column) {
                    const ZoneLayout& layout = zones[static_cast<std::size_t>(column)];
                    if (row < layout.lines.size())
                        out.piece(lines[layout.lines[row]].text, layout.width, column != zone);
                }
                out.end_row();
            }
            zone = end;
            continue;
        }
        // Ungrouped lines are written in the order stored, up to the next grouped line.
        std::size_t at = zones[static_cast<std::size_t>(zone)].lines.front();
        for (; at < lines.size() && lines[at].group == 0; ++at) {
            out.piece(lines[at].text, zones[static_cast<std::size_t>(lines[at].zone)].width, false);
            out.end_row();
        }
        if (at == lines.size())
            break;
        // Goes on at the zone of the grouped line that stopped the loop, but at least one zone
        // further, so the walk cannot stand still.
        zone = std::max(zone + 1, lines[at].zone);
    }
}

} // namespace

ErrorWord KelZoneStore(int zone, std::string_view kind, std::string_view text)
{
    ZoneListState& list = zone_list_state();
    if (zone < 1)
        list.lines.clear();
    if (zone < 0 || zone > max_zone)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (zone == 0) {
        list.group_counter = 1;
        if (kind == "ER")
            kind = "EB"; // zone 0 has no zone before it to join
    }
    const bool beside = kind == "ER";
    const int group = beside ? list.group_counter : 0;

    // One closing line feed ends the last line rather than opening an empty one.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    const std::size_t first_new = list.lines.size();
    try {
        bool started = false;
        for (std::size_t from = 0;;) {
            const std::size_t end = text.find('\n', from);
            const std::string_view line = trimmed(
                text.substr(from, end == std::string_view::npos ? text.npos : end - from));
            // Empty lines are dropped until the first line with text and kept from then on:
            // "\n\nA\n\nB\n" stores "A", "" and "B".
            started = started || !line.empty();
            if (started)
                list.lines.push_back({zone, group, std::string(line)});
            if (end == std::string_view::npos)
                break;
            from = end + 1;
        }
    } catch (const std::bad_alloc&) {
        return kel_fail(ERR_NO_MEMORY);
    }

    if (!beside) {
        ++list.group_counter;
        return 0;
    }
    // Pulls the lines of the zone before into this group. They stand directly in front of the new
    // lines, so the walk back stops at the first line of another zone.
    for (std::size_t i = first_new; i > 0 && list.lines[i - 1].zone == zone - 1; --i)
        list.lines[i - 1].group = group;
    return 0;
}

ErrorWord KelZoneWrite(const std::string& path, std::uint16_t flags)
{
    std::unique_ptr<std::FILE, ZoneFileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return kel_fail(ERR_FILE_OPEN, path);
    ZoneFileWriter writer(file.get(), flags);
    write_zones(zone_list_state().lines, writer);
    // The error flag must be read while the file is open. Closing writes out what is still
    // buffered and can fail itself, so both results count; release() keeps the file from being
    // closed a second time.
    const bool written = !std::ferror(file.get());
    if (std::fclose(file.release()) != 0 || !written)
        return kel_fail(ERR_FILE_OPEN, path);
    zone_list_state().lines.clear();
    return 0;
}

void zone_list_reset()
{
    zone_list_state() = ZoneListState {};
}
