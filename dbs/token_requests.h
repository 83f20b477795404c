// The word-token requests' module state: the token table chosen by the last token request.
// Each request selects again; queries run in the query state of the connection the frame
// made current.
#pragma once

// The field number a record table's token descriptor gives (the column of the first member
// of its first key-list entry); -1 when the table has none.
struct DT_TABLE;
int token_field_number(const DT_TABLE& table);

void token_requests_reset();
