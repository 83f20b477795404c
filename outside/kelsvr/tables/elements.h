// List elements made from static records and back: the element a client shows for a record
// (a cabinet with the user's rights mask, a document or folder with its description, a page
// with its side, annotation mark and description ...) and the record behind an element.
//
//   tables::ListElement element;
//   tables::element_of(store, scope, LIST_DOCUMENTS, record, 0, element);
#pragma once

#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "outside/kelsvr/tables/table_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tables {

using ListElement = std::variant<IAnnotation, ICabinet, IDocument, IElement, IFaxStatus, IFile,
    IFolder, IGroup, ILexicon, IMatch, IModemStatus, IOcr, IPermission, IPage, IPhoneBook,
    IResource, ISetup, ISignature, ISscode, ITable, ITemplate, ITraining, IUser>;

// What an element shows beyond its record.
struct ElementExtras {
    std::string description;
    std::int32_t rights = 0; // a cabinet's rights mask for the user
    bool annotated = false; // a page with annotations
};

// The element of a list kind for a record; nullopt when the kind does not show that record.
std::optional<ListElement> record_to_element(
    int list_type, const StaticRecord& record, const ElementExtras& extras);
// The record an element stands for, with the element's fields (its key at least); nullopt
// for elements with no record behind them.
std::optional<StaticRecord> element_to_record(int list_type, const ListElement& element);

// The same through the store: a link record shows the folder or document it links to, the
// description and annotation mark are read; 0 or the store's error (105 for a kind that
// does not show the record).
int element_of(TableStore& store, const Scope& scope, int list_type, const StaticRecord& record,
    std::int32_t rights, ListElement& element);
// The whole stored record behind an element; 0 or 105.
int record_of(TableStore& store, const Scope& scope, int list_type, const ListElement& element,
    StaticRecord& record);

} // namespace tables
