// Stand-ins for the walk while the data-stream navigation is not linked in: a stream without
// pages. The navigation's own definitions replace these.
#include "api/forms/render_navigation.h"

#include "api/forms/kel_form.h"

__attribute__((weak)) ErrorWord KelDataGroupNext(KelForm*, FormType**, DataGroup**)
{
    return ERR_END << 16;
}
__attribute__((weak)) bool KelEndOfDoc(KelForm*)
{
    return true;
}
__attribute__((weak)) ErrorWord KelSetPly(KelForm* form, FormType* form_type)
{
    if (form && form_type)
        form->current_form_type = form_type;
    return 0;
}
__attribute__((weak)) int DataGroupsLikeThis(KelForm*, std::string_view)
{
    return 0;
}
__attribute__((weak)) ErrorWord KelCleanPageBuffers(KelForm*)
{
    return 0;
}
__attribute__((weak)) bool break_on_changed(KelForm&, BreakOn&, bool)
{
    return true;
}
