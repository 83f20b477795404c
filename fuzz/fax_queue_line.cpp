// The fax service's list lines (queue.txt, sent.txt, inbound.txt) over any bytes: every line splits into
// its fields, joining them and splitting again gives the same fields, a line with all its
// separators comes back byte for byte, and a job id is only ever a positive decimal number.
#include "platform/fax/inbound_queue.h"
#include "platform/fax/queue_file.h"
#include "platform/fax/sent_log.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Line> void check(std::string_view text, std::size_t separators)
{
    const Line line = Line::parse(text);
    const Line again = Line::parse(line.text());
    if (again.field != line.field)
        std::abort();
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), ':')) >= separators && line.text() != text)
        std::abort();
    if (const auto id = line.id(); id && (*id <= 0 || std::to_string(*id).size() > line.field[0].size()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        check<fax::QueueLine>(line, fax::queue_field_count - 1);
        check<fax::SentLine>(line, fax::sent_field_count - 1);
        check<fax::InboundLine>(line, fax::inbound_field_count - 1);
    }
    return 0;
}
