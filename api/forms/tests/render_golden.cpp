/*
 * Renders form fixtures and turns the commands sent to the back end into text that tests compare
 * with stored golden files. The render entry points settle which data file to use and share one
 * helper, which opens the form, attaches the data and a recorder, and renders with the recording
 * callback. The callback finds its recorder through the form's user data, so that must be set
 * before the render starts.
 */
#include "api/forms/tests/render_golden.h"

#include "api/forms/render/form_data_file.h"
#include "api/forms/render/form_render.h"

#include "testing/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::string fixture(const std::string& name)
{
    return std::string(KELORA_FIXTURES) + "/render/" + name;
}

// A unique_ptr does not call its deleter for null, so a render without a data file needs no
// special case.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

int record_command(KelForm* form, const CFD* command)
{
    // Without a recorder the command is accepted and nothing is written.
    auto* recorder = static_cast<StreamRecorder*>(KelFormGetUserData(form));
    if (!recorder)
        return 0;
    // Counted before the check at the end, so the first command is number 1 and a fail_at of 0
    // matches none.
    ++recorder->commands;
    std::string line(command->arguments[0]);
    line += '(';
    // Argument 0 is the command name, already written. The arguments "text", "4" and "x" give
    // "text(4, x)".
    for (int i = 1; i < command->argument_count; ++i) {
        if (i > 1)
            line += ", ";
        line += command->arguments[static_cast<std::size_t>(i)];
    }
    line += ')';
    // Inline bytes are shown by their count, which keeps binary data out of the golden text.
    if (command->inline_length > 0)
        line += " +" + std::to_string(command->inline_length) + " bytes";
    // An inline SVG image is turned into the PNG file the back end draws.
    if (command->arguments[0] == "png" && command->inline_length > 0) {
        std::string path;
        bool temporary = false;
        const ErrorWord error = KelFormDataFileWithDPI(form, command, path, temporary, 300);
        // The file is read only when the conversion succeeded, and is judged by its first four
        // bytes.
        const bool png = error == 0 && read_file(path).substr(0, 4) == "\x89PNG";
        line += png ? " -> PNG file" : " -> no PNG file";
        // A path that is not marked temporary is not this function's file to delete.
        if (temporary)
            std::remove(path.c_str());
    }
    if (command->arguments[0] == "formfeed" && command->flags != 0x400000)
        line += " flags " + std::to_string(command->flags);
    recorder->text += line + '\n';
    // The line is already recorded here, so the text includes the command that is answered with
    // the failure result.
    if (recorder->fail_at == recorder->commands)
        return recorder->result;
    return 0;
}

namespace {

// Uses EXPECT and not ASSERT because the ASSERT macros return without a value, which a function
// with a result cannot do.
RenderOutcome render_form(const std::string& name, const std::string& data_path, char page_type,
    char mode, ErrorWord status)
{
    RenderOutcome outcome;
    KelForm* opened = nullptr;
    EXPECT_EQ(KelFormOpen(&opened), 0u);
    KelFormPtr form(opened);
    EXPECT_EQ(KelFormRead(form.get(), "", fixture(name + ".frm")), 0u) << name;
    std::unique_ptr<std::FILE, FileCloser> data;
    if (!data_path.empty())
        data.reset(std::fopen(data_path.c_str(), "rb"));
    KelFormSeek(form.get(), data.get(), 0);
    StreamRecorder recorder;
    // The recorder is local, so its text is copied to the outcome before this function returns.
    KelFormSetUserData(form.get(), &recorder);
    outcome.error = KelFormRender(form.get(), page_type, mode, status, "tester", &record_command);
    outcome.stream = recorder.text;
    return outcome;
}

} // namespace

RenderOutcome render_fixture(const std::string& name, char page_type, char mode, ErrorWord status)
{
    const std::string data = fixture(name + ".dat");
    return render_form(name, std::filesystem::exists(data) ? data : std::string(), page_type,
        mode, status);
}

RenderOutcome render_fixture_with_data(const std::string& form_name, const std::string& data,
    char page_type, char mode, ErrorWord status)
{
    // The folder must live until the render is done, as its destructor removes the data file.
    TempDir folder;
    const std::string path = folder.str("data");
    write_file(path, data);
    return render_form(form_name, path, page_type, mode, status);
}

std::string golden_stream(const std::string& name, const std::string& rendered)
{
    const std::string path = fixture(name + ".stream");
    // The variable counts as set when its first character is "1". The file is then written before
    // it is read, so that comparison succeeds.
    if (const char* update = std::getenv("KELORA_UPDATE_GOLDEN"); update && *update == '1')
        write_file(path, rendered);
    // The message takes the place of the golden text, so the failed comparison names the path.
    if (!std::filesystem::exists(path))
        return "(no golden file " + path + ")";
    return read_file(path);
}
