// The walk over the data stream as the render loop uses it.
#pragma once

#include "api/core/errors.h"
#include "api/forms/form_model.h"

#include <string_view>

struct KelForm;

ErrorWord KelDataGroupNext(KelForm* form, FormType** form_type, DataGroup** instance);
bool KelEndOfDoc(KelForm* form);
ErrorWord KelSetPly(KelForm* form, FormType* form_type);
int DataGroupsLikeThis(KelForm* form, std::string_view pattern);
ErrorWord KelCleanPageBuffers(KelForm* form);
bool break_on_changed(KelForm& form, BreakOn& break_on, bool update);
