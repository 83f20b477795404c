/*
 * Creates, copies, loads and closes forms, and starts a form's walk over a data stream. A usual
 * run opens a form, reads definitions into it, seeks to attach a stream and closes the form at the
 * end; a clone takes over the definition and then needs a seek of its own. Failures come back as
 * error words, and so does running out of memory while opening or cloning. The default line0
 * record lives outside the forms and is shared by all of them.
 */
#include "api/forms/model/kel_form.h"

#include "api/forms/model/document_start.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/definition/form_reader.h"
#include "api/forms/model/model_references.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_reader.h"

#include <cstdio>
#include <new>

namespace {

struct FormModuleState {
    std::optional<std::string> default_line0;
};

FormModuleState& module_state()
{
    static FormModuleState state;
    return state;
}

// What KelFormRead and KelFormReadAnnotation do before reading.
void start_read(KelForm& form)
{
    form.current_cell = FormCell {0, 0, 1};
    form.current_form_type = nullptr;
    form.current_data_group = nullptr;
    form.current_data_section = nullptr;
    form.current_break_group = nullptr;
}

} // namespace

void InlineFile::drop()
{
    // The name stays empty until a temporary file has been made. Clearing it below lets the
    // destructor run after an explicit drop without removing the same path twice.
    if (!temp_file.empty())
        std::remove(temp_file.c_str());
    temp_file.clear();
    length = 0;
}

ErrorWord KelFormOpen(KelForm** form)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    // Members allocate too: TableSet throws bad_alloc when its map cannot be made. The caller's
    // pointer is written only once the whole form exists.
    try {
        *form = std::make_unique<KelForm>().release();
    } catch (const std::bad_alloc&) {
        return kel_fail(ERR_NO_MEMORY);
    }
    return 0;
}

ErrorWord KelFormClone(KelForm** form, const KelForm* source)
{
    if (!form || !source)
        return kel_fail(ERR_MISSING_ARGUMENT);
    KelForm* opened = nullptr;
    if (ErrorWord error = KelFormOpen(&opened))
        return error;
    // From here on a failed copy closes the half-filled clone on return; release() gives it up
    // only when it is complete.
    KelFormPtr clone(opened);
    try {
        // Current-record pointers are not copied, because they would point into the source's maps.
        clone->form_types = source->form_types;
        clone->index_infos = source->index_infos;
        clone->override_values = source->override_values;
        clone->lookup_tables = source->lookup_tables;
        clone->header_names = source->header_names;
        // The copied commands point into the source's form texts.
        clone->loaded_texts = source->loaded_texts;
    } catch (const std::bad_alloc&) {
        return kel_fail(ERR_NO_MEMORY);
    }
    *form = clone.release();
    return 0;
}

ErrorWord KelFormClose(KelForm* form)
{
    return _KelFormClose(form);
}

ErrorWord _KelFormClose(KelForm* form)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    // Must run while the records still exist, since iterations outside the form may point at them;
    // the form itself is freed when owned leaves scope.
    forget_form(*form);
    std::unique_ptr<KelForm> owned(form);
    return 0;
}

ErrorWord KelFormSetUserData(KelForm* form, void* user_data)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    form->user_data = user_data;
    return 0;
}

void* KelFormGetUserData(const KelForm* form)
{
    return form ? form->user_data : nullptr;
}

ErrorWord form_walk_reset(KelForm& form, long offset)
{
    // Page lines point into the line buffers, so the buffers and the page records are dropped in
    // the same reset.
    form.line_buffer.data.reset();
    form.line_buffer.length = 0;
    form.line_buffer.position = 0;
    form.current_page.reset();
    form.next_page.reset();
    form.third_page.reset();
    form.page_instances.clear();
    form.signature_data.clear();
    form.old_line_buffers.clear();
    form.read_position = offset;
    form.document_position = offset;
    form.reader.end_of_data = false;
    form.reader.form_feed = false;
    form.reader.page_counter = 0;
    form.reader.pending_start_offset = -1;
    page_reader_reset();
    KelInitDoc(&form);
    form.render.counters = RenderCounters {};
    form.verified = false;
    if (!form.stream) {
        form.reader.end_of_data = true;
        return 0;
    }
    if (std::fseek(form.stream, offset, SEEK_SET) != 0) {
        // Set before returning, so that a caller who ignores the error reads nothing from a wrong
        // position.
        form.reader.end_of_data = true;
        return kel_fail(ERR_SEEK);
    }
    return 0;
}

ErrorWord KelFormSeek(KelForm* form, std::FILE* stream, long offset)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    // The count belongs to the earlier attachment. form_walk_reset leaves it alone, so a mere
    // restart of the walk does not lose it.
    form->documents.document_count = 0;
    form->documents.table.reset();
    form->stream = stream;
    install_walk_services();
    return form_walk_reset(*form, offset);
}

ErrorWord KelFormRead(KelForm* form, std::string_view group, std::string_view name)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    start_read(*form);
    return read_form_file(*form, group, name, false);
}

ErrorWord KelFormReadAnnotation(KelForm* form, std::string_view name)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (name.empty())
        return 0;
    start_read(*form);
    return read_form_file(*form, {}, name, true);
}

ErrorWord check_for_missing_formtype(KelForm* form)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    if (form->form_types.empty())
        return KelFormTypeAdd(form, FormType {});
    if (!form->current_form_type)
        form->current_form_type = form->form_types.at(0);
    return 0;
}

void KelSetDefaultLine0(const char* record)
{
    if (record)
        module_state().default_line0 = record;
    else
        module_state().default_line0.reset();
}

const char* KelGetDefaultLine0()
{
    // Bound by reference on purpose: c_str() of a local copy would dangle. The pointer holds until
    // the record is next set or reset.
    const auto& record = module_state().default_line0;
    return record ? record->c_str() : nullptr;
}

void kel_form_reset()
{
    module_state() = FormModuleState {};
}
