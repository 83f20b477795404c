// Page renumbering over the page table and the replace-or-insert question.
#include "client/lib/taswcf/renumber.h"

#include "api/core/requests/api_send.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "client/lib/taswcf/trap.h"
#include "platform/win/win.h"
#include "taswcf.rc.h"

#include <optional>

using namespace win;

namespace {

constexpr int page_table = 10051;
constexpr int pages_by_key = 10052;
// Document id (15) and sequence (2): the walk stays within one document's pages.
constexpr int document_prefix = 17;
constexpr char mapped_form_page = 'M';
constexpr const char* renumber_source_file = "renumber";

image_t page_key(std::string_view id, std::int16_t sequence, std::int16_t page = 0)
{
    image_t key;
    key.image_docid = id;
    key.image_docseq = sequence;
    key.image_page = page;
    return key;
}

// The record is both start key and result: a successful step leaves the page found in it, and
// TasRenumberAll passes the same record on to reach the next one.
ErrorWord walk(int request, image_t& page)
{
    return api_send(KelGetServerKel(), request, {pages_by_key, &page, document_prefix, WireSlot()});
}

// The document's first or last page; nullopt when it has none (or the request failed).
std::optional<image_t> end_page(int request, std::string_view id, std::int16_t sequence)
{
    image_t page = page_key(id, sequence);
    if (walk(request, page) != 0)
        return std::nullopt;
    return page;
}

} // namespace

int TasRenumberOne(HWND window, const image_t& page, std::int16_t number)
{
    if (page.image_type == mapped_form_page) {
        TasPromptErr(window, nullptr,
            "This page is a mapped detail line form (FormD).\nIt cannot be renumbered.");
        return 0;
    }
    image_t renumbered = page;
    // The update takes the record as it will be and as it was; the two differ only in the page
    // number.
    image_t before = page;
    renumbered.image_page = number;
    if (ErrorWord error = api_send(
            KelGetServerKel(), SvrRecUpdate, {page_table, &renumbered, &before, WireSlot()})) {
        TasErr(window, renumber_source_file, __LINE__, nullptr, error);
        return 0;
    }
    return 1;
}

// Moves the pages from first upwards out of the way by negating their numbers, highest first. With
// pages 1 to 4 and first 3, 4 becomes -4 and 3 becomes -3; page 2 then ends the loop and 2 is
// returned. TasRenumberRestore brings them back, and -1 means cancelled or failed.
int TasRenumberSave(
    HWND window, std::int16_t first, std::string_view id, std::int16_t sequence)
{
    // A lowest page of 0 or below means that an earlier move was not completed, here or by another
    // user. Going on without restoring it would mix those pages with the ones moved now.
    if (const auto lowest = end_page(SvrRecFirst, id, sequence); lowest && lowest->image_page <= 0) {
        if (TasConfirmNo(window, nullptr,
                "Pages are being inserted or\nrenumbered by another user.\nIf this is not the "
                "case, you can\nproceed to restore lost pages."))
            return -1;
        if (TasRenumberRestore(window, 1, id, sequence) < 0)
            return -1;
    }
    int moved = 0;
    for (;;) {
        // The last page is fetched anew each round, because the page just negated now sorts below
        // the positive ones and the next highest has taken its place.
        const auto last = end_page(SvrRecLast, id, sequence);
        // A page already moved (0 or below) is never moved again: negating it would bring it
        // back above first.
        if (!last || last->image_page < first || last->image_page <= 0)
            return moved;
        // On failure the pages already moved keep their negative numbers. The next save finds them
        // and offers to restore them.
        if (!TasRenumberOne(window, *last, static_cast<std::int16_t>(-last->image_page)))
            return -1;
        ++moved;
    }
}

// Gives the moved pages positive numbers again, after the highest positive page and step apart.
// With pages 1, 2, -3 and -4 and step 1, next starts at 3: -3 is nearest below 1 and becomes 3,
// then -4 becomes 4, so the old order is kept. Returns the number of pages restored, or -1.
int TasRenumberRestore(HWND window, int step, std::string_view id, std::int16_t sequence)
{
    // Held as int so that the range test sees an overflow before the cast to 16 bits: a last page
    // of 32767 with step 1 gives 32768 and ends in -1.
    int next = step;
    if (const auto last = end_page(SvrRecLast, id, sequence); last && last->image_page > 0)
        next = last->image_page + step;
    int renumbered = 0;
    for (;;) {
        // Positioned at page 1 (whether or not it exists), the step back finds the most
        // recently moved page.
        image_t page = page_key(id, sequence, 1);
        api_send(KelGetServerKel(), SvrRecRead, {pages_by_key, &page, WireSlot()});
        // The key is set again in case the read changed the record; the step back must start from
        // page 1.
        page = page_key(id, sequence, 1);
        if (walk(SvrRecPrev, page) != 0 || page.image_page >= 1)
            return renumbered;
        // A number that is not positive would be found again by the next step back.
        if (next < 1 || next > INT16_MAX)
            return -1;
        if (!TasRenumberOne(window, page, static_cast<std::int16_t>(next)))
            return -1;
        next += step;
        ++renumbered;
    }
}

int TasRenumberAll(HWND window, int step, std::string_view id, std::int16_t sequence)
{
    TasTimeoutCursor(window, 1);
    image_t page = page_key(id, sequence);
    // The whole document is checked before anything changes, since TasRenumberOne refuses a mapped
    // form and would otherwise stop the work halfway.
    for (ErrorWord rc = walk(SvrRecFirst, page); rc == 0; rc = walk(SvrRecNext, page)) {
        if (page.image_type == mapped_form_page) {
            TasTimeoutCursor(window, 0);
            TasPromptErr(window, nullptr,
                "This document contains mapped detail line forms (FormD).\nThese pages cannot "
                "be renumbered.");
            return 0;
        }
    }
    // Starting at 1 moves every positive page aside, so the restore begins at step itself: pages
    // 1, 2 and 5 with step 10 become 10, 20 and 30.
    const int saved = TasRenumberSave(window, 1, id, sequence);
    // Zero means there was nothing to move and -1 that the save was cancelled or failed; either
    // goes back to the caller without a restore.
    if (saved <= 0) {
        TasTimeoutCursor(window, 0);
        return saved;
    }
    const int restored = TasRenumberRestore(window, step, id, sequence);
    TasTimeoutCursor(window, 0);
    return restored;
}

namespace {

INT_PTR ReplaceProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_REPLACE:
            EndDialog(dialog, 1);
            return TRUE;
        case IDC_INSERT:
            EndDialog(dialog, 2);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

} // namespace

int TasReplaceInsert(HWND window)
{
    const INT_PTR answer = DialogBoxParam(&taswcf_resources, "DIALOG_REPLACE", window, ReplaceProc);
    // DialogBoxParam gives -1 when the dialog cannot be opened, and this turns it into 0, the same
    // answer as Cancel.
    return answer == 1 || answer == 2 ? static_cast<int>(answer) : 0;
}
