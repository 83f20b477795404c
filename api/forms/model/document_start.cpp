/*
 * Puts the form's render state and run counters back to their starting values before a document is
 * processed, then works out the position at which that document starts. How far the form types'
 * run counters go back depends on whether a page is already held.
 */
#include "api/forms/model/document_start.h"

#include "api/forms/model/kel_form.h"

int KelInitDoc(KelForm* form)
{
    // A null form is left alone and also gives 1.
    if (!form)
        return 1;
    RenderCounters& counters = form->render.counters;
    counters.page_in_document = 0;
    counters.pages_in_document = 0;
    counters.physical_page = 0;
    counters.physical_pages = 0;
    counters.side_counter = 0;
    form->render.first_page = true;
    form->current_ply = nullptr;
    form->current_data_section = nullptr;
    form->current_insert = nullptr;
    form->render.text_cos = 1.0;
    form->render.text_sin = 0.0;
    form->render.page_title.clear();
    form->render.title_list.clear();
    form->render.pending_anchor.clear();
    form->inline_file.drop();
    // A page already held starts the document, so its own offset counts rather than the read
    // position.
    form->document_position
        = form->current_page ? form->current_page->start_offset : form->read_position;
    const bool no_page = !form->current_page;
    for (FormType& form_type : form->form_types) {
        if (no_page)
            form_type.run->run_counter = 0;
        for (DataGroup& group : form_type.data_groups) {
            group.run->source_anchors = 0;
            group.run->destination_anchors = 0;
            for (BreakOn& break_on : group.break_ons)
                break_on.run->evaluations = 0;
        }
    }
    return 1;
}
