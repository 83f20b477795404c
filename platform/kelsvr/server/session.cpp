/*
 * Gives out a session's numbered list slots, and splits "name=value;name=value" header text into a
 * map.
 */
#include "platform/kelsvr/server/session.h"

namespace kelsvr {

std::optional<int> Session::free_list_id() const
{
    for (int id = 0; id < list_id_count; ++id)
        if (!lists[static_cast<std::size_t>(id)])
            return id;
    return std::nullopt;
}

// The pointer leads into the session's own slot, so it is usable only while that slot stays
// filled.
ServerList* Session::list(int id)
{
    if (id < 0 || id >= list_id_count || !lists[static_cast<std::size_t>(id)])
        return nullptr;
    return &*lists[static_cast<std::size_t>(id)];
}

std::map<std::string, std::string> parse_header_values(std::string_view text)
{
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        // Splits at the first '=', and a later duplicate wins: "a=1;;=2;b=x=y;a=3" gives a as "3"
        // and b as "x=y".
        values.insert_or_assign(
            std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
    }
    return values;
}

} // namespace kelsvr
