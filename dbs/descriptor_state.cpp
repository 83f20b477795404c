/*
 * Keeps side data for table descriptors in one process-wide map keyed by descriptor address, so an
 * entry must be forgotten before its descriptor is freed.
 */
#include "dbs/descriptor_state.h"

#include <map>

namespace {

struct DescriptorStates {
    std::map<const DT_TABLE*, DescriptorState> by_descriptor;
};

DescriptorStates& states()
{
    static DescriptorStates all;
    return all;
}

} // namespace

DescriptorState& descriptor_state(const DT_TABLE& table)
{
    return states().by_descriptor[&table];
}

DescriptorState* find_descriptor_state(const DT_TABLE& table)
{
    auto& all = states().by_descriptor;
    const auto found = all.find(&table);
    return found == all.end() ? nullptr : &found->second;
}

void forget_descriptor_state(const DT_TABLE& table)
{
    states().by_descriptor.erase(&table);
}

void drop_record_buffer(std::span<const char> buffer)
{
    for (auto& [table, state] : states().by_descriptor) {
        // Matches by storage address, not by content; empty spans are skipped because their
        // address identifies no buffer.
        if (!state.record_buffer.empty() && state.record_buffer.data() == buffer.data())
            state.record_buffer = {};
    }
}

void descriptor_state_reset()
{
    states() = DescriptorStates {};
}
