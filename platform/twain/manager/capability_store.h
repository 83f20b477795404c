// A source's capabilities as containers, answering the DAT_CAPABILITY triplets the way the
// protocol describes: MSG_GET gives the whole container, MSG_GETCURRENT and MSG_GETDEFAULT
// a one-value, MSG_SET takes a one-value (checked against an enumeration's list or a
// range's bounds) or a whole container, MSG_RESET goes back to the default.
#pragma once

#include "platform/twain/containers.h"

#include <map>
#include <set>
#include <vector>

namespace twain {

class CapabilityStore {
public:
    void declare(TW_UINT16 cap, Container container, bool read_only = false);
    void forget(TW_UINT16 cap);
    bool supported(TW_UINT16 cap) const { return current_.contains(cap); }
    std::vector<TW_UINT16> supported_list() const;

    // The current value as a number; fallback for an unsupported capability.
    double number(TW_UINT16 cap, double fallback = 0) const;
    // Replaces the current value of a one-value (or an enumeration's current entry when it
    // holds the value, a range's current value).
    void set_number(TW_UINT16 cap, double value);

    // Answers one triplet; the new container goes into cap.hContainer.
    TW_UINT16 answer(TW_UINT16 message, TW_CAPABILITY& cap, TW_UINT16& condition);

private:
    // Applies a one-value to the stored container: false when the value is not allowed.
    bool apply(Container& stored, const Container& value) const;

    std::map<TW_UINT16, Container> current_;
    std::map<TW_UINT16, Container> defaults_;
    std::set<TW_UINT16> read_only_;
};

// Returns a container through cap: TWRC_SUCCESS, or TWRC_FAILURE with TWCC_LOWMEMORY.
TW_UINT16 hand_over(const Container& container, TW_CAPABILITY& cap, TW_UINT16& condition);

} // namespace twain
