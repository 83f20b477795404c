// Before a record of the form model is freed (deleted, replaced by an Add of the same name,
// or closed with its form), everything that points at it or into its subtree lets go: the
// form's current records, the next ply and the ply queue, the page-instance map and the
// page records' instance and section maps, the command being evaluated, and the module
// iterators. Every pointer the engine keeps into the model is cleared here.
#pragma once

#include "api/forms/model/form_model.h"

struct KelForm;

// form may be null (the record then belongs to no form, or the form is being closed).
void forget_record(KelForm* form, const FormType& record);
void forget_record(KelForm* form, const DataGroup& record);
void forget_record(KelForm* form, const DataField& record);
void forget_record(KelForm* form, const Link& record);
void forget_record(KelForm* form, const BreakOn& record);
void forget_record(KelForm* form, const Ply& record);
void forget_record(KelForm* form, const Insert& record);
void forget_record(KelForm* form, const BreakGroup& record);
void forget_record(KelForm* form, const Bucket& record);
void forget_record(KelForm* form, const IndexInfo& record);
void forget_record(KelForm* form, const OverrideValue& record);
void forget_record(KelForm* form, const DataSection& record);
void forget_record(KelForm* form, const DisplayGroup& record);
void forget_record(KelForm* form, const Term& record);
void forget_record(KelForm* form, const UtilizationRecord& record);

// Every record of the form, before the form is freed.
void forget_form(KelForm& form);
