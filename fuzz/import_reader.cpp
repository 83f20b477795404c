// The import file reader over any text, with two tables open: every record read must stay
// within the record it was given.
#include "api/core/services/import_reader.h"

#include "api/core/wire/column_types.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct OpenTables {
    DT_COLUMN stock_columns[4] = {
        {"name", 0, 0, COLUMN_CHARS, 15, {}},
        {"shelf", 0, 0, COLUMN_SERVER_SHORT, 2, {}},
        {"count", 0, 0, COLUMN_LONG, 4, {}},
        {"price", 0, 0, COLUMN_DOUBLE, 8, {}},
    };
    DT_COLUMN parts_columns[3] = {
        {"name", 0, 0, COLUMN_CHARS, 10, {}},
        {"day", 0, 0, COLUMN_DATE, 4, {}},
        {"big", 0, 0, COLUMN_INT64, 8, {}},
    };
    DT_TABLE stock;
    DT_TABLE parts;

    OpenTables()
    {
        stock.name = "STOCK";
        stock.columns = stock_columns;
        KelInitTable(stock, "", "/t", 0, 0);
        stock.datno = 1;
        KelSetTable(1, &stock);
        parts.name = "Parts";
        parts.columns = parts_columns;
        KelInitTable(parts, "", "/t", 0, 0);
        parts.datno = 3;
        KelSetTable(3, &parts);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static OpenTables tables;
    std::vector<std::uint8_t> text(data, data + size);
    std::FILE* stream = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "rb");
    if (!stream)
        return 0;
    ImportReadHeaders(stream);
    // The record ends exactly where the larger table's record does.
    std::vector<std::byte> record(
        static_cast<std::size_t>(std::max(tables.stock.record_size, tables.parts.record_size)));
    while (ImportReadOne(record, stream)) { }
    std::fclose(stream);
    return 0;
}
