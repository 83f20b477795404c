// Saving what the user changed on a page back to the server: the edited (turned, clipped)
// image of a page, and the corrected OCR text of an image page.
#include "api/core/requests/api_send.h"
#include "api/core/services/temporary_copy.h"
#include "api/core/wire/wire_types.h"
#include "client/lib/taswcf/edit_fields.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/tasutil/file_helpers.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/page_annotations.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/viewer/commands/commands_private.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/toolbar.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/show/show.h"
#include "client/viewer/show/show_state.h"
#include "platform/win/dialog.h"

using namespace win;

namespace {

// The right passed to SvrCheckPerm, together with the name of the cabinet.
constexpr std::int32_t right_to_change_pages = 8;

} // namespace

// The refusals come first and leave the page state as it is: volume, missing document,
// annotations, then the server's permission. A turned or clipped page is written to a new
// temporary file, sent, and loaded again; the fields changed on the way are put back when writing
// or sending fails.
void save_edited_image(PageState& state)
{
    const HWND frame = display_frame();
    if (!writable_volume(state)) {
        TasPromptErr(frame, "DISP_KELOPT");
        return;
    }
    if (!page_has_document(state)) {
        TasPromptErr(frame, "DISP_NOSAVE");
        return;
    }
    if (IuAnnExist(&state.page_record)) {
        TasPromptErr(frame, "EDIT_ANNERR");
        return;
    }
    std::string object_class = "C";
    std::string cabinet = IuGetCabName();
    if (ErrorWord error
        = api_send(KelGetServerKel(), SvrCheckPerm, {&object_class, &cabinet, right_to_change_pages})) {
        TasErr(frame, commands_source, __LINE__, nullptr, error);
        return;
    }
    if (state.rotation != 0 || state.edit_number != 0) {
        if (!TasConfirmYes(frame, "CONFIRM_SAVE_EDIT"))
            return;
        // Kept because local_file is about to name the new copy: a failure puts both values back,
        // and success needs the old name to delete that file at the end.
        const std::string old_file = state.local_file;
        const bool old_temporary = state.temporary;
        const bool rotated = state.rotation != 0;
        {
            CommandBusyCursor busy(frame);
            const std::optional<std::string> name = IuMakeTempName("tmp");
            if (!name)
                return;
            auto restore = [&] {
                state.local_file = old_file;
                state.temporary = old_temporary;
            };
            state.local_file = *name;
            state.temporary = true;
            if (!TasPixmOrientPage(state.rotation, *name)) {
                restore();
                return;
            }
            std::string file = *name;
            // The failure path deletes the new copy, so without the restore local_file would go on
            // naming a deleted file.
            if (ErrorWord error = api_send(KelGetServerKel(), SvrPutPageFile, {&state.page_record, &file})) {
                delete_temporary_copy(*name);
                restore();
                TasErr(frame, commands_source, __LINE__, nullptr, error);
                return;
            }
            std::string docid = state.page_record.image_docid.str();
            std::string text = "Image Editted";
            // The page is stored by now, so the result of the audit entry does not change the
            // steps that follow.
            api_send(KelGetServerKel(), SvrAuditEntry, {'D', &docid, state.page_record.image_docseq, 'M', &text});
        }
        if (rotated) {
            const HWND bar = display_main_toolbar();
            // The button is worked out before the rotation is cleared: a turn of 90 gives 13 + 1 =
            // 14, which goes up while 13 goes down.
            set_button_state(bar, button_rotate_0 + state.rotation / 90, button_up);
            state.rotation = 0;
            set_button_state(bar, button_rotate_0, button_down);
        }
        // The clipped copies are deleted and their count returns to 0, which makes shown_file
        // answer local_file again.
        drop_edits(state);
        // Loading again fetches the stored page and deletes the written copy with it.
        load_page(state, shown_page(state).file);
        if (old_temporary && !old_file.empty())
            delete_temporary_copy(old_file);
    }
    TasPromptInfo(frame, "DISP_SAVED");
}

// The text comes from the text view, with the user's corrections, and travels through a temporary
// file that is deleted whether or not the server took it.
void save_ocr_text(PageState& state)
{
    const HWND frame = display_frame();
    if (!page_has_document(state) || !ocr_record(state))
        return;
    if (!writable_volume(state)) {
        TasPromptErr(frame, "DISP_KELOPT");
        return;
    }
    // An emptied view ends here without a message, so the stored text is not replaced by nothing.
    const std::optional<std::string> text = TasTextGetString(state.text_view, 0);
    if (!text || text->empty())
        return;
    {
        // The inner block ends the busy cursor before the closing message appears.
        CommandBusyCursor busy(frame);
        const std::optional<std::string> name = IuMakeTempName("txt");
        if (!name)
            return;
        // Sending depends on the file being written, and error keeps whichever step failed.
        ErrorWord error = IuDescToFile(text->c_str(), name->c_str());
        if (!error) {
            std::string file = *name;
            error = api_send(KelGetServerKel(), SvrPutPageText, {&state.page_record, &file});
        }
        delete_temporary_copy(*name);
        if (error) {
            // A text the server did not take is reported as such, never as saved.
            TasErr(frame, commands_source, __LINE__, nullptr, error);
            return;
        }
    }
    TasPromptInfo(frame, "DISP_OCRSAVED");
}
