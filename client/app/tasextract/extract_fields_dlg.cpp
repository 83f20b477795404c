/*
 * Fetches the list's type from the server when the dialog object is built, and gives up what the
 * dialog holds when it ends: the work list, the form object, then the data stream with its file.
 */
#include "client/app/tasextract/extract_fields_dlg.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temporary_copy.h"
#include "platform/win/constants.h"
#include "platform/win/message.h"


CExtractFieldsDlg::CExtractFieldsDlg(win::HWND parent_window, std::int16_t list)
    : parent(parent_window)
    , list_id(list)
{
    list_type_error = api_send(KelGetServerKel(), SvrListGetType, {list_id, &list_type});
}

CExtractFieldsDlg::~CExtractFieldsDlg()
{
    release_work_list();
    form.reset();
    release_sample_data();
}

// OnDestroy and the destructor both come here; the cleared stream and flag leave the second call
// nothing to do.
void CExtractFieldsDlg::release_sample_data()
{
    if (data_stream)
        std::fclose(data_stream);
    data_stream = nullptr;
    if (data_is_temporary && !data_path.empty())
        delete_temporary_copy(data_path);
    data_is_temporary = false;
}

void CExtractFieldsDlg::request_close()
{
    close_requested = true;
    if (window)
        win::SendMessage(window, win::WM_CLOSE, 0, 0);
}
