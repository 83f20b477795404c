// Word-token requests: adding and deleting the words of a record's text, counting and
// walking the records that hold every word of a query, the delimiter and stop-word texts,
// and emptying a token table.
#include "dbs/token_requests.h"

#include "api/core/wire/user_tables.h"
#include "dbs/connections.h"
#include "dbs/engine_binding.h"
#include "dbs/request_bodies.h"
#include "dbs/request_support.h"
#include "dbs/spi_error.h"
#include "dbs/stored_records.h"
#include "dbs/table_numbers.h"
#include "dbs/token_index.h"
#include "dbs/word_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace eb = engine_binding;

namespace {

constexpr int eight_byte_keys_flag = 0x20;
constexpr int token_error = 200;

constexpr int token_position_bytes = 4;

struct TokenState {
    int number = -1; // the token index used for key operations; -1: none chosen
    int width = 4;
    std::string fault; // why the chosen table cannot be used as a token table
};

TokenState& state()
{
    static TokenState tokens;
    return tokens;
}

// Chooses the token table by a request's argument: -1 names the open table "TOKEN" (its
// first index), any other number is used as it comes.
int key_width(const DT_TABLE& table)
{
    return (table.flags & eight_byte_keys_flag) ? 8 : 4;
}

// Chooses the token table by a request's argument: -1 names the open table "TOKEN" (its
// first index), any other number is used as it comes. A table whose index cannot hold token
// keys is not chosen; the fault says why.
void select_tokens(int argument)
{
    TokenState& s = state();
    s.number = -1;
    s.width = 4;
    s.fault.clear();
    if (argument == -1) {
        const int datno = KelGetDatno("TOKEN");
        if (datno < 0)
            return;
        argument = datno + 1;
    }
    if (const DT_TABLE* table = valid_table_number(argument) ? KelGetTable(argument) : nullptr) {
        s.fault = token_table_fault(*table);
        if (!s.fault.empty())
            return;
        s.width = key_width(*table);
    }
    s.number = argument;
}

// The refusal of a token request whose token table cannot hold token keys; 0 when it can.
ErrorWord token_table_refused(int number)
{
    return state().fault.empty() ? 0 : spi_fail_text(number, state().fault);
}

TokenIndex selected()
{
    return {state().number, state().width};
}

// The field number of the record table's token descriptor; -1 when it has none or is not
// registered.
int record_table_field(int table)
{
    const DT_TABLE* descriptor = valid_table_number(table) ? KelGetTable(table) : nullptr;
    return descriptor ? token_field_number(*descriptor) : -1;
}

// The rarest query word's count, with the table "TOKEN" as the fallback token table.
long rarest_count(TokenQuery& query, int field, const char* text)
{
    if (state().number < 0)
        select_tokens(-1);
    if (state().number < 0)
        return -1;
    return load_token_query(query, selected(), field, text ? text : "");
}

ErrorWord read_match(int table, void* record, isam::Position position)
{
    if (position == 0)
        return spi_fail(ERR_END);
    const DT_TABLE& descriptor = *KelGetTable(table);
    if (eb::read_at_position(descriptor.datno, position, record_buffer(table)) != 0)
        return spi_fail(ERR_END);
    to_caller(table, caller_record(table, record));
    return 0;
}

char* allocated_copy(std::string_view text)
{
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

} // namespace

std::string token_table_fault(const DT_TABLE& table)
{
    if (table.indexes.empty())
        return {};
    const int wanted = key_width(table) + token_position_bytes;
    const int length = table.indexes.front().key_length;
    if (length == wanted)
        return {};
    return "token table " + table.name.str() + ": its first index keys are "
        + std::to_string(length) + " bytes, not the " + std::to_string(wanted)
        + " of a word key and a record position";
}

int token_field_number(const DT_TABLE& table)
{
    if (table.key_list.empty() || table.key_list.front().members.empty())
        return -1;
    return static_cast<std::uint16_t>(table.key_list.front().members.front().column);
}

void token_requests_reset()
{
    state() = TokenState {};
}

extern "C" ErrorWord DbsTokenAdd(int tokens, int table, const char* text)
{
    select_tokens(tokens);
    if (ErrorWord refused = token_table_refused(token_error))
        return refused;
    const int field = record_table_field(table);
    if (field < 0)
        return spi_fail(token_error);
    const isam::Position position = eb::current_position(KelGetTable(table)->datno);
    if (state().number < 0)
        select_tokens(-1);
    if (ErrorWord refused = token_table_refused(token_error))
        return refused;
    if (state().number < 0)
        return spi_fail(token_error);
    if (add_text_words(selected(), field, position, text ? text : "") != 0)
        return engine_error(token_error);
    return 0;
}

extern "C" ErrorWord DbsTokenDelete(int tokens, int table, const char* text)
{
    if (ErrorWord error = _DbsCheckWritable(static_cast<std::int16_t>(table), nullptr))
        return error;
    select_tokens(tokens);
    if (ErrorWord refused = token_table_refused(ERR_MISSING_ARGUMENT))
        return refused;
    const int field = record_table_field(table);
    if (field < 0)
        return spi_fail(ERR_MISSING_ARGUMENT);
    const isam::Position position = eb::current_position(KelGetTable(table)->datno);
    if (delete_text_words(selected(), field, position, text ? text : "") != 0)
        return engine_error(ERR_MISSING_ARGUMENT);
    return 0;
}

extern "C" ErrorWord DbsTokenCount(int tokens, int table, const char* text, std::int32_t* count)
{
    TokenQuery& query = current_token_query();
    select_tokens(tokens);
    if (ErrorWord refused = token_table_refused(ERR_MISSING_ARGUMENT))
        return refused;
    const int field = record_table_field(table);
    if (field < 0 || !count)
        return spi_fail(ERR_MISSING_ARGUMENT);
    *count = static_cast<std::int32_t>(rarest_count(query, field, text));
    return 0;
}

extern "C" ErrorWord DbsTokenFirst(int tokens, int table, void* record, const char* text)
{
    TokenQuery& query = current_token_query();
    select_tokens(tokens);
    if (ErrorWord refused = token_table_refused(ERR_MISSING_ARGUMENT))
        return refused;
    const int field = record_table_field(table);
    if (field < 0 || !record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    if (rarest_count(query, field, text) < 0)
        return spi_fail(ERR_END);
    return read_match(table, record, first_token_match(query, selected()));
}

extern "C" ErrorWord DbsTokenNext(int tokens, int table, void* record, const char* /*text*/)
{
    TokenQuery& query = current_token_query();
    select_tokens(tokens);
    if (ErrorWord refused = token_table_refused(ERR_MISSING_ARGUMENT))
        return refused;
    if (record_table_field(table) < 0 || !record)
        return spi_fail(ERR_MISSING_ARGUMENT);
    return read_match(table, record, next_token_match(query, selected()));
}

extern "C" ErrorWord DbsTokenGetDelimiters(int /*table*/, char** text)
{
    if (!text)
        return spi_fail(ERR_MISSING_ARGUMENT);
    *text = allocated_copy(token_delimiters());
    return *text ? 0 : spi_fail(ERR_NO_MEMORY);
}

extern "C" ErrorWord DbsTokenGetExceptions(int table, char** text)
{
    const DT_TABLE* descriptor = valid_table_number(table) ? KelGetTable(table) : nullptr;
    if (!descriptor || !text)
        return spi_fail(ERR_MISSING_ARGUMENT);
    if (::strcasecmp(std::string(descriptor->name.view()).c_str(), "token") == 0) {
        *text = allocated_copy(token_stop_words);
    } else {
        const auto position = static_cast<std::int32_t>(eb::current_position(descriptor->datno));
        char number[32];
        std::snprintf(number, sizeof number, "%llu",
            static_cast<unsigned long long>(static_cast<long long>(position)));
        *text = allocated_copy(number);
    }
    return *text ? 0 : spi_fail(ERR_NO_MEMORY);
}

extern "C" ErrorWord DbsTokenZap(int tokens)
{
    if (ErrorWord error = _DbsCheckWritable(static_cast<std::int16_t>(tokens), nullptr))
        return error;
    select_tokens(tokens);
    if (ErrorWord refused = token_table_refused(ERR_MISSING_ARGUMENT))
        return refused;
    if (state().number >= 0)
        zap_token_index(state().number);
    return 0;
}
