// Test support for walks over data streams: a form read from definition text, a stream
// attached from a fixture or from text, and the walk written out one step a line.
#pragma once

#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/model/family_iterators.h"
#include "api/forms/expression/form_variables.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/line0_record.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_navigation.h"
#include "api/forms/stream/page_reader.h"
#include "base/env_overlay.h"

#include "testing/temp_dir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A fixture that owns one form, one stream and a temporary folder. A test calls read_form first,
// then attaches a stream, then walks; attaching writes to the form and so needs it to exist.
class StreamWalk : public ::testing::Test {
protected:
    void SetUp() override { reset_modules(); }
    void TearDown() override
    {
        // The form refers to the stream, so it is released before the stream is closed.
        form.reset();
        if (stream)
            std::fclose(stream);
        reset_modules();
    }

    // These modules keep state outside the form. It is reset before and after each test, so the
    // result does not depend on which tests ran earlier.
    static void reset_modules()
    {
        family_iterators_reset();
        env_overlay_reset();
        kel_form_reset();
        page_reader_reset();
        page_identify_reset();
        expression_services_reset();
        expression_reset();
    }

    // May be called again to replace the form. A failed ASSERT in a helper leaves the helper and
    // not the test that called it.
    void read_form(const std::string& text)
    {
        KelForm* opened = nullptr;
        ASSERT_EQ(KelFormOpen(&opened), 0u);
        // Ownership passes before the definition is read, so a failed read still releases the
        // form.
        form.reset(opened);
        write_file(dir.path() / "form.frm", text);
        ASSERT_EQ(KelFormRead(form.get(), dir.str(), "form.frm"), 0u) << KelErrLoc().text;
    }

    void attach_file(const std::string& path, char page_type)
    {
        // Opened in binary mode, so that carriage returns and byte offsets reach the reader
        // unchanged.
        stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr) << path;
        form->page_type = page_type;
        ASSERT_EQ(KelFormSeek(form.get(), stream, 0), 0u);
    }

    void attach_text(const std::string& text, char page_type)
    {
        write_file(dir.path() / "data.txt", text);
        attach_file(dir.str("data.txt"), page_type);
    }

    static std::string fixture(const char* name)
    {
        return std::string(KELORA_FIXTURES) + "/" + name;
    }

    // Joins the page's lines with bars: "a", an empty line and "b" give "a||b", and a bar at the
    // end means an empty last line.
    static std::string joined(const PageRecord& page)
    {
        std::string text;
        for (std::size_t i = 0; i < page.lines.size(); ++i)
            text += (i ? "|" : "") + std::string(page.lines[i]);
        return text;
    }

    // Each step of the walk: "page <number> <form type> [lines]" for a new page, then
    // "  <group> <first line>+<line count> <field>=<value> ..." for each instance.
    std::vector<std::string> walk(int limit = 200)
    {
        std::vector<std::string> steps;
        FormType* type = nullptr;
        DataGroup* instance = nullptr;
        ErrorWord error = 0;
        // The limit is tested before the call, so a walk that stops at it has not taken a further
        // step, and a later walk goes on from there. It also bounds a walk that would not end.
        while (limit-- > 0 && (error = KelDataGroupNext(form.get(), &type, &instance)) == 0) {
            // A step without an instance announces a new page.
            if (!instance) {
                const PageRecord& page = *form->current_page;
                steps.push_back("page " + std::to_string(page.number) + " "
                    + (type ? type->name : "?") + " [" + joined(page) + "]");
                continue;
            }
            std::string step = "  " + instance->name + " "
                + std::to_string(instance->run->first_line) + "+"
                + std::to_string(instance->run->line_count);
            // A field that was not found shows as "-", which keeps it apart from one found with an
            // empty value.
            for (const DataField& field : instance->data_fields)
                step += " " + field.name + "=" + (field.run->found ? field.run->value : "-");
            steps.push_back(step);
        }
        // Zero here means that the limit stopped the walk and not the end of the stream.
        last_error = error;
        return steps;
    }

    TempDir dir;
    KelFormPtr form;
    std::FILE* stream = nullptr;
    ErrorWord last_error = 0;
};
