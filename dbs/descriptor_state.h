// What the database interface keeps with a table descriptor besides the descriptor's own
// fields: how many connections view the table, its flags as they were when it was opened
// as a shared table, and its record buffer (the table's current stored record). The buffer
// is a connection's own while the frame has restored that connection's view, else the
// descriptor's own, made zeroed on first use.
#pragma once

#include "api/core/wire/user_tables.h"

#include <cstdint>
#include <span>
#include <vector>

struct DescriptorState {
    std::int16_t view_count = 0;
    std::int16_t saved_flags = 0;
    std::vector<char> own_buffer;
    std::span<char> record_buffer; // empty until first use
};

// The state of the descriptor, made empty on first use.
DescriptorState& descriptor_state(const DT_TABLE& table);
// Null when the descriptor has none yet.
DescriptorState* find_descriptor_state(const DT_TABLE& table);
// Forgets it (the descriptor is going away).
void forget_descriptor_state(const DT_TABLE& table);
// Points every descriptor whose record buffer is buffer back at its own.
void drop_record_buffer(std::span<const char> buffer);
void descriptor_state_reset();
