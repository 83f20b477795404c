// Custom search and custom fields of a cabinet, from its cabinet information file
// ("CABINFO" in the cabinet's folder on its host): the [FieldTags] section names the
// cabinet's index fields and their labels, the FieldMap= line names a form that turns a
// user's search lines into document searches on the server (each link( command of the form
// starts one). One definition is open at a time, shared by reference count.
//
//   if (IuCustomSearchOpen(cabinet) == 0) {
//       std::int32_t count = 0;
//       IuCustomFieldCount(10036, &document, &count);
//       char label[40];
//       IuCustomFieldLabel(10036, &document, 0, label, sizeof label);
//       IuCustomSearchClose();
//   }
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <cstdint>

ErrorWord IuCustomSearchOpen(const cab_t& cabinet);
// Drops one reference; the last frees the definition (-1 when none was open).
ErrorWord IuCustomSearchClose();
// Renders the lines through the field map; the three list ids (negative: not wanted) receive
// the folders, documents and pages found.
ErrorWord IuCustomSearch(int count, const char* const* lines, std::int16_t folders,
    std::int16_t documents, std::int16_t pages);
// 1 when the last search asked for page contents.
int IuCustomSearchShowMatches();

// The fields of a document (table 10036, doc_t), folder (10046, fol_t) or page (10051,
// image_t). Texts are cut to the buffer's size, its last byte always the terminating NUL.
ErrorWord IuCustomFieldCount(int table, const void* record, std::int32_t* count);
ErrorWord IuCustomFieldLabel(int table, const void* record, int position, char* buffer, int size);
ErrorWord IuCustomFieldValue(int table, const void* record, int position, char* buffer, int size);
ErrorWord IuCustomFieldTag(int table, const void* record, int position, char* buffer, int size);
ErrorWord IuCustomFieldValueByTag(
    int table, const void* record, const char* tag, char* buffer, int size);
// The label and type of a [FieldTags] entry, by tag or by number.
ErrorWord IuCustomTag(const char* tag, char* buffer, int size);
ErrorWord IuCustomTagByPos(int number, char* tag, int tag_size, char* rest, int rest_size);

// Forgets the definition (for tests).
void custom_search_reset();
