// The record of which data fields a form's evaluated commands used: started (or emptied) by
// KelFormUtilizeInit, filled while commands are evaluated, read back in name order.
//
//   KelFormUtilizeInit(form);
//   ... render ...
//   for (ErrorWord e = KelUtilizeGetFirst(form, use); e == 0; e = KelUtilizeGetNext(use))
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/form_model.h"

struct KelForm;

ErrorWord KelFormUtilizeInit(KelForm* form);
// Iterate the uses in name order (one iteration for the whole process); 230 when there is no
// (further) use or no record was started.
ErrorWord KelUtilizeGetFirst(KelForm* form, UtilizationRecord*& record);
ErrorWord KelUtilizeGetNext(UtilizationRecord*& record);
