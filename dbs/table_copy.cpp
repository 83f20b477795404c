/*
 * Builds a self-contained copy of a descriptor graph. The constructor first copies the companion
 * chain in order, then links the copies and adds any layout descriptor not copied yet. Each Part
 * owns the vectors its descriptor views, and sits behind a unique_ptr so that its address holds
 * while parts_ grows.
 */
#include "dbs/table_copy.h"

#include <algorithm>
#include <map>

namespace {

// Chains longer than the registry make no sense; a declared chain that loops ends here.
constexpr std::size_t chain_limit = table_registry_size;

} // namespace

std::unique_ptr<TableCopy::Part> TableCopy::copy_part(const DT_TABLE& original)
{
    auto part = std::make_unique<Part>();
    part->table = original;
    // The struct copy still carries the caller's links; they are cleared here and set again by the
    // constructor, which alone knows the copies.
    part->table.companion = nullptr;
    part->table.layout_base = nullptr;
    part->table.rules = {};
    part->columns.assign(original.columns.begin(), original.columns.end());
    for (DT_COLUMN& column : part->columns)
        column.rules = {};
    auto copy_entries = [&](std::span<DT_INDEX> from, std::vector<DT_INDEX>& to) {
        to.assign(from.begin(), from.end());
        for (DT_INDEX& entry : to) {
            entry.text = nullptr;
            part->members.emplace_back(entry.members.begin(), entry.members.end());
        }
    };
    copy_entries(original.indexes, part->indexes);
    copy_entries(original.key_list, part->keys);
    // The members get their places once every vector has its final size.
    std::size_t at = 0;
    // The order must match the two copy_entries calls: with 2 indexes and 1 key entry, the indexes
    // take members 0 and 1 and the key entry takes member 2.
    for (auto* entries : {&part->indexes, &part->keys}) {
        for (DT_INDEX& entry : *entries)
            entry.members = part->members[at++];
    }
    part->table.columns = part->columns;
    part->table.indexes = part->indexes;
    part->table.key_list = part->keys;
    return part;
}

TableCopy::TableCopy(const DT_TABLE& original)
{
    std::map<const DT_TABLE*, DT_TABLE*> copies;
    std::vector<const DT_TABLE*> originals;
    // The walk stops at the end of the chain, at a descriptor already copied or at the limit. The
    // last copy then keeps a null companion.
    for (const DT_TABLE* next = &original;
         next && !copies.contains(next) && originals.size() < chain_limit; next = next->companion) {
        parts_.push_back(copy_part(*next));
        copies[next] = &parts_.back()->table;
        originals.push_back(next);
    }
    for (std::size_t i = 0; i < originals.size(); ++i) {
        DT_TABLE& copy = parts_[i]->table;
        if (i + 1 < originals.size())
            copy.companion = &parts_[i + 1]->table;
        const DT_TABLE* base = originals[i]->layout_base;
        if (!base)
            continue;
        // A layout descriptor that is in the chain, or shared by several descriptors, is copied
        // once. New parts go at the end, so parts_[i] still belongs to originals[i].
        if (!copies.contains(base)) {
            parts_.push_back(copy_part(*base));
            copies[base] = &parts_.back()->table;
        }
        copy.layout_base = copies[base];
    }
}

bool TableCopy::holds(const DT_TABLE* table) const
{
    return std::any_of(parts_.begin(), parts_.end(),
        [table](const std::unique_ptr<Part>& part) { return &part->table == table; });
}

std::vector<DT_TABLE*> TableCopy::descriptors() const
{
    std::vector<DT_TABLE*> all;
    for (const auto& part : parts_)
        all.push_back(&part->table);
    return all;
}
