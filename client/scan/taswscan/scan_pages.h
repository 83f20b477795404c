// Scanning pages straight into a document of the current cabinet: each page is stored as a
// page record (table 10051, type 'T') with its TIFF file right after its scan. New pages are
// appended after the document's last page, or inserted before a page (the later pages move
// on); a page at a taken number may be replaced. Two-sided scanning follows the scanner's
// options: a blank back may be dropped, its front then losing its front mark. The user is
// asked between pages whether to cancel.
//
//   ErrorWord e = TasScanPages(window, "DOC1", 2, 0, 1, nullptr, 0, 1, 1, nullptr);
//   // 0: pages stored until the feeder was empty; -1: the question or renumbering failed
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"
#include "platform/win/types.h"

#include <cstdint>
#include <functional>
#include <string>

// Called with the page list element of each new page.
using ScanPagesCallback = std::function<void(const IPage& page)>;

// first_page 0 or below: after the document's last page (new pages). single_page: one page
// only (overwriting a page at that number), no cancel question; callers set it for a
// flatbed. new_pages: the pages are new (a feeder run); without it pages are written at
// the numbers given with single-page scans, stopping at a taken number. lock: only its low
// byte counts; each page record request is then bracketed by SvrLock and SvrUnlock. 0 when
// cancelled before the first page or when the feeder ran out after a stored page; -1 when
// the replace-or-insert question was cancelled or the renumbering failed; else the error
// of the scan or of the last request (28: the last scan was blank).
ErrorWord TasScanPages(win::HWND owner, const std::string& document_id, std::int16_t document_seq,
    std::int16_t first_page, int page_step, const char* description, int single_page, int new_pages, int lock,
    const ScanPagesCallback& callback);
