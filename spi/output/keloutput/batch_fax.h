// The batch fax on this computer (SpiBatchFax when faxing is local): the selected pages of a
// page list grouped by the phone ids a phone-ID rule computes for each page's document, each
// group faxed to its phone-book entry with SpiFaxPageList. The pages wait in a work list of
// this process, each carrying its phone id in the page element's folder id field (which
// never travels to the server), sorted so that the pages of one id stand together; each
// group goes through a server work list that the fax job reads.
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <string>

// The longest phone id the page element's folder id field holds whole; a longer id is
// skipped, its pages counted as seen.
inline constexpr std::size_t batch_phone_id_limit = 14;

ErrorWord batch_fax_here(const std::string& rule, const std::string& from, const std::string& subject,
    const std::string& message, const std::string& free_line, std::int16_t list);
