// The server lists of the sessions: ids 0-19 per connection, each a kind, an append mode, a
// sort key and order, and its elements (byte 0 the selection mark) with an optional file
// each, kept under the host's data root in a folder of the server's own. What fills a list
// (a table walk, a copy, a search) goes through ListFill, which replaces the elements
// unless the list appends, stops at the element limit, reports progress and sorts at the
// end.
//
//   ListFill fill(lists, call, *list, total);
//   for (...) { if (!fill.add(element) || !fill.step()) break; }
//   return fill.finish();
#pragma once

#include "outside/kelsvr/server/record_service.h"
#include "outside/kelsvr/server/server.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelsvr {

// A fill stopped at the element limit.
inline constexpr int ERR_LIST_FULL = 59;
// Every list id of the connection is taken.
inline constexpr int ERR_NO_FREE_LIST = 60;
// A progress call-back ("n of m"); its answer 252 cancels.
inline constexpr int PROGRESS_CALL_BACK = 251;

inline constexpr std::size_t default_progress_every = 500;
inline constexpr std::size_t default_list_limit = 1'000'000;

class ListService {
public:
    ListService(KelServer& server, RecordService& records);

    KelServer& server;
    RecordService& records;

    // The session's open list of id n given by request argument; null (the reply's text
    // saying why) when the id is outside 0-19 or no list of this connection has it.
    ServerList* list_of(RequestContext& call, std::size_t argument);

    // [Server] ProgressEvery and ListLimit of the connection's host.
    std::size_t progress_every(RequestContext& call) const;
    std::size_t list_limit(RequestContext& call) const;

    // The element of the list's kind for a record (a cabinet with the user's rights); 0 or
    // the store's error (105 when the kind does not show the record).
    int element_for(
        RequestContext& call, int list_type, const tables::StaticRecord& record,
        tables::ListElement& out);

    // Orders the elements by the list's sort key and order; nothing for -1 or a key the
    // list's kind does not have.
    void sort(RequestContext& call, ServerList& list);
    // The sort text of a document for sort keys 5 (last access) and 6 (access count), given
    // by the audit requests; empty until they set it.
    std::function<std::string(RequestContext&, const IDocument&, int sort_key)> audit_sort_key;

    // A new file name for an element of the session's list, in the host's list folder.
    std::filesystem::path new_element_file(RequestContext& call, int list_id);
    // Deletes the files of elements being dropped.
    static void remove_file(const std::string& file);
    static void remove_files(const ServerList& list);

    // The tables' scope of the session with a walk of the server's own.
    tables::Scope walk_scope(RequestContext& call);

    // Deletes the folder of that name in every host's data root: files a request kept for a
    // session of an earlier run.
    void remove_earlier_files(std::string_view folder);

private:
    std::string sort_text(
        RequestContext& call, const ServerList& list, const tables::ListElement& element);

    std::size_t next_file_ = 0;
};

// The progress of a request that goes through many items: past every progress step it
// sends "n of m" (251) when the request goes through more than a step; the client's answer
// 252 cancels.
//
//   Progress progress(call, total, lists.progress_every(call));
//   for (...) { ...; if (!progress.step()) break; }
class Progress {
public:
    Progress(RequestContext& call, std::size_t total, std::size_t every);
    // One item done; false when the client cancelled (or went away).
    bool step();
    std::size_t done() const { return done_; }
    bool cancelled() const { return cancelled_; }

private:
    RequestContext& call_;
    std::size_t total_;
    std::size_t every_;
    std::size_t done_ = 0;
    bool cancelled_ = false;
};

// An answer with its number and the reply text that says why.
ErrorWord refusal(RequestContext& call, int number, std::string text);

class ListFill {
public:
    // total: the source elements the fill goes through (for its progress).
    ListFill(ListService& lists, RequestContext& call, ServerList& list, std::size_t total);

    // Appends an element; false when the list is full (the fill ends with 59).
    bool add(tables::ListElement element, std::string file = {});
    // One source element done: every progress step sends "n of m" when the fill goes
    // through more than a step; false when the client cancelled.
    bool step() { return progress_.step(); }
    std::size_t done() const { return progress_.done(); }
    // Sorts the list; 0, 59 when it filled up or 252 when cancelled (what was added stays).
    ErrorWord finish();

private:
    ListService& lists_;
    RequestContext& call_;
    ServerList& list_;
    Progress progress_;
    std::size_t limit_;
    bool full_ = false;
};

// Registers the list requests (opening, elements, marks, positions, files, fills and
// copies) and returns their service, which the search requests share.
ListService& register_list_requests(KelServer& server, RecordService& records);
// Registers the template, training, volume and ISAM text requests.
void register_store_requests(KelServer& server, ListService& lists);
// Registers document search, page hits, the audit requests and duplex binding.
void register_search_requests(KelServer& server, ListService& lists);
// Registers filing a document into folders and the mass deletes of documents and folders.
void register_filing_requests(KelServer& server, ListService& lists);
// Registers the population and volume contents reports.
void register_report_requests(KelServer& server, ListService& lists);

} // namespace kelsvr
