// Filing documents into folders, and deleting the selected documents or folders of a list.
//
// Filing links a document to folders, one folder-document link each (a link that exists
// stays). Deleting takes the open cabinet's delete right (class C, mask 4) and the record
// lock, and goes one whole document or folder at a time: a document with what hangs on it
// (description lines, links, pages with their lines, annotations and files); a folder with
// its lines and links and, when asked, its documents, except those still filed in a folder
// that stays, which only lose the link. Past every progress step the client hears "n of
// m"; its cancel ends the request, and what was deleted stays deleted. The client's lists
// are left as they are.

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/server/table_numbers.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kelsvr {

namespace {

constexpr std::uint32_t cabinet_delete_right = 4;
// Request 36's flag: the folders' documents go too.
constexpr std::int32_t with_their_documents = 0x40000000;

template <class Element> bool selected_element(const tables::ListElement& element)
{
    const auto* each = std::get_if<Element>(&element);
    return each && each->selected != 0;
}

doc_t document_key(std::string_view id, std::int16_t sequence)
{
    doc_t key;
    key.doc_docid = id;
    key.doc_docseq = sequence;
    return key;
}

class FilingHandlers {
public:
    explicit FilingHandlers(ListService& lists)
        : l_(lists)
        , r_(lists.records)
    {
    }

    // Request 2: document, folder list id: the document linked to every selected folder of
    // the list; 105 without the document, 1 for a list of anything but folders.
    ErrorWord link_document(RequestContext& call)
    {
        const doc_t* given = call.request.value<doc_t>(0);
        ServerList* list = l_.list_of(call, 1);
        if (!given || !list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_FOLDERS)
            return refusal(call, ERR_OUT_OF_STEP, "The list holds no folders");
        const tables::Scope scope = l_.walk_scope(call);
        if (scope.cabinet < 0)
            return refusal(call, ERR_NOT_FOUND, "No cabinet is open");
        tables::StaticRecord document = document_key(given->doc_docid.view(), given->doc_docseq);
        if (r_.store.read(scope, table::documents_by_key, document, nullptr) != 0)
            return refusal(call, ERR_NOT_FOUND, "No such document");
        if (ErrorWord wait = r_.may_write(call))
            return wait;
        for (const tables::ListElement& element : list->elements) {
            if (!selected_element<IFolder>(element))
                continue;
            const IFolder& folder = std::get<IFolder>(element);
            fol_t folder_key;
            folder_key.fol_folid = folder.folid.view();
            folder_key.fol_folseq = folder.folseq;
            tables::StaticRecord stored = folder_key;
            if (r_.store.read(scope, table::folders_by_key, stored, nullptr) != 0)
                continue; // gone since it was listed
            fdi_t link;
            link.fdi_folid = folder.folid.view();
            link.fdi_folseq = folder.folseq;
            link.fdi_docid = given->doc_docid.view();
            link.fdi_docseq = given->doc_docseq;
            tables::StaticRecord record = link;
            if (r_.store.read(scope, table::links_by_folder, record, nullptr) == 0)
                continue;
            record = link;
            if (int rc = r_.store.add(scope, table::links, record, nullptr); rc != 0)
                return error_word(rc);
        }
        return 0;
    }

    // Request 32: document list id, 0: the selected documents deleted.
    ErrorWord delete_documents(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_DOCUMENTS)
            return refusal(call, ERR_OUT_OF_STEP, "The list holds no documents");
        const tables::Scope scope = l_.walk_scope(call);
        if (ErrorWord refused = may_delete(call, scope))
            return refused;
        std::vector<doc_t> chosen;
        for (const tables::ListElement& element : list->elements)
            if (selected_element<IDocument>(element)) {
                const IDocument& document = std::get<IDocument>(element);
                chosen.push_back(document_key(document.docid.view(), document.docseq));
            }
        return in_steps(call, chosen.size(),
            [&](std::size_t at) { return remove_document(scope, chosen[at]); });
    }

    // Request 36: folder list id, flag: the selected folders deleted; with 0x40000000 their
    // documents too, but for those filed in a folder that stays.
    ErrorWord delete_folders(RequestContext& call)
    {
        ServerList* list = l_.list_of(call, 0);
        if (!list)
            return error_word(ERR_OUT_OF_STEP);
        if (list->list_type != LIST_FOLDERS)
            return refusal(call, ERR_OUT_OF_STEP, "The list holds no folders");
        const bool documents_too = (call.request.word(1) & with_their_documents) != 0;
        const tables::Scope scope = l_.walk_scope(call);
        if (ErrorWord refused = may_delete(call, scope))
            return refused;
        std::vector<fol_t> chosen;
        for (const tables::ListElement& element : list->elements)
            if (selected_element<IFolder>(element)) {
                fol_t key;
                key.fol_folid = std::get<IFolder>(element).folid.view();
                key.fol_folseq = std::get<IFolder>(element).folseq;
                chosen.push_back(key);
            }
        return in_steps(call, chosen.size(), [&](std::size_t at) {
            const fol_t& folder = chosen[at];
            const std::vector<doc_t> filed
                = documents_too ? documents_of(scope, folder) : std::vector<doc_t>();
            tables::StaticRecord key = folder;
            if (int rc = r_.store.remove(scope, table::folders, key);
                rc != 0 && rc != tables::error_not_found)
                return rc;
            // A document that another folder still holds only lost its link.
            for (const doc_t& document : filed) {
                fdi_t link;
                link.fdi_docid = document.doc_docid.view();
                link.fdi_docseq = document.doc_docseq;
                std::int32_t links = 0;
                r_.store.count(
                    scope, table::links_by_document, link, table::document_prefix, links);
                if (links == 0)
                    if (int rc = remove_document(scope, document); rc != 0)
                        return rc;
            }
            return 0;
        });
    }

private:
    // Writes gathered into one engine transaction, unless the session's record lock gathers
    // them already.
    class StepWrites {
    public:
        explicit StepWrites(tables::TableStore& store)
            : store_(store)
            , owned_(!store.batching())
        {
            if (owned_)
                store_.begin_batch();
        }
        ~StepWrites()
        {
            if (owned_)
                store_.end_batch();
        }
        StepWrites(const StepWrites&) = delete;
        StepWrites& operator=(const StepWrites&) = delete;

    private:
        tables::TableStore& store_;
        bool owned_;
    };

    // Deletes items 0 to total - 1 (remove answers 0 or the store's error): the deletions
    // between two progress call-backs are one engine transaction, committed before the
    // call-back; after it (when other connections may have been served) the record lock is
    // asked again. A cancel answers 252 and keeps what was deleted.
    ErrorWord in_steps(
        RequestContext& call, std::size_t total, const std::function<int(std::size_t)>& remove)
    {
        const std::size_t every = l_.progress_every(call);
        Progress progress(call, total, every);
        for (std::size_t at = 0; at < total;) {
            const std::size_t from = at;
            const std::size_t to = std::min(total, at + every);
            {
                StepWrites writes(r_.store);
                for (; at < to; ++at)
                    if (int rc = remove(at); rc != 0)
                        return error_word(rc);
            }
            for (std::size_t done = from; done < to; ++done)
                if (!progress.step())
                    return error_word(ERR_CANCELLED);
            if (at < total)
                if (ErrorWord wait = r_.may_write(call))
                    return wait;
        }
        return 0;
    }

    // 0 when the session may delete in its open cabinet: 105 without one, 40 without the
    // cabinet's delete right, or the record lock's wait.
    ErrorWord may_delete(RequestContext& call, const tables::Scope& scope)
    {
        const RecordService::OpenCabinet* cabinet = r_.cabinet_of(call.session.id);
        if (!cabinet || scope.cabinet < 0)
            return refusal(call, ERR_NOT_FOUND, "No cabinet is open");
        Host& base = call.server.base_host_of(call.host);
        if (check_rights(*base.tables, call.session.user, "C", cabinet->record.cab_cabid.view(),
                cabinet_delete_right))
            return refusal(call, ERR_RIGHT_REFUSED, "You may not delete in this cabinet");
        return r_.may_write(call);
    }

    // A document with what hangs on it; one that has gone already is no failure.
    int remove_document(const tables::Scope& scope, const doc_t& document)
    {
        tables::StaticRecord key = document;
        const int rc = r_.store.remove(scope, table::documents, key);
        return rc == tables::error_not_found ? 0 : rc;
    }

    std::vector<doc_t> documents_of(const tables::Scope& scope, const fol_t& folder)
    {
        std::vector<doc_t> found;
        fdi_t link;
        link.fdi_folid = folder.fol_folid.view();
        link.fdi_folseq = folder.fol_folseq;
        tables::StaticRecord walk = link;
        for (int rc
             = r_.store.first(scope, table::links_by_folder, walk, table::document_prefix, nullptr);
             rc == 0; rc = r_.store.next(
                          scope, table::links_by_folder, walk, table::document_prefix, nullptr)) {
            const fdi_t& each = std::get<fdi_t>(walk);
            found.push_back(document_key(each.fdi_docid.view(), each.fdi_docseq));
        }
        return found;
    }

    ListService& l_;
    RecordService& r_;
};

} // namespace

void register_filing_requests(KelServer& server, ListService& lists)
{
    auto handlers = std::make_shared<FilingHandlers>(lists);
    auto bind = [&](int request, ErrorWord (FilingHandlers::*method)(RequestContext&)) {
        server.handle(request,
            [handlers, method](RequestContext& call) { return ((*handlers).*method)(call); });
    };
    bind(SvrLinkDocToFolders, &FilingHandlers::link_document);
    bind(32, &FilingHandlers::delete_documents);
    bind(36, &FilingHandlers::delete_folders);
}

} // namespace kelsvr
