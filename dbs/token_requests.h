// The word-token requests' module state: the token table chosen by the last token request.
// Each request selects again; queries run in the query state of the connection the frame
// made current.
#pragma once

// The field number a record table's token descriptor gives (the column of the first member
// of its first key-list entry); -1 when the table has none.
struct DT_TABLE;
int token_field_number(const DT_TABLE& table);

// Why the table cannot serve as a token table; empty when it can. Its first index must hold
// exactly a word key (8 bytes with the table's flag 0x20, else 4) and a record position:
// a longer key would make a query's walk meet the same key again and again.
#include <string>
std::string token_table_fault(const DT_TABLE& table);

void token_requests_reset();
