/*
 * Follows a form object through its life: opening, cloning, seeking in report data, starting a
 * document and reading a definition. Most of the tests rest on the split between the definition,
 * which a clone copies, and the working state of a walk through the data, which a clone leaves out
 * and a seek clears. A shared helper builds a filled form, and tests then dirty the state they
 * expect to be reset. The last tests cover use records, user data and how file names are resolved.
 */
#include "api/forms/model/document_start.h"
#include "api/forms/model/family_iterators.h"
#include "api/forms/model/form_entities.h"
#include "api/forms/model/form_filename.h"
#include "api/forms/model/form_utilization.h"
#include "api/forms/model/kel_form.h"
#include "base/env_overlay.h"

#include "testing/temp_dir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Lets a unique_ptr close the temporary file, even when a failed ASSERT leaves the test early. A
// unique_ptr does not call its deleter for null, so fclose is not reached when tmpfile fails.
struct KelFormFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using KelFormFile = std::unique_ptr<std::FILE, KelFormFileCloser>;

// The raw pointer goes straight into its owner, so the tests need no KelFormClose call of their
// own.
KelFormPtr open_form()
{
    KelForm* form = nullptr;
    EXPECT_EQ(KelFormOpen(&form), 0u);
    return KelFormPtr(form);
}

// A form with one of everything the definition holds.
KelFormPtr sample_form()
{
    KelFormPtr form = open_form();
    FormType type;
    type.name = "Invoice";
    type.condition = "line(1) == \"INVOICE\"";
    KelFormTypeAdd(form.get(), type);
    // The add calls take their parent as an argument, and adding a record makes it current. The
    // order below therefore matters: the group has to exist before its field, and the ply before
    // its band.
    FormType* stored = form->current_form_type;
    DataGroup group;
    group.name = "Detail";
    group.window_lines = 40;
    KelDataGroupAdd(form.get(), stored, group);
    DataField field;
    field.name = "Amount";
    // Passing the current group puts the field inside "Detail" instead of directly under the form
    // type.
    KelDataFieldAdd(form.get(), stored, form->current_data_group, field);
    Ply ply;
    ply.name = "Ply1";
    KelPlyAdd(form.get(), stored, ply);
    BreakGroup band;
    band.data_group_name = "Detail";
    band.band_order = "10";
    // The band is found again by two keys, first the data group name and then the band order:
    // "Detail", then "10".
    KelBreakGroupAdd(form.get(), form->current_ply, band);
    IndexInfo info;
    // The name member serves as the key under which the index info is looked up later.
    info.members[IndexInfo::name] = "Ply1";
    // The inner quotes belong to the value and have to survive copying.
    info.members[IndexInfo::cabinet] = "\"AR\"";
    KelIndexInfoAdd(form.get(), info);
    KelOverrideValueAdd(form.get(), OverrideValue {"rate", "1.5"});
    KelCfsTableEntrySet(form.get(), "states", "1", "Ohio");
    form->header_names = "Name,Amount";
    return form;
}

// Returns an owner separate from the source's, so tests can close the two forms in either order.
KelFormPtr clone_of(const KelForm* source)
{
    KelForm* clone = nullptr;
    EXPECT_EQ(KelFormClone(&clone, source), 0u);
    return KelFormPtr(clone);
}

class FormObject : public ::testing::Test {
protected:
    // Clears state that lives outside the form objects, so that a test starts the same whichever
    // ran before it.
    void SetUp() override
    {
        family_iterators_reset();
        env_overlay_reset();
        kel_form_reset();
    }
};

TEST_F(FormObject, OpenCloneAndCloseNeedTheirArguments)
{
    EXPECT_EQ(KelErrNo(KelFormOpen(nullptr)), ERR_MISSING_ARGUMENT);
    KelForm* clone = nullptr;
    EXPECT_EQ(KelErrNo(KelFormClone(&clone, nullptr)), ERR_MISSING_ARGUMENT);
    // A refused clone leaves the caller's pointer null, so there is nothing to close.
    EXPECT_EQ(clone, nullptr);
    KelFormPtr form = open_form();
    EXPECT_EQ(KelErrNo(KelFormClone(nullptr, form.get())), ERR_MISSING_ARGUMENT);
    EXPECT_EQ(KelErrNo(KelFormClose(nullptr)), ERR_MISSING_ARGUMENT);
    EXPECT_EQ(form->line_buffer.chunk_size, 2048);
    // A cosine of 1 stands for text that is not turned.
    EXPECT_DOUBLE_EQ(form->render.text_cos, 1.0);
}

TEST_F(FormObject, ACloneIsAnIndependentCopyOfTheDefinition)
{
    KelFormPtr source = sample_form();
    KelFormPtr clone = clone_of(source.get());

    FormType* type = clone->form_types.get("Invoice");
    ASSERT_NE(type, nullptr);
    // Equal contents at a different address: the clone has its own record and does not share the
    // source's.
    EXPECT_NE(type, source->form_types.get("Invoice"));
    EXPECT_EQ(type->condition, "line(1) == \"INVOICE\"");
    ASSERT_NE(type->plies.get("Ply1"), nullptr);
    EXPECT_NE(type->plies.get("Ply1")->bands.get("Detail")->get("10"), nullptr);
    EXPECT_EQ(clone->index_infos.get("Ply1")->members[IndexInfo::cabinet], "\"AR\"");
    EXPECT_EQ(clone->override_values.get("rate")->value, "1.5");
    EXPECT_STREQ(KelCfsTableEntryGet(clone.get(), "states", "1"), "Ohio");
    EXPECT_EQ(clone->header_names, "Name,Amount");

    // Changes on either side stay on that side.
    ASSERT_EQ(KelDataGroupDelete(clone.get(), type, "Detail"), 0u);
    FormType* original = source->form_types.get("Invoice");
    ASSERT_NE(original->data_groups.get("Detail"), nullptr);
    EXPECT_NE(original->data_groups.get("Detail")->data_fields.get("Amount"), nullptr);
    // Tries both kinds of change, overwriting key 1 and adding key 2. The clone must keep "Ohio"
    // and know nothing of key 2.
    KelCfsTableEntrySet(source.get(), "states", "1", "Iowa");
    KelCfsTableEntrySet(source.get(), "states", "2", "Utah");
    EXPECT_STREQ(KelCfsTableEntryGet(clone.get(), "states", "1"), "Ohio");
    EXPECT_EQ(KelCfsTableEntryGet(clone.get(), "states", "2"), nullptr);
    source->override_values.get("rate")->value = "9";
    EXPECT_EQ(clone->override_values.get("rate")->value, "1.5");

    // Closing the source first shows that the clone's records do not depend on its lifetime.
    source.reset();
    EXPECT_EQ(clone->form_types.get("Invoice")->plies.size(), 1);
}

TEST_F(FormObject, ACloneTakesNothingOfTheWalk)
{
    KelFormPtr source = sample_form();
    KelFormFile data(std::tmpfile());
    std::fputs("page one\n", data.get());
    // Has to come before the state set below, because a seek clears the state of a walk.
    ASSERT_EQ(KelFormSeek(source.get(), data.get(), 0), 0u);
    // The form's own address is just a handy non-null value here.
    KelFormSetUserData(source.get(), source.get());
    source->render_callback = [](KelForm*, const CFD*) { return 0; };
    KelFormUtilizeInit(source.get());
    // The run record holds working values beside the definition. The clone gets one of its own
    // that starts at 0, so the 12 must not show up there.
    source->form_types.get("Invoice")->data_groups.get("Detail")->run->first_line = 12;

    KelFormPtr clone = clone_of(source.get());
    EXPECT_EQ(clone->stream, nullptr);
    EXPECT_EQ(KelFormGetUserData(clone.get()), nullptr);
    EXPECT_EQ(clone->render_callback, nullptr);
    EXPECT_FALSE(clone->utilization);
    // The current pointers refer to records inside the source. Copied as they are, they would lead
    // the clone into another form's data, so they start out null.
    EXPECT_EQ(clone->current_form_type, nullptr);
    EXPECT_EQ(clone->current_ply, nullptr);
    EXPECT_EQ(clone->form_types.get("Invoice")->data_groups.get("Detail")->run->first_line, 0);
}

TEST_F(FormObject, ACloneCommandsStayValidAfterTheSourceCloses)
{
    KelFormPtr source = sample_form();
    auto text = std::make_shared<LoadedFormText>();
    text->path = "/forms/g_form/invoice";
    text->text = "text(\"Total\")\n";
    source->loaded_texts.push_back(text);
    CFD command;
    command.argument_count = 2;
    // The arguments are views into the loaded text, not copies. In text("Total"), characters 0 to
    // 3 give the word text, and the 7 from position 5 give "Total" with its quotes.
    command.arguments[0] = std::string_view(text->text).substr(0, 4);
    command.arguments[1] = std::string_view(text->text).substr(5, 7);
    command.source_file = text->path;
    source->form_types.get("Invoice")->plies.get("Ply1")->page_start_commands.push_back(command);
    // Drops the local reference, so that the test itself no longer keeps the text alive once the
    // source is closed.
    text.reset();

    KelFormPtr clone = clone_of(source.get());
    // If the clone's views still pointed into text that went away with the source, the checks
    // below would read freed memory.
    source.reset();
    const CFD& copied
        = clone->form_types.get("Invoice")->plies.get("Ply1")->page_start_commands.at(0);
    EXPECT_EQ(copied.arguments[0], "text");
    EXPECT_EQ(copied.arguments[1], "\"Total\"");
    EXPECT_EQ(copied.source_file, "/forms/g_form/invoice");
}

TEST_F(FormObject, SeekStartsTheWalkAfresh)
{
    KelFormPtr form = sample_form();
    KelFormFile data(std::tmpfile());
    std::fputs("0123456789\nsecond page\n", data.get());
    // Gives the form a stream first, so the second seek below starts from a walk already under
    // way.
    ASSERT_EQ(KelFormSeek(form.get(), data.get(), 0), 0u);

    // Some state of a walk.
    DataGroup* group = form->form_types.get("Invoice")->data_groups.get("Detail");
    // Each value set from here on differs from what a fresh walk starts with; otherwise the checks
    // after the seek would pass without a reset.
    form->current_page = std::make_unique<PageRecord>();
    form->next_page = std::make_unique<PageRecord>();
    form->page_instances.set("Detail", group);
    form->signature_data.push_back(SignatureData {10, 5, "2024-01-01"});
    form->old_line_buffers.push_back(LineBuffer {std::make_unique<char[]>(8), 8, 0});
    form->line_buffer.data = std::make_unique<char[]>(16);
    form->line_buffer.length = 16;
    form->reader.page_counter = 3;
    form->reader.end_of_data = true;
    form->documents.document_count = 2;
    form->documents.table.emplace();
    form->render.counters.batch_page = 7;
    form->render.page_title = "Title";
    form->verified = true;
    form->current_ply = form->form_types.get("Invoice")->plies.get("Ply1");

    // The first line has ten digits and a newline, so offset 11 is the first byte of "second
    // page".
    ASSERT_EQ(KelFormSeek(form.get(), data.get(), 11), 0u);
    EXPECT_EQ(form->current_page, nullptr);
    EXPECT_EQ(form->next_page, nullptr);
    EXPECT_TRUE(form->page_instances.empty());
    EXPECT_TRUE(form->signature_data.empty());
    EXPECT_TRUE(form->old_line_buffers.empty());
    EXPECT_EQ(form->line_buffer.data, nullptr);
    EXPECT_EQ(form->line_buffer.length, 0);
    EXPECT_EQ(form->reader.page_counter, 0);
    EXPECT_FALSE(form->reader.end_of_data);
    // No real offset can be -1, whereas 0 would be a valid start.
    EXPECT_EQ(form->reader.pending_start_offset, -1);
    EXPECT_EQ(form->documents.document_count, 0);
    EXPECT_FALSE(form->documents.table);
    EXPECT_EQ(form->render.counters.batch_page, 0);
    EXPECT_EQ(form->render.page_title, "");
    EXPECT_FALSE(form->verified);
    EXPECT_EQ(form->current_ply, nullptr);
    // The read position, the document position and the stream itself must agree after a seek.
    EXPECT_EQ(form->read_position, 11);
    EXPECT_EQ(form->document_position, 11);
    EXPECT_EQ(std::ftell(data.get()), 11);
    EXPECT_EQ(form->stream, data.get());
}

TEST_F(FormObject, ASeekThatFailsOrHasNoStreamLeavesNoPages)
{
    KelFormPtr form = open_form();
    KelFormFile data(std::tmpfile());
    // A negative offset from the start of a file makes the seek fail. The end-of-data mark is set
    // as well, so a caller that ignores the error finds no pages.
    EXPECT_EQ(KelErrNo(KelFormSeek(form.get(), data.get(), -5)), ERR_SEEK);
    EXPECT_TRUE(form->reader.end_of_data);
    // A missing stream is accepted without an error, but the form is marked as being at the end of
    // its data.
    EXPECT_EQ(KelFormSeek(form.get(), nullptr, 0), 0u);
    EXPECT_TRUE(form->reader.end_of_data);
    EXPECT_EQ(KelErrNo(KelFormSeek(nullptr, data.get(), 0)), ERR_MISSING_ARGUMENT);
}

TEST_F(FormObject, ADocumentStartClearsThePerDocumentState)
{
    KelFormPtr form = sample_form();
    FormType* type = form->form_types.get("Invoice");
    DataGroup* group = type->data_groups.get("Detail");
    // Gives non-zero counts to the form type, the group and its break, since the reset has to
    // reach all three levels.
    type->run->run_counter = 4;
    group->run->source_anchors = 2;
    KelDataGroupBreakOnAdd(form.get(), group, BreakOn {"Amount", {}});
    group->break_ons.get("Amount")->run->evaluations = 5;
    form->render.counters.page_in_document = 3;
    form->render.counters.batch_page = 9;
    // Cosine 0 with sine 1 is a quarter turn; a new document goes back to unturned text, 1 and 0.
    form->render.text_cos = 0.0;
    form->render.text_sin = 1.0;
    CFD anchor;
    anchor.argument_count = 1;
    anchor.arguments[0] = "anchor";
    // OwnedCommand wraps the local command for storage in the form, where the document start must
    // empty it.
    form->render.pending_anchor = OwnedCommand(anchor);
    // The document start takes this as the position where the new document begins, so
    // document_position becomes 40.
    form->read_position = 40;

    // Success is 1 here, unlike the calls that return an error word, where it is 0.
    EXPECT_EQ(KelInitDoc(form.get()), 1);
    EXPECT_EQ(type->run->run_counter, 0);
    EXPECT_EQ(group->run->source_anchors, 0);
    EXPECT_EQ(group->break_ons.get("Amount")->run->evaluations, 0);
    EXPECT_EQ(form->render.counters.page_in_document, 0);
    EXPECT_EQ(form->render.counters.batch_page, 9) << "the batch goes on across documents";
    EXPECT_DOUBLE_EQ(form->render.text_cos, 1.0);
    EXPECT_DOUBLE_EQ(form->render.text_sin, 0.0);
    EXPECT_TRUE(form->render.pending_anchor.empty());
    EXPECT_TRUE(form->render.first_page);
    EXPECT_EQ(form->document_position, 40);
}

TEST_F(FormObject, AMissingFormTypeIsAddedOnce)
{
    KelFormPtr form = open_form();
    ASSERT_EQ(check_for_missing_formtype(form.get()), 0u);
    ASSERT_EQ(form->form_types.size(), 1);
    FormType* unnamed = form->form_types.get("");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(form->current_form_type, unnamed);
    EXPECT_DOUBLE_EQ(unnamed->characters_per_inch, 10.0);
    // A second call finds the type already there and adds nothing.
    ASSERT_EQ(check_for_missing_formtype(form.get()), 0u);
    EXPECT_EQ(form->form_types.size(), 1);

    FormType other;
    other.name = "B";
    KelFormTypeAdd(form.get(), other);
    // With no current type the call has to choose one. The empty name sorts before "B", so the
    // unnamed type becomes current.
    form->current_form_type = nullptr;
    check_for_missing_formtype(form.get());
    EXPECT_EQ(form->current_form_type, unnamed) << "the first in name order";
}

TEST_F(FormObject, ReadStartsAtTheFirstCellAndReportsAMissingFile)
{
    KelFormPtr form = sample_form();
    // Starts from a cell other than the first, so that the reset can be seen.
    form->current_cell = FormCell {3, 4, 2};
    EXPECT_EQ(KelErrNo(KelFormRead(form.get(), "/no/such/folder", "invoice")), ERR_FILE_OPEN);
    EXPECT_EQ(KelErrLoc().text, "/no/such/folder/invoice");
    // The cell, the current pointers and the file name are set even though the file could not be
    // opened, so after a failed read the form no longer points at its earlier records.
    EXPECT_EQ(form->current_cell, (FormCell {0, 0, 1}));
    EXPECT_EQ(form->current_form_type, nullptr);
    EXPECT_EQ(form->current_data_group, nullptr);
    EXPECT_EQ(form->current_break_group, nullptr);
    EXPECT_EQ(form->form_file_name, "/no/such/folder/invoice");
    EXPECT_EQ(KelErrNo(KelFormRead(nullptr, "", "invoice")), ERR_MISSING_ARGUMENT);

    TempDir dir;
    write_file(dir.path() / "invoice", "form(\"4.81\")\n");
    // The same form can be read into again after the failure. The loaded text keeps the whole
    // file, form line included.
    EXPECT_EQ(KelFormRead(form.get(), dir.str(), "invoice"), 0u);
    EXPECT_EQ(form->loaded_texts.back()->text, "form(\"4.81\")\n");
    EXPECT_EQ(form->loaded_texts.back()->path, dir.str("invoice"));
}

TEST_F(FormObject, AnAnnotationWithoutANameChangesNothing)
{
    KelFormPtr form = sample_form();
    FormType* current = form->current_form_type;
    // An empty name is a successful call that does nothing: no text is loaded and the current type
    // stays.
    EXPECT_EQ(KelFormReadAnnotation(form.get(), ""), 0u);
    EXPECT_EQ(form->current_form_type, current);
    EXPECT_TRUE(form->loaded_texts.empty());
    EXPECT_EQ(KelErrNo(KelFormReadAnnotation(nullptr, "x")), ERR_MISSING_ARGUMENT);
}

TEST_F(FormObject, UsesAreRecordedOnlyOnceStarted)
{
    KelFormPtr form = open_form();
    UtilizationRecord* use = nullptr;
    // Before recording has been started the walk ends at once with ERR_END instead of reporting a
    // fault.
    EXPECT_EQ(KelErrNo(KelUtilizeGetFirst(form.get(), use)), ERR_END);
    ASSERT_EQ(KelFormUtilizeInit(form.get()), 0u);
    // Added in reverse, so that the walk below shows name order rather than the order of adding.
    for (const char* name : {"Total", "Amount"}) {
        UtilizationRecord record;
        record.name = name;
        form->utilization->set(name, record);
    }
    std::vector<std::string> names;
    // KelUtilizeGetNext takes no form: it goes on from the place KelUtilizeGetFirst set, so the
    // first call has to come before it. An error word of 0 means that a record was found.
    for (ErrorWord e = KelUtilizeGetFirst(form.get(), use); e == 0; e = KelUtilizeGetNext(use))
        names.push_back(use->name);
    EXPECT_EQ(names, (std::vector<std::string> {"Amount", "Total"}));
    ASSERT_EQ(KelUtilizeGetFirst(form.get(), use), 0u);
    // Starting again in the middle of a walk empties the records, and the walk must then end
    // instead of going on to the removed "Total".
    ASSERT_EQ(KelFormUtilizeInit(form.get()), 0u);
    EXPECT_EQ(KelErrNo(KelUtilizeGetNext(use)), ERR_END);
    EXPECT_TRUE(form->utilization->empty());
}

TEST_F(FormObject, UserDataAndDefaultLine0)
{
    KelFormPtr form = open_form();
    int context = 0;
    EXPECT_EQ(KelFormSetUserData(form.get(), &context), 0u);
    EXPECT_EQ(KelFormGetUserData(form.get()), &context);
    // This call returns the pointer itself and has no error word to give, so a null form simply
    // yields null.
    EXPECT_EQ(KelFormGetUserData(nullptr), nullptr);
    EXPECT_EQ(KelErrNo(KelFormSetUserData(nullptr, &context)), ERR_MISSING_ARGUMENT);

    EXPECT_EQ(KelGetDefaultLine0(), nullptr);
    // The default takes no form, so it is shared between forms. Setting it to null clears it
    // again, which also leaves nothing behind for later tests.
    KelSetDefaultLine0("\x1b%-12345X");
    EXPECT_STREQ(KelGetDefaultLine0(), "\x1b%-12345X");
    KelSetDefaultLine0(nullptr);
    EXPECT_EQ(KelGetDefaultLine0(), nullptr);
}

TEST_F(FormObject, FormFilesLieUnderTheInstallationsColdformFolder)
{
    ScopedProcessEnv no_root("ROZIRERU", nullptr);
    ScopedProcessEnv no_omra("OMRA", nullptr);
    // Supplies the root that the expected paths start with.
    zun_putenv("OMRA=/opt/kelora");
    // An empty group means g_form, and a relative group goes under coldform. A group with a
    // leading slash or a drive letter replaces that root, and a full path in the name overrides
    // the group as well. Backslashes become slashes, and a leading ~1 is dropped from the name.
    const struct {
        const char* group;
        const char* name;
        const char* path;
    } cases[] = {
        {"", "invoice", "/opt/kelora/coldform/g_form/invoice"},
        {"billing", "invoice", "/opt/kelora/coldform/billing/invoice"},
        {"/srv/forms", "invoice", "/srv/forms/invoice"},
        {"C:\\forms", "invoice", "C:/forms/invoice"},
        {"", "~1invoice", "/opt/kelora/coldform/g_form/invoice"},
        {"billing", "/srv/other/invoice", "/srv/other/invoice"},
        {"billing", "\\\\server\\forms\\invoice", "//server/forms/invoice"},
        {"sub\\dir", "invoice", "/opt/kelora/coldform/sub/dir/invoice"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(KelFormFilename(item.group, item.name), item.path)
            << item.group << " " << item.name;

    // OMRA is still set, so this shows that ROZIRERU goes first. The slash at its end is kept,
    // which gives the double slash in the result.
    zun_putenv("ROZIRERU=C:\\rozi/");
    EXPECT_EQ(KelFormFilename("", "invoice"), "C:/rozi//coldform/g_form/invoice");
}

} // namespace
