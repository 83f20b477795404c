// The files that some setup rows of a host own, named by the server under the host's data
// root from the row's key:
//   "PREF_<class>"  a scanner preference's settings file  preferences/<class>/<id>
//   "LEXICON"       a lexicon's word file                  lexicons/<id>
//   "OCRTRAIN"      a training session's file              trainings/<id>
//   "TEMPLATE"      a template's rules and sample files    templates/<id>/
// (a cabinet's templates keep theirs in templates/<id>/ of the cabinet's folder). Ids are
// single names of the characters the clients' id check takes; a row deleted as a record
// takes its files with it, and an update of a lexicon or training row changes only its
// description, so that its key keeps naming its files.
#pragma once

#include "api/core/wire/static_records.h"
#include "outside/kelsvr/server/server.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kelsvr {

inline constexpr std::string_view lexicon_row = "LEXICON";
inline constexpr std::string_view training_row = "OCRTRAIN";
inline constexpr std::string_view template_row = "TEMPLATE";

// Widths of the ids: templates 10 characters, lexicons, trainings and preferences 14.
inline constexpr std::size_t template_id_room = 10;
inline constexpr std::size_t store_id_room = 14;

// True for an id of at most room letters, digits, '~', '-' and '_'.
bool valid_store_id(std::string_view id, std::size_t room = store_id_room);

std::filesystem::path preference_file(const Host& host, char device_class, std::string_view id);
std::filesystem::path lexicon_file(const Host& host, std::string_view id);
std::filesystem::path training_file(const Host& host, std::string_view id);
// The folder of a template whose row lives in the tables beside place (a host's data root
// or a cabinet's folder).
std::filesystem::path template_folder(const std::filesystem::path& place, std::string_view id);

// Deletes the files a host's setup row owns, when it owns any.
void remove_row_files(const Host& host, const abva_t& row);
// True for a row whose update may change only its description (its value).
bool row_keeps_its_key(const abva_t& row);

// Puts a file or folder made beside target in its place in one step: the target, when there
// is one, stays whole until the fresh one has taken its name, then goes; the new name is on
// disk when this returns. False (the fresh one removed, the target as it was) when it cannot
// be done, or when the name could not be flushed to disk.
bool replace_with_fresh(const std::filesystem::path& fresh, const std::filesystem::path& target);

} // namespace kelsvr
