/*
 * Works out the code under which each argument travels and answers questions about the slots that
 * hold the values. The first part depends on order: note stores types that code_for returns for
 * later arguments, so a signature must be walked from its start with one ArgumentTypes object for
 * each walk. The slot functions keep no state and look only at the kind of value held.
 */
#include "api/core/wire/argument_roles.h"

#include "api/core/wire/user_tables.h"

#include <variant>

int ArgumentTypes::code_for(ArgumentPair pair, Travel travel) const
{
    const bool out = travel == Travel::request;
    const int code = pair.type;
    switch (pair.role()) {
    case ROLE_FILE:
        // Only a plain text is turned into a file transfer; an argument with this role but another
        // code keeps its own code.
        if (code != WIRE_TEXT)
            return code;
        return out ? WIRE_FILE : WIRE_FILE_OUT;
    case ROLE_DIRECTORY:
        if (code != WIRE_TEXT)
            return code;
        return out ? WIRE_DIRECTORY : WIRE_DIRECTORY_OUT;
    case ROLE_ELEMENT:
        return element_;
    case ROLE_RECORD:
        return record_;
    default:
        return code;
    }
}

void ArgumentTypes::note(ArgumentPair pair, std::int32_t value)
{
    if (pair.type == WIRE_LIST_ID) {
        element_ = lists_ ? lists_(value) : 0;
    } else if (pair.type == WIRE_TABLE || pair.type == WIRE_TABLE_HOST) {
        // The flag is set even when the table number yields 0, so a later ListType cannot supply a
        // record type in its place.
        record_ = get_table_type(value);
        record_from_table_ = true;
    }
    // Tested separately from the code above, since the role is independent of it. The element type
    // is replaced in any case, the record type only while no table number has been noted.
    if (pair.role() == ROLE_LIST_TYPE) {
        const ListTypeRole kind = list_type_role(value);
        element_ = kind.element;
        if (!record_from_table_)
            record_ = kind.record;
    }
}

// A pointer to an owning block also counts as zero when the block itself owns no descriptor.
bool wire_slot_is_zero(const WireSlot& slot)
{
    return std::visit(
        [](const auto& held) -> bool {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return true;
            else if constexpr (std::is_same_v<T, std::int32_t>)
                return held == 0;
            else if constexpr (std::is_same_v<T, std::span<std::byte>>)
                return held.empty();
            else if constexpr (std::is_same_v<T, DtTableBlock*>)
                return held == nullptr || !*held;
            else
                return held == nullptr;
        },
        slot);
}

bool wire_slot_fits(int code, const WireSlot& slot)
{
    if (std::holds_alternative<std::monostate>(slot))
        return true;
    // Negative codes are settled before any storage is made, so the answer does not depend on
    // whether the user table is registered.
    if (code < 0)
        return std::holds_alternative<std::span<std::byte>>(slot);
    if (code == WIRE_DT_TABLE)
        return std::holds_alternative<DT_TABLE*>(slot)
            || std::holds_alternative<DtTableBlock*>(slot);
    if (code == WIRE_NOTHING || code >= wire_type_count)
        return false;
    // The storage a holder of its own would take for the code has the slot's kind.
    WireValue storage;
    // Comparing the index compares kinds of value, not contents: a code passed by value expects
    // the argument word, the others a pointer to their own type.
    const WireSlot expected = get_empty_type(code, storage);
    return !std::holds_alternative<std::monostate>(expected) && expected.index() == slot.index();
}

std::int32_t wire_slot_word(const WireSlot& slot)
{
    const std::int32_t* word = std::get_if<std::int32_t>(&slot);
    return word ? *word : 0;
}

DT_TABLE* wire_slot_descriptor(const WireSlot& slot)
{
    if (DT_TABLE* const* table = std::get_if<DT_TABLE*>(&slot))
        return *table;
    // The pointer returned here still belongs to the block and is valid only as long as the block
    // keeps it.
    if (DtTableBlock* const* owner = std::get_if<DtTableBlock*>(&slot))
        return *owner ? (*owner)->get() : nullptr;
    return nullptr;
}
