// The form object: one form definition in memory (form types and everything under them,
// index infos, override values, lookup tables) and, beside it, the state of one walk over a
// data stream with that definition (the attached stream, its line buffers and page records,
// document and page counters, the current records, the render state). Every form-engine call
// takes it as its first argument; callers outside the engine use only the exported functions.
//
//   KelForm* form = nullptr;
//   if (ErrorWord error = KelFormOpen(&form)) return error;
//   KelFormRead(form, "", "invoice");
//   KelFormSeek(form, data, 0);
//   ...
//   KelFormClose(form);
#pragma once

#include "api/core/services/errors.h"
#include "api/forms/definition/form_command.h"
#include "api/forms/model/form_model.h"
#include "api/forms/model/lookup_tables.h"
#include "api/forms/model/page_record.h"
#include "api/forms/model/record_map.h"
#include "api/forms/render/render_state.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct KelForm;

// The back end of a render: called once per command of the render command stream; a non-zero
// result stops the render and is returned from it as its error word.
using FormRenderCallback = int (*)(KelForm* form, const CFD* command);
// Called at every page start before anything of the page is drawn.
using PreFormCallback = int (*)(KelForm* form);

// A form definition text read into the form, with the path it was read from. Parsed commands
// point into both; a clone shares them with its source, so its commands stay valid whichever
// of the two is closed first.
struct LoadedFormText {
    std::string path;
    std::string text;
};

// Which group statement came last: tells the reader where a following breakon belongs.
enum class LastGroupStatement : std::int32_t { break_group = 0, data_group = 1 };

// The data of the last "file" command of the stream; the temporary file is made on demand
// and removed when the inline file is dropped.
struct InlineFile {
    InlineFile() = default;
    InlineFile(const InlineFile&) = delete;
    InlineFile& operator=(const InlineFile&) = delete;
    ~InlineFile() { drop(); }
    void drop();

    std::int32_t length = 0;
    long stream_offset = 0;
    std::string temp_file;
};

// Documents of the attached stream, counted once per seek.
struct DocumentTable {
    std::vector<long> offsets;
    std::vector<std::int32_t> page_counts;
};
struct DocumentState {
    bool new_document = false;
    std::int32_t current_document = 0;
    std::int32_t document_count = 0;
    std::int32_t current_page = 0;
    std::optional<DocumentTable> table;
};

// The bytes read from the stream that page lines point into. A refill starts a new buffer
// with the unread rest of the old one (carried) and then what the stream gave (stream_bytes),
// so that a line never straddles two buffers and a refill can be undone.
struct LineBuffer {
    std::unique_ptr<char[]> data;
    std::int32_t length = 0;
    std::int32_t position = 0;
    std::int32_t chunk_size = 2048;
    std::int32_t carried = 0;
    std::int32_t stream_bytes = 0;
};

struct PageReaderState {
    bool end_of_data = false;
    bool form_feed = false;
    // Set while pages are only passed over (counting and seeking documents and pages).
    bool fast_forward = false;
    std::int32_t page_counter = 0;
    long pending_start_offset = -1;
};

struct KelForm {
    // The definition.
    RecordMap<FormType> form_types;
    RecordMap<IndexInfo> index_infos;
    // Open data-group instances handed out so far, by group name (wildcard order).
    RecordIndex<DataGroup> page_instances {KeyOrder::wildcard};
    // Data fields used by evaluated commands; absent until KelFormUtilizeInit.
    std::optional<RecordMap<UtilizationRecord>> utilization;
    RecordMap<OverrideValue> override_values;
    std::deque<LineBuffer> old_line_buffers;
    std::vector<std::shared_ptr<LoadedFormText>> loaded_texts;
    std::deque<SignatureData> signature_data;
    // Plies still to be applied to the current document.
    std::deque<Ply*> ply_queue;

    // Current records: they point into the maps above and are cleared when their record goes.
    FormType* current_form_type = nullptr;
    DataGroup* current_data_group = nullptr;
    DataSection* current_data_section = nullptr;
    Ply* current_ply = nullptr;
    Ply* next_ply = nullptr;
    // A form type every page is read as, without identifying it (a loader's choice).
    FormType* fixed_form_type = nullptr;
    IndexInfo* current_index_info = nullptr;
    BreakGroup* current_break_group = nullptr;
    Insert* current_insert = nullptr;
    FormCell current_cell;
    bool ply_active = false;
    LastGroupStatement last_added = LastGroupStatement::break_group;
    // A layout condition waiting for the next layout statement.
    std::string pending_condition;

    // The walk.
    InlineFile inline_file;
    DocumentState documents;
    RenderState render;
    LineBuffer line_buffer;
    PageReaderState reader;
    std::unique_ptr<PageRecord> current_page;
    std::unique_ptr<PageRecord> next_page;
    std::unique_ptr<PageRecord> third_page;
    // The caller's stream; never closed here.
    std::FILE* stream = nullptr;
    // The last form definition file read.
    std::string form_file_name;
    long read_position = 0;
    // Where the current page's data ends, when the page reader knows better than the next
    // page's offset; taken once.
    long end_page_offset = -1;
    long document_position = 0;
    char page_type = 0; // 0 until first needed
    // Render arguments and back end.
    char mode = 0;
    ErrorWord status = 0;
    std::string user;
    FormRenderCallback render_callback = nullptr;
    PreFormCallback pre_form_callback = nullptr;
    // The caller's word (wide enough for a pointer).
    void* user_data = nullptr;
    // Whether the stream's last verify command matched.
    bool verified = false;
    // The command whose arguments are being evaluated.
    const CFD* current_command = nullptr;
    // The inline bytes of the last stream command that SpecialCFD read for its caller; the
    // command's inline data views them until the next such command.
    std::string stream_command_bytes;
    TableSet lookup_tables;
    // The cabinet a loader files into: when set, the cabinet that stays open on the main
    // server while index information is evaluated.
    std::string cabinet_name;
    // The first line of a comma-separated data stream.
    std::string header_names;
};

ErrorWord KelFormOpen(KelForm** form);
// A new form with a copy of the source's definition (form types with everything under them,
// index infos, override values, lookup tables, header names) and nothing of its walk: it
// must be seeked before use.
ErrorWord KelFormClone(KelForm** form, const KelForm* source);
ErrorWord KelFormClose(KelForm* form);
ErrorWord _KelFormClose(KelForm* form);

ErrorWord KelFormSetUserData(KelForm* form, void* user_data);
void* KelFormGetUserData(const KelForm* form);

// Attaches the caller's stream (null: none) and starts the walk afresh at the offset; error
// 85 when the stream cannot be positioned there (the walk then finds no page).
ErrorWord KelFormSeek(KelForm* form, std::FILE* stream, long offset);

// Reads the form definition file of the group (empty: the default group) and name into the
// form, adding to what it holds. KelFormReadAnnotation reads an annotation overlay; an empty
// name reads nothing.
ErrorWord KelFormRead(KelForm* form, std::string_view group, std::string_view name);
ErrorWord KelFormReadAnnotation(KelForm* form, std::string_view name);

// Makes sure a form type is current: adds an unnamed one to a form without any, else makes
// the first current when none is.
ErrorWord check_for_missing_formtype(KelForm* form);

// The line0 record that the page reader gives a page which has none of its own and none to
// inherit; null clears it.
void KelSetDefaultLine0(const char* record);
const char* KelGetDefaultLine0();

// Starts the walk afresh at the offset without touching the document table or the stream's
// attachment: line buffers, page records, instances, reader state, document start, render
// counters. Error 85 when the stream cannot be positioned.
ErrorWord form_walk_reset(KelForm& form, long offset);

// Owning handle for C++ callers: KelFormPtr form(opened);
struct KelFormDeleter {
    void operator()(KelForm* form) const { KelFormClose(form); }
};
using KelFormPtr = std::unique_ptr<KelForm, KelFormDeleter>;

// Forgets the default line0 record.
void kel_form_reset();
