// The server requests the plain-text reports share (private to the reports).
#pragma once

#include "api/core/requests/api_send.h"
#include "api/core/services/dates.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/static_records.h"

#include <cstdint>
#include <optional>
#include <string>

namespace report_requests {

inline constexpr int documents_by_key = 10037;
inline constexpr int documents_table = 10036;
inline constexpr int folders_by_key = 10047;
inline constexpr int links_by_folder = 10044;
inline constexpr int links_by_document = 10045;
inline constexpr int pages_by_key = 10052;
inline constexpr int document_key_bytes = 17; // document id and sequence
inline constexpr int folder_key_bytes = 17; // folder id and sequence

// The next selected element at or after position (moved past it); 230 at the end.
template <class Element> ErrorWord next_selected(std::int16_t list, Element& element, std::int32_t& position)
{
    element = Element {};
    const ErrorWord error = api_send(KelGetServerKel(), SvrListNextSelected, {list, &element, &position});
    if (error == 0)
        ++position;
    return error;
}

inline std::int32_t selected_count(std::int16_t list)
{
    std::int32_t count = 0;
    if (api_send(KelGetServerKel(), SvrListSelectedCount, {list, &count}) != 0)
        return 0;
    return count;
}

// Reads the record with the record's key; its description comes back in description.
template <class Record>
ErrorWord read_record(int table, Record& record, std::optional<std::string>* description = nullptr)
{
    if (!description)
        return api_send(KelGetServerKel(), SvrRecRead, {table, &record, WireSlot()});
    return api_send(KelGetServerKel(), SvrRecRead, {table, &record, description});
}

template <class Record>
ErrorWord walk_first(int table, Record& record, int key_bytes, std::optional<std::string>* text)
{
    return api_send(KelGetServerKel(), SvrRecFirst, {table, &record, key_bytes, text ? WireSlot(text) : WireSlot()});
}

template <class Record>
ErrorWord walk_next(int table, Record& record, int key_bytes, std::optional<std::string>* text)
{
    return api_send(KelGetServerKel(), SvrRecNext, {table, &record, key_bytes, text ? WireSlot(text) : WireSlot()});
}

inline std::string long_date(KelDate date)
{
    return KelDateToStr(date, "MM/DD/YYYY");
}

} // namespace report_requests
