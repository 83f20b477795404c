/*
 * Empties a form's utilization records and walks them through one iterator shared by all forms, so
 * a second walk displaces the first.
 */
#include "api/forms/model/form_utilization.h"

#include "api/forms/model/family_iterators.h"
#include "api/forms/model/kel_form.h"

ErrorWord KelFormUtilizeInit(KelForm* form)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (!form->utilization) {
        form->utilization.emplace();
        return 0;
    }
    // Must precede the clear, which would otherwise leave a running iteration on records that are
    // gone.
    end_iterations_on_map(form->utilization->imap());
    form->utilization->clear();
    return 0;
}

ErrorWord KelUtilizeGetFirst(KelForm* form, UtilizationRecord*& record)
{
    IMapIterator& iterator = family_iterator(EntityFamily::utilization);
    // A null form and one not yet initialised both give a null map.
    const IMap* map = form && form->utilization ? form->utilization->imap() : nullptr;
    record = static_cast<UtilizationRecord*>(IMapFirst(&iterator, map));
    return record ? 0 : kel_fail(ERR_END);
}

ErrorWord KelUtilizeGetNext(UtilizationRecord*& record)
{
    record = static_cast<UtilizationRecord*>(IMapNext(&family_iterator(EntityFamily::utilization)));
    return record ? 0 : kel_fail(ERR_END);
}
