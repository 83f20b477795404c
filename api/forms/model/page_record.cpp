/*
 * Deletes a page's temporary image file together with its record.
 */
#include "api/forms/model/page_record.h"

#include <cstdio>

PageRecord::~PageRecord()
{
    if (!image_file.empty())
        std::remove(image_file.c_str());
}
