// A table descriptor the database interface owns: a copy of a caller's descriptor with its
// columns, indexes, key list and their members, followed by copies of its base descriptors
// (the companion chain) and of a caller-layout descriptor that lies outside the chain. The
// copies point at one another as the originals did. Rules and index texts are left out:
// nothing here reads them.
//
//   auto shared = std::make_unique<TableCopy>(*received);
//   KelSetTable(n, &shared->table());
#pragma once

#include "api/core/wire/user_tables.h"

#include <memory>
#include <vector>

class TableCopy {
public:
    explicit TableCopy(const DT_TABLE& original);
    TableCopy(const TableCopy&) = delete;
    TableCopy& operator=(const TableCopy&) = delete;

    DT_TABLE& table() { return parts_.front()->table; }
    // True for the head and every descriptor copied with it.
    bool holds(const DT_TABLE* table) const;
    // Every descriptor of the copy, the head first.
    std::vector<DT_TABLE*> descriptors() const;

private:
    struct Part {
        DT_TABLE table;
        std::vector<DT_COLUMN> columns;
        std::vector<DT_INDEX> indexes;
        std::vector<DT_INDEX> keys;
        std::vector<std::vector<DT_MEMBER>> members; // of the indexes, then of the keys
    };
    static std::unique_ptr<Part> copy_part(const DT_TABLE& original);

    std::vector<std::unique_ptr<Part>> parts_;
};
