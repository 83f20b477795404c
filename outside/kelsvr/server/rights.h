// A user's rights on an object, folded from the object's permission records: the user's
// own records, those of the groups the user belongs to, and everyone else's, with the same
// rule the database interface's permission check applies.
#pragma once

#include "api/core/services/errors.h"
#include "outside/kelsvr/server/host_tables.h"

#include <cstdint>
#include <string_view>

namespace kelsvr {

// Set in a folded mask when no record applies to the user or mentions the object.
inline constexpr std::uint32_t no_record_applies = 0x8000;

// The error number of a right that is not held.
inline constexpr int ERR_RIGHT_REFUSED = 40;
// A right asked with 0x8000 of an object that no record covers.
inline constexpr int ERR_NO_RECORD = 279;

// A bit is granted by an allow of the user's own records; by an allow of one of the user's
// groups unless the user's own records deny it; or when no record that applies mentions it
// and no other holder is allowed it, except for the rights that only a record grants.
// 0x8000 is set exactly when no record has any mask.
std::uint32_t fold_rights(HostTables& tables, std::string_view user, std::string_view object_class,
    std::string_view object);

// The rights that no record leaves open: held only where a record allows them (and by the
// host's administrator, as the callers check): "scansecure" of class P, which guards the
// secured scanner preferences.
bool granted_only_by_record(std::string_view object_class, std::string_view object);

// The answer to a check of the asked bits: 0 when every one is held, except that asking
// 0x8000 of an object no record covers gives 279 (0x8000 itself is no right to hold); 40
// when a bit is not held.
ErrorWord check_rights(HostTables& tables, std::string_view user, std::string_view object_class,
    std::string_view object, std::uint32_t asked);

} // namespace kelsvr
