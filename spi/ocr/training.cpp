/*
 * Runs training sessions on the local engine, and sends the command and end steps to the server
 * when OCR is not local. One static TrainingState ties the local calls together: a start records
 * the session file there, a command replaces the status file and polls the engine until the step
 * is over, and an end stores the result under its name and deletes both files. A step that the
 * engine refuses or the user cancels goes through end_failed_step, which closes the engine's
 * session. Local calls therefore belong in the order start, commands, end, and the state has no
 * lock of its own.
 */
#include "spi/ocr/training.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/packet_items.h"
#include "base/env_overlay.h"
#include "outside/kellist/progress.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/server_files.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

constexpr const char* training_source = "ocrtrain";
constexpr int training_command_request = 180;
constexpr int training_end_request = 181;
constexpr int training_store_request = 7;
// The one fetch error that does not fail a start: the named session then begins as a new one.
constexpr int not_found = 105;
constexpr int first_wait_default = 50;
constexpr int most_wait_default = 1000;

// The poll loop in SpiTrainingCommand ends on stopped and finished. Any other number, listed here
// or not, leads to another poll unless the user cancels.
enum TrainingStatus : std::int32_t { working = 0, stopped = 1, waiting = 2, finished = 3 };

struct TrainingState {
    std::string session_file; // the kept session file of the running session
    std::string status_file; // the last command's status file
    std::function<void(int)> wait;
};

TrainingState& training()
{
    static TrainingState state;
    return state;
}

// A wait setting in milliseconds: a whole number from 0 on, else the default.
int wait_setting(const char* name, int otherwise)
{
    const std::optional<std::string> value = zun_getenv(name);
    // strtol reads an empty text as 0 with end at the terminating zero, so without this test an
    // empty setting would mean no wait instead of the default.
    if (!value || value->empty())
        return otherwise;
    char* end = nullptr;
    const long number = std::strtol(value->c_str(), &end, 10);
    // "250ms" leaves end at the m and is refused as a whole. A number too large for long comes
    // back as LONG_MAX and fails the limit of one hour.
    if (*end != '\0' || number < 0 || number > 3600000)
        return otherwise;
    return static_cast<int>(number);
}

void wait_between_polls(int milliseconds)
{
    if (const std::function<void(int)>& seam = training().wait) {
        seam(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The engine's session ends on a failed step: the session file goes, the answer comes back.
ErrorWord end_failed_step(ErrorWord answer)
{
    // The engine holds a session on this file, so it is ended before the file is deleted. The
    // status file stays until the next start, command, end or reset.
    ocr_engine().TrainningEnd();
    delete_kept_file(training().session_file);
    return answer;
}

// An answer of the engine, an error word, with this place recorded.
ErrorWord engine_answer(std::int32_t answer, int line)
{
    // The line is passed in by the caller, so the record points at the step that failed and not at
    // this helper.
    return KelErrSet(training_source, line, "the recognition engine", static_cast<ErrorWord>(answer));
}

const char* status_text(std::int32_t status)
{
    if (status == working)
        return "OCR is working...";
    if (status == waiting)
        return "OCR engine is waiting...";
    return "?";
}

ErrorWord remote_command(std::int32_t command, std::int32_t width, std::int32_t height, const char* typed_text,
    std::string& recognised_text, std::int32_t& selection_start, std::int32_t& selection_end,
    std::span<unsigned char> data)
{
    std::string typed = typed_text ? typed_text : "";
    DataBlock block;
    const ErrorWord error = api_send(kelocr_server(), training_command_request,
        {command, width, height, &typed, &recognised_text, &selection_start, &selection_end, &block});
    // The smaller size decides: of 2304 bytes received, a caller with room for 1000 gets the first
    // 1000. The copy is made before the error is returned, so data may change on a failed request
    // too.
    std::copy_n(block.begin(), std::min(block.size(), data.size()), data.begin());
    return error;
}

} // namespace

ErrorWord SpiTrainingStart(const char* session_name, const char* page_image, const char* zone_file, int)
{
    if (!SpiIsLocalOCR())
        return KelErr(training_source, __LINE__, "training on the server", training_not_available);
    const OcrEngine& engine = ocr_engine();
    if (engine.SupportTraining() == 0)
        return KelErr(training_source, __LINE__, "the recognition engine does not train", training_not_available);
    TrainingState& t = training();
    // An earlier session that was not ended may still have files here. They go first, because
    // their paths are lost once the state takes new ones.
    delete_kept_file(t.session_file);
    delete_kept_file(t.status_file);
    std::string session;
    if (ErrorWord error = KelTemp(session, "tss"))
        return error;
    const std::string name = session_name ? session_name : "";
    bool fetched = false;
    if (!name.empty()) {
        const ErrorWord error = fetch_training_session(name, session);
        // The new temporary file is not yet recorded in the state, so it has to be removed here.
        // The error_code form of remove does not throw, and the fetch error is what the caller
        // gets.
        if (error && KelErrNo(error) != not_found) {
            std::error_code ignored;
            std::filesystem::remove(session, ignored);
            return error;
        }
        fetched = error == 0;
    }
    if (!fetched) {
        // A new session trains from an empty file.
        std::ofstream empty(session, std::ios::binary | std::ios::trunc);
        if (!empty)
            return KelErr(training_source, __LINE__, session, ERR_FILE_OPEN);
    }
    // Recorded before the engine starts, so that end_failed_step can find and delete the file if
    // the start is refused.
    t.session_file = session;
    const std::int32_t answer
        = engine.TrainningStart(page_image ? page_image : "", zone_file ? zone_file : "", t.session_file.c_str());
    if (answer != 0)
        return end_failed_step(engine_answer(answer, __LINE__));
    return 0;
}

ErrorWord SpiTrainingCommand(std::int32_t command, std::int32_t width, std::int32_t height, const char* typed_text,
    std::string& recognised_text, std::int32_t& selection_start, std::int32_t& selection_end,
    std::span<unsigned char> data)
{
    if (!SpiIsLocalOCR())
        return remote_command(
            command, width, height, typed_text, recognised_text, selection_start, selection_end, data);
    const OcrEngine& engine = ocr_engine();
    const char* typed = typed_text ? typed_text : "";
    if (const std::int32_t answer = engine.SendTrainningCommand(command, typed))
        return end_failed_step(engine_answer(answer, __LINE__));
    TrainingState& t = training();
    // Each local command gets a fresh status file, so the one SpiTrainingEnd stores belongs to the
    // last command.
    delete_kept_file(t.status_file);
    if (ErrorWord error = KelTemp(t.status_file, "sit"))
        return error;
    std::array<char, ZUNOCR_TRAINING_TEXT_SIZE> text {};
    // The block points straight at the caller's memory. Its size field has 32 bits, so a larger
    // span is capped instead of wrapping to a wrong size.
    OcrDataBlock block {static_cast<std::int32_t>(std::min<std::size_t>(data.size(), INT32_MAX)), data.data()};
    int wait = wait_setting("KELOCR_TRAINING_WAIT", first_wait_default);
    // The upper limit never falls below the first wait: with settings of 2000 and 1000 the loop
    // waits 2000 each time.
    const int most = std::max(wait, wait_setting("KELOCR_TRAINING_WAIT_MAX", most_wait_default));
    for (;;) {
        const std::int32_t status = engine.TrainningUpdateStatus(t.status_file.c_str(), width, height, typed,
            text.data(), &selection_start, &selection_end, &block);
        // The last character is forced to zero so that the text ends inside the array. The text is
        // handed over before the status is judged, so a stopped or cancelled step also leaves its
        // latest text.
        text.back() = '\0';
        recognised_text = text.data();
        if (status == stopped)
            return KelErr(training_source, __LINE__, "the engine stopped the training", training_stopped);
        if (status == finished)
            return 0;
        if (const int cancel = SpiTrainStatus(status_text(status)))
            return end_failed_step(KelErrSet(training_source, __LINE__, "cancelled", static_cast<ErrorWord>(cancel)));
        wait_between_polls(wait);
        // With the defaults the waits run 50, 100, 200, 400, 800, 1000, 1000. A first wait of 0
        // stays 0. Settings end at 3600000, so the doubling fits an int.
        wait = std::min(most, wait * 2);
    }
}

ErrorWord SpiTrainingEnd(const char* session_name, const char* description, std::string* session_copy)
{
    std::string name = session_name ? session_name : "";
    std::string about = description ? description : "";
    if (!SpiIsLocalOCR())
        return api_send(kelocr_server(), training_end_request,
            {&name, &about, session_copy ? WireSlot(session_copy) : WireSlot()});
    ocr_engine().TrainningEnd();
    TrainingState& t = training();
    // Without a name nothing is copied or stored, and the session's files are simply deleted. With
    // one, a failed copy or store returns early and keeps both files and their paths in the state.
    if (!name.empty()) {
        if (session_copy) {
            if (ErrorWord error = KelTemp(*session_copy, "te"))
                return error;
            if (ErrorWord error = KelFileCopy(t.session_file, *session_copy))
                return KelErrSet(training_source, __LINE__, KelErrLoc().text, error);
        }
        // The request gets a copy, so the path in the state is still the right one for the
        // deletion below.
        std::string status = t.status_file;
        if (ErrorWord error = api_send(kelocr_server(), training_store_request, {&name, &status, &about}))
            return error;
    }
    delete_kept_file(t.session_file);
    delete_kept_file(t.status_file);
    return 0;
}

void training_wait_seam(std::function<void(int milliseconds)> wait)
{
    training().wait = std::move(wait);
}

void training_reset()
{
    TrainingState& t = training();
    // The files go before the state is cleared, since their paths are held nowhere else.
    delete_kept_file(t.session_file);
    delete_kept_file(t.status_file);
    t = TrainingState {};
}
