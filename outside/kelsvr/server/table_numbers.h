// The static-table numbers the server's own requests read and write: the first number of a
// record type is its data file, the next ones its keys (see tables/table_store.h).
#pragma once

namespace kelsvr::table {

inline constexpr int setup_rows = 10000;
inline constexpr int setup_rows_by_key = 10001; // name, key
inline constexpr int cabinets = 10002;
inline constexpr int cabinets_by_name = 10003; // name, number
inline constexpr int audit_setups = 10022;
inline constexpr int audit_setups_by_id = 10023;
inline constexpr int audit_setups_by_name = 10024; // application, name, sequence, letter
inline constexpr int audit_summaries = 10025;
inline constexpr int audit_summaries_by_key = 10026;
inline constexpr int audit_trail = 10027;
inline constexpr int cabinet_setup_rows = 10034;
inline constexpr int cabinet_setup_rows_by_key = 10035; // name, key
inline constexpr int documents = 10036;
inline constexpr int documents_by_key = 10037; // id, sequence
inline constexpr int links = 10043;
inline constexpr int links_by_folder = 10044; // folder, document
inline constexpr int links_by_document = 10045; // document, folder
inline constexpr int folders = 10046;
inline constexpr int folders_by_key = 10047; // id, sequence
inline constexpr int pages = 10051;
inline constexpr int pages_by_key = 10052; // document id, sequence, page
inline constexpr int annotations = 10053;

// Key bytes of a document's or folder's id (15) and sequence (2): the prefix of its pages
// and links.
inline constexpr int document_prefix = 17;
// Key bytes of a setup row's name (the prefix of the rows of one name).
inline constexpr int setup_name_prefix = 11;
// Key bytes of an audit id (the prefix of its trail and summaries).
inline constexpr int audit_id_prefix = 2;

} // namespace kelsvr::table
