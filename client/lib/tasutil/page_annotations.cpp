#include "client/lib/tasutil/page_annotations.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"

namespace {

// The annotations by page: document id, sequence and page number lead the key.
constexpr int annotations_by_page = 10054;
constexpr int page_key_length = 19;

} // namespace

int IuAnnExist(const image_t* page)
{
    if (!page)
        return 0;
    ann_t row;
    row.ann_docid = page->image_docid;
    row.ann_docseq = page->image_docseq;
    row.ann_page = page->image_page;
    return api_send(KelGetServerKel(), SvrRecFirst, {annotations_by_page, &row, page_key_length, WireSlot()}) == 0
        ? 1
        : 0;
}
