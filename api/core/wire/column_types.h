// The simple type codes of user-table columns and form values: what a raw value of each type
// is, and how many bytes one element of it takes in a record.
#pragma once

enum ColumnType : int {
    COLUMN_NONE = 0,
    COLUMN_CHARS = 1,            // a character field of the column's width, NUL-terminated
    COLUMN_INT = 2,              // 32-bit signed
    COLUMN_SHORT = 3,            // 16-bit signed
    COLUMN_LONG = 4,             // 32-bit signed
    COLUMN_UNSIGNED_KEY_INT = 5, // 32-bit signed, indexed as an unsigned number
    COLUMN_FLOAT = 6,            // 32-bit IEEE
    COLUMN_DOUBLE = 7,           // 64-bit IEEE
    COLUMN_DATE = 8,             // KelDate, 32-bit
    COLUMN_TIME = 9,             // KelTime, 32-bit
    COLUMN_SERVER_SHORT = 10,    // 16-bit signed, the server may assign the value
    COLUMN_SERVER_LONG = 11,     // 32-bit signed, the server may assign the value
    COLUMN_INT64 = 12,           // 64-bit signed
};

// Bytes of one element of the type (a character field has one byte per character); 0 for a
// code that is no column type.
constexpr int column_element_size(int type)
{
    switch (type) {
    case COLUMN_NONE:
    case COLUMN_CHARS:
        return 1;
    case COLUMN_SHORT:
    case COLUMN_SERVER_SHORT:
        return 2;
    case COLUMN_INT:
    case COLUMN_LONG:
    case COLUMN_UNSIGNED_KEY_INT:
    case COLUMN_FLOAT:
    case COLUMN_DATE:
    case COLUMN_TIME:
    case COLUMN_SERVER_LONG:
        return 4;
    case COLUMN_DOUBLE:
    case COLUMN_INT64:
        return 8;
    default:
        return 0;
    }
}
