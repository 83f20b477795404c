// Whether a page carries annotations: the viewer asks before it draws or prints a page with
// its marks.
//
//   if (IuAnnExist(&page)) load_annotations(page);
#pragma once

#include "api/core/wire/static_records.h"

// 1 when the annotation table holds a row for the page (its document id, sequence and page
// number); 0 when it holds none, for a null page or when the server cannot be asked.
int IuAnnExist(const image_t* page);
