// What a sheaf's page records tell about their documents: the caption values that the
// renderer's caption band prints under each page, and the document access letter by which it
// refuses or marks pages the user may not output. Consecutive pages of one document share
// one reading of its record, description, first folder link and access letter.
//
// Captions come from the cabinet's custom fields while they are open (CaptionFieldsOpen),
// else from the standard fields:
//   folid=F1,docid=D1,docdesc=Invoice,,March,docdate=03/01/2024,page=1,pagedesc=
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <string>
#include <string_view>

// Opens the current cabinet's custom fields for captions; custom captions are active when
// they open. Returns the open's error (261: the cabinet has no custom search).
ErrorWord CaptionFieldsOpen();
// Closes them again when they were active and clears the mark.
void CaptionFieldsClose();
bool CaptionFieldsActive();

// ", "-joined "label: value" of the record's custom fields that have a value (table 10046 a
// fol_t, 10036 a doc_t, 10051 an image_t).
std::string CaptionFieldList(int table, const void* record);

// Every '=' and ',' doubled; at most 511 characters, never ending inside a doubled pair.
std::string CaptionEscape(std::string_view text);

// The caption values of the page as the page record's last field holds them (quoted).
std::string SheafCaptionValues(const image_t& page);
// Writes them to the stream (no line end); 0 or error 3 naming the sheaf.
ErrorWord WriteSheafCaption(std::FILE* stream, const image_t& page);

// "A" when no permission record covers the document's security type, "D" when the user lacks
// the right to output it, "" when the right is held or the document cannot be read.
std::string SheafAccessLetter(const image_t& page);

// The document's first folder link (empty ids when it has none).
fdi_t sheaf_folder_link(const std::string& docid, std::int16_t docseq);

// Forgets the remembered document (each job starts afresh).
void sheaf_documents_reset();
