// How each argument of a request travels once its role is applied: a path with the file role
// travels as a file, an element takes the element type of the list an earlier argument named,
// a record the record type of an earlier table number or ListType. The client and the servers
// walk a signature the same way, so both read the same codes.
//
//   ArgumentTypes types;
//   for (auto [pair, value] : arguments) {
//       int code = types.code_for(pair, Travel::request);
//       ...                                     // pack or read the value by code
//       types.note(pair, value);                // a list id, table number or ListType
//   }
#pragma once

#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/wire_types.h"

#include <cstdint>

// Which message the value is in: a request, or the final reply.
enum class Travel { request, reply };

// The element type of a server list (a list id's entry in ListWireTypes on the client; a
// server knows its own lists).
using ListElementLookup = int (*)(int list_id);

class ArgumentTypes {
public:
    explicit ArgumentTypes(ListElementLookup lists = list_wire_type)
        : lists_(lists)
    {
    }

    // The wire code that travels for the argument: file and directory paths take their
    // transfer codes, elements and records the types remembered from earlier arguments (0
    // while none is known).
    int code_for(ArgumentPair pair, Travel travel) const;

    // Remembers what the argument's value says about the arguments after it: a list id
    // (code 16) gives the element type, a table number (22, 79) the record type, a ListType
    // (its role) the element type and, unless a table number set it, the record type.
    void note(ArgumentPair pair, std::int32_t value);

    int element_type() const { return element_; }
    int record_type() const { return record_; }

private:
    ListElementLookup lists_;
    int element_ = 0;
    int record_ = 0;
    bool record_from_table_ = false;
};

// True when the slot holds nothing: a null pointer, or a value argument equal to 0. Such an
// argument travels as its presence byte alone (1).
bool wire_slot_is_zero(const WireSlot& slot);

// True when the slot can carry a value of the code: the argument word (or nothing) for codes
// passed by value, else a pointer to storage of the code's type or a null pointer. A
// descriptor (78) may be a declared one or a block that owns one; a user-table record (a
// negative code) is its bytes.
bool wire_slot_fits(int code, const WireSlot& slot);

// The argument word of a value code (0 for nothing or a pointer).
std::int32_t wire_slot_word(const WireSlot& slot);

// The descriptor a code-78 slot designates; null when it designates none.
DT_TABLE* wire_slot_descriptor(const WireSlot& slot);
