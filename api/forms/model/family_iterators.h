// The module iterators of the entity families: GetFirst/GetNext of each family walk one
// iterator shared by all forms of the process, so an iteration must not be interleaved with
// another of the same family. An iteration whose map or current record is freed ends, so a
// later GetNext reports the end instead of reading freed memory.
#pragma once

#include "base/imap.h"

enum class EntityFamily {
    form_types,
    index_infos,
    data_groups,
    links,
    data_fields,
    data_group_break_ons,
    utilization,
    override_values,
    display_groups,
    display_fields,
    term_fields,
    word_index,
    count
};

IMapIterator& family_iterator(EntityFamily family);

// Ends every family iteration that walks the map / stands on the record.
void end_iterations_on_map(const IMap* map);
void end_iterations_on_record(const void* record);

void family_iterators_reset();
