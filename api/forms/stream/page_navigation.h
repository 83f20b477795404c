// Walking a data stream attached to a form: page by page, and on each page the data-group
// instances in reading order. Each new page is reported first on its own (a null instance),
// then its instances one by one; the walk ends with error 230. Around the walk: where pages
// and documents end, the stream offsets a loader cuts stored pages at, counting and seeking
// documents and pages, the ply that applies to a page, and the text of an instance.
//
// The render loop drives it like this:
//   FormType* type = nullptr; DataGroup* instance = nullptr;
//   while (KelDataGroupNext(form, &type, &instance) == 0) {
//       if (!instance) { start a page (KelSetPly has been applied for it); continue; }
//       draw the bands of instance->name; KelDataGroupBuff(form, instance) gives its lines
//       if (KelEndOfPage(form)) { finish the page; if (KelEndOfDoc(form)) finish the document; }
//   }
// A renderer that chooses the next ply itself puts it into form->next_ply before the page
// starts; KelSetPly then takes it instead of working through the ply queue.
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/model/form_model.h"
#include "api/forms/model/page_record.h"

#include <cstdint>
#include <string>
#include <string_view>

struct KelForm;

// The next instance of the walk: a new page first gives its form type with a null instance
// (and applies its ply), then each instance of the page with the page's form type. Error 1
// for a null argument or an instance whose fields cannot be read; 230 at the end of the data;
// a ply condition's error.
ErrorWord KelDataGroupNext(KelForm* form, FormType** form_type, DataGroup** instance);
// The number of the page the next KelDataGroupNext will be on; 230 when nothing is left.
ErrorWord KelDataGroupPagePeek(KelForm* form, std::int32_t* page_number);

// Whether the current page has nothing left to give; whether, besides, the next page starts
// a new document or the data ends.
bool KelEndOfPage(KelForm* form);
bool KelEndOfDoc(KelForm* form);

// Stream offsets: where the current page begins, where the next page begins (the stream
// position when there is none), and where the current page's data ends.
long KelPageOffset(KelForm* form);
long KelNextPageOffset(KelForm* form);
long KelEndPageOffset(KelForm* form);

// Documents of the stream, counted once per KelFormSeek (count may be null); the pages of
// the current document; seeking a document (numbered from 1, 230 outside the count) and a
// page within the current document (numbered from 1; record, when given, receives the page).
ErrorWord KelFormDocumentCount(KelForm* form, std::int32_t* count);
ErrorWord KelFormPageCount(KelForm* form, std::int32_t* count);
ErrorWord KelFormDocumentSeek(KelForm* form, std::int32_t document);
ErrorWord KelFormPageSeek(KelForm* form, std::int32_t page, PageRecord** record);

// Makes the form type current (null: the unnamed one) and chooses the ply for the current
// page: at a document start the form type's plies are queued by their "order=" option and
// name, those whose condition holds; within a document a "condition_each" ply is tested
// again. Returns 0 or a ply condition's error (271 "Ply %s invalid condition [%.200s].").
ErrorWord KelSetPly(KelForm* form, FormType* form_type);

// The lines of an instance, each followed by a line feed (a null instance: the whole current
// page); lines that continue on the next page are included.
std::string KelDataGroupBuff(KelForm* form, const DataGroup* instance);

// How many instances still ahead (this page and the next two, within one document and form
// type) match the pattern before the first eligible one that does not.
int DataGroupsLikeThis(KelForm* form, std::string_view pattern);

// Frees the oldest passed line buffers until at most 30 remain. Returns 0.
ErrorWord KelCleanPageBuffers(KelForm* form);

// Inches as decimal text <-> thousandths of an inch (cut toward zero); "%.3lf".
std::int32_t Str2IUnits(std::string_view text);
std::string IUnits2Str(std::int32_t value);

// Whether instance b ends instance a on a page of the form type: b is a's parent, or a's
// sibling-of-an-ancestor placed in an overlapping column range.
bool data_group_instance_ends(const FormType& form_type, const DataGroup& b, const DataGroup& a);
// Whether an instance of the group may be handed out now: its parent is open and its
// break-ons report a change (with update, they remember the values they saw).
bool data_group_instance_eligible(KelForm& form, DataGroup& group, bool update);
