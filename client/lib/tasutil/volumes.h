// Archive volume names and the volume records: a name is a prefix (the cabinet's, or
// CABARCH for index volumes), a dash and a part of digits ending in A or B (the two sides)
// or a COPY name; the CREATEDVOL rows describe each volume made.
//
//   std::string prefix, part;
//   if (IuValidImageVol("PAYROLL-012B", &prefix, &part)) ...   // PAYROLL, 012B
#pragma once

#include "api/core/services/dates.h"
#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <cstdint>
#include <optional>
#include <string>

// The current image volume of the open cabinet: its prefix (the cabinet's VOLUME/DEFAULT
// row, made with the cabinet's name when missing, cut to 11), a dash and its current part
// (its CURVOL row, made "001A" when missing), at most 14 characters in all. The name is
// empty while that volume has not been created. Request failures are returned.
ErrorWord IuCurrentImageVol(std::string& name);
// The same for index volumes: "CABARCH-" and the CABARCH part cut to 6.
ErrorWord IuCurrentIndexVol(std::string& name);
// The prefix of the cabinet's next image volume: its VOLUME/DEFAULT value, else the
// cabinet's name, cut to 9 (nothing is created).
ErrorWord IuNextImageVol(std::string& prefix);
// CABARCH. 0.
ErrorWord IuNextIndexVol(std::string& prefix);
// 1 when a CREATEDVOL row names the volume; 0 otherwise, also for null or names shorter
// than 4 characters.
int IuCreatedVol(const char* name);

struct VolumeInfo {
    std::string name; // 14 characters
    std::string description;
    std::int32_t images = 0;
    std::int32_t space_left = 0;
    KelDate archived = 0; // 0: never
    KelDate duplicated = 0; // 0: never
};

// Fills the information of a CREATEDVOL row: its key, its value, and its second value read
// as images, space left, archive date and duplicate date (one number: the space left). 0.
int IuGetVolInfo(const abva_t& record, VolumeInfo& info);
// 1 for a valid volume name, with its prefix and part (each at most 14 characters) out.
int IuValidVol(const char* name, std::string* prefix, std::string* part);
int IuValidImageVol(const char* name, std::string* prefix, std::string* part);
int IuValidIndexVol(const char* name, std::string* prefix, std::string* part);
int IuValidVolPrefix(const char* prefix);
// The text's first word, without a trailing "(dup)" (then duplicate is 1, else 0); the text
// keeps what follows the word. nullopt when the text has no word.
std::optional<std::string> IuVolBrk(std::string& text, int& duplicate);
