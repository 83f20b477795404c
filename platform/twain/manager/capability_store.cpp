/*
 * Keeps each declared capability twice, as its current and its default container, and answers
 * protocol messages from the two. Messages that read build a fresh block through hand_over; a
 * one-value being set goes through apply, which fits it into the container already stored, while
 * another container type replaces the current one. A capability must be declared before the other
 * methods can find it, and setting values leaves its default alone.
 */
#include "platform/twain/manager/capability_store.h"

#include <cmath>

namespace twain {

namespace {

// One step of a FIX32 fraction. The comparison below is strict, so two neighbouring FIX32 values
// still count as different.
constexpr double tolerance = 1.0 / 65536.0;

// Compares by value across types, so an INT16 1 matches a FIX32 1.0.
bool same_number(TW_UINT16 type_a, const std::string& a, TW_UINT16 type_b, const std::string& b)
{
    return std::fabs(item_number(type_a, a) - item_number(type_b, b)) < tolerance;
}

// Relies on the codes of the number types coming before those of frames and texts.
bool is_number_type(TW_UINT16 item_type)
{
    return item_type <= TWTY_FIX32;
}

} // namespace

// Touches cap only once the block exists, so a failure leaves the caller's container and type as
// they were.
TW_UINT16 hand_over(const Container& container, TW_CAPABILITY& cap, TW_UINT16& condition)
{
    TW_HANDLE block = container_block(container);
    if (!block) {
        condition = TWCC_LOWMEMORY;
        return TWRC_FAILURE;
    }
    cap.ConType = container.con_type;
    cap.hContainer = block;
    return TWRC_SUCCESS;
}

void CapabilityStore::declare(TW_UINT16 cap, Container container, bool read_only)
{
    // Copied first, because the next line moves the argument away.
    defaults_[cap] = container;
    current_[cap] = std::move(container);
    if (read_only)
        read_only_.insert(cap);
    else
        read_only_.erase(cap);
}

void CapabilityStore::forget(TW_UINT16 cap)
{
    current_.erase(cap);
    defaults_.erase(cap);
    read_only_.erase(cap);
}

std::vector<TW_UINT16> CapabilityStore::supported_list() const
{
    std::vector<TW_UINT16> list;
    for (const auto& [cap, container] : current_)
        list.push_back(cap);
    return list;
}

double CapabilityStore::number(TW_UINT16 cap, double fallback) const
{
    auto found = current_.find(cap);
    if (found == current_.end())
        return fallback;
    return item_number(found->second.item_type, current_item(found->second));
}

// Passes over the read-only mark, which binds only answer, and drops the result of apply: a value
// the container refuses leaves it unchanged.
void CapabilityStore::set_number(TW_UINT16 cap, double value)
{
    auto found = current_.find(cap);
    if (found == current_.end())
        return;
    apply(found->second, one_value(found->second.item_type, item_from_number(found->second.item_type, value)));
}

bool CapabilityStore::apply(Container& stored, const Container& value) const
{
    // Needs at least one item: answer refuses an empty one-value beforehand, and set_number builds
    // its value with one.
    const std::string& item = value.items.front();
    const bool numbers = is_number_type(stored.item_type) && is_number_type(value.item_type);
    switch (stored.con_type) {
    case TWON_ENUMERATION:
        for (std::size_t i = 0; i < stored.items.size(); ++i) {
            const bool equal = numbers ? same_number(stored.item_type, stored.items[i], value.item_type, item)
                                       : item_text(stored.items[i]) == item_text(item);
            if (equal) {
                stored.current_index = static_cast<TW_UINT32>(i);
                return true;
            }
        }
        return false;
    case TWON_RANGE: {
        if (!numbers)
            return false;
        const double wanted = item_number(value.item_type, item);
        // The slack keeps a bound from being refused over rounding. Items 0, 1 and 4 are minimum,
        // maximum and current.
        if (wanted < item_number(stored.item_type, stored.items[0]) - tolerance
            || wanted > item_number(stored.item_type, stored.items[1]) + tolerance)
            return false;
        stored.items[4] = item_from_number(stored.item_type, wanted);
        return true;
    }
    // One-values and arrays land here. A number is converted to the stored type, so a FIX32 sent
    // to an INT16 capability leaves it INT16; an array ends up with this single item.
    default:
        if (numbers)
            stored.items = {item_from_number(stored.item_type, item_number(value.item_type, item))};
        else if (value.item_type == stored.item_type)
            stored.items = {item};
        else
            return false;
        return true;
    }
}

TW_UINT16 CapabilityStore::answer(TW_UINT16 message, TW_CAPABILITY& cap, TW_UINT16& condition)
{
    auto found = current_.find(cap.Cap);
    if (found == current_.end()) {
        condition = TWCC_CAPUNSUPPORTED;
        return TWRC_FAILURE;
    }
    Container& stored = found->second;
    // declare and forget keep both maps on the same keys, so this lookup does not insert.
    const Container& preset = defaults_[cap.Cap];
    const bool read_only = read_only_.contains(cap.Cap);
    switch (message) {
    case MSG_GET:
        return hand_over(stored, cap, condition);
    case MSG_GETCURRENT:
        if (stored.con_type == TWON_ARRAY)
            return hand_over(stored, cap, condition);
        return hand_over(one_value(stored.item_type, current_item(stored)), cap, condition);
    case MSG_GETDEFAULT:
        if (preset.con_type == TWON_ARRAY)
            return hand_over(preset, cap, condition);
        if (preset.con_type == TWON_ENUMERATION) {
            const std::string item = preset.default_index < preset.items.size() ? preset.items[preset.default_index] : std::string {};
            return hand_over(one_value(preset.item_type, item), cap, condition);
        }
        if (preset.con_type == TWON_RANGE)
            return hand_over(one_value(preset.item_type, preset.items.size() == 5 ? preset.items[3] : std::string {}), cap, condition);
        return hand_over(one_value(preset.item_type, current_item(preset)), cap, condition);
    case MSG_QUERYSUPPORT: {
        const int flags = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT | (read_only ? 0 : TWQC_SET | TWQC_RESET);
        return hand_over(one_value(TWTY_INT32, item_from_number(TWTY_INT32, flags)), cap, condition);
    }
    case MSG_RESET:
        if (read_only) {
            condition = TWCC_CAPBADOPERATION;
            return TWRC_FAILURE;
        }
        // The preset is copied, not moved, so it is still there for the next reset.
        stored = preset;
        return hand_over(stored, cap, condition);
    case MSG_SET: {
        if (read_only) {
            condition = TWCC_CAPBADOPERATION;
            return TWRC_FAILURE;
        }
        auto value = read_container(cap.ConType, cap.hContainer);
        // An array may be empty, but the other types need an item; apply reads the first one
        // unchecked.
        if (!value || (value->items.empty() && value->con_type != TWON_ARRAY)) {
            condition = TWCC_BADVALUE;
            return TWRC_FAILURE;
        }
        if (value->con_type != TWON_ONEVALUE) {
            stored = std::move(*value);
            return TWRC_SUCCESS;
        }
        if (!apply(stored, *value)) {
            condition = TWCC_BADVALUE;
            return TWRC_FAILURE;
        }
        return TWRC_SUCCESS;
    }
    default:
        condition = TWCC_CAPBADOPERATION;
        return TWRC_FAILURE;
    }
}

} // namespace twain
