#include "api/forms/stream/line0_record.h"

#include "api/core/services/c_number_text.h"


namespace {

struct Line0State {
    std::string record;
    bool held = false;
};

Line0State& state()
{
    static Line0State line0;
    return line0;
}

// The bytes of a field; bytes beyond the end of a short record are simply absent.
std::string_view field(std::size_t offset, std::size_t length)
{
    const std::string& record = state().record;
    if (!state().held || offset >= record.size())
        return {};
    return std::string_view(record).substr(offset, length);
}

char field_letter(std::size_t offset)
{
    const std::string_view letter = field(offset, 1);
    return letter.empty() ? '\0' : letter.front();
}

} // namespace

int line0_init(std::FILE* stream)
{
    Line0State& line0 = state();
    line0.record.clear();
    line0.held = false;
    if (!stream)
        return 0;
    const long start = std::ftell(stream);
    // The record is every byte of the line as read, a NUL byte included, so that its fields
    // keep their columns and the stream stands right behind what the record holds.
    while (line0.record.size() < static_cast<std::size_t>(line0_max_length)) {
        const int c = std::getc(stream);
        if (c == EOF)
            break;
        line0.record.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    line0.held = line0.record.size() >= 2 && line0.record[0] == 27 && line0.record[1] == '%';
    if (!line0.held) {
        line0.record.clear();
        if (start >= 0)
            std::fseek(stream, start, SEEK_SET);
    }
    return line0.held ? 1 : 0;
}

int line0_exists()
{
    return state().held ? 1 : 0;
}

std::optional<std::string> line0_get()
{
    if (!state().held)
        return std::nullopt;
    return state().record;
}

double line0_cpi()
{
    return leading_double(field(67, 6));
}

double line0_lpi()
{
    return leading_double(field(73, 6));
}

std::optional<std::string_view> line0_orientation()
{
    switch (field_letter(49)) {
    case 'P':
        return "portrait";
    case 'L':
        return "landscape";
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> line0_papersize()
{
    if (!state().held)
        return std::nullopt;
    switch (leading_int(field(57, 3))) {
    case 1:
        return "executive";
    case 2:
        return "letter";
    case 3:
        return "legal";
    case 26:
        return "a4";
    case 100:
        return "b5";
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> line0_typeface()
{
    const std::string_view number = field(60, 5);
    // A field of blanks (or a record too short to reach it) gives no typeface.
    if (number.find_first_not_of(' ') == std::string_view::npos)
        return std::nullopt;
    switch (leading_int(number) % 512) {
    case 0:
        return "line";
    case 3:
        return "courier";
    case 6:
        return "gothic";
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> line0_weight()
{
    switch (field_letter(65)) {
    case '0':
        return "medium";
    case '3':
        return "bold";
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> line0_style()
{
    switch (field_letter(66)) {
    case '0':
        return "regular";
    case '1':
        return "italics";
    default:
        return std::nullopt;
    }
}

void line0_reset()
{
    state() = Line0State {};
}
