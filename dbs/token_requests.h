// The word-token requests' module state: the token table chosen by the last token request,
// and which query state the requests use. The frame points the query state at the running
// connection's own; before any connection is made current a module-level one is used.
#pragma once

#include "dbs/token_index.h"

// The query state of the connection now served; null makes the module-level one current.
void set_current_token_query(TokenQuery* query);

// The field number a record table's token descriptor gives (the column of the first member
// of its first key-list entry); -1 when the table has none.
struct DT_TABLE;
int token_field_number(const DT_TABLE& table);

void token_requests_reset();
