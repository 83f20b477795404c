// Writing parts of a form object back as form definition files, for form design tools: the
// lookup tables, the field definitions (data types with their fields, sections, links, data
// groups and break-ons) and the index infos, each as a file of its own that the form reader
// reads back. Every file opens with the plain line form("4.81"); the rest is scrambled.
// Form type names and conditions, plies, inserts, bands, buckets, override values and
// drawing statements are written by none of them.
//
//   KelFormWriteFields(form, "/srv/forms/invoice.fields");
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/form_model.h"

#include <cstdio>
#include <string_view>

struct KelForm;

// Error 1 for a null form or an empty path; 3 (with the path) when the file cannot be
// created or written.
ErrorWord KelFormWriteTables(KelForm* form, std::string_view path);
ErrorWord KelFormWriteFields(KelForm* form, std::string_view path);
ErrorWord KelFormWriteIndexInfos(KelForm* form, std::string_view path);

// One record each, onto an open stream (stream errors are the caller's to check). A null
// record writes nothing and returns 0; a null form or stream is error 1. Fields and groups
// are preceded by a cell line when their cell differs from the form's current cell, which
// then becomes theirs.
ErrorWord KelFormWriteDT(KelForm* form, const FormType* record, std::FILE* stream);
ErrorWord KelFormWriteDF(KelForm* form, const DataField* record, std::FILE* stream);
ErrorWord KelFormWriteDG(KelForm* form, const DataGroup* record, std::FILE* stream);
ErrorWord KelFormWriteDS(
    KelForm* form, const FormType* type, const DataSection* record, std::FILE* stream);
ErrorWord KelFormWriteBO(KelForm* form, const BreakOn* record, std::FILE* stream);
ErrorWord KelFormWriteCell(KelForm* form, const FormCell* record, std::FILE* stream);
