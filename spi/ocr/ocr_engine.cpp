/*
 * Picks the recognition engine at the first request and hands out its functions as a table of
 * pointers. A loaded library is accepted only when all its functions resolve; otherwise the engine
 * linked into this library takes its place. The server handle is taken in the same step, so
 * ocr_engine and kelocr_server may be called in either order.
 */
#include "spi/ocr/ocr_engine.h"

#include "api/core/requests/server_handle.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/sys/install_layout.h"
#include "platform/sys/shared_library.h"
#include "spi/ocr/barcode_results.h"
#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_classes.h"
#include "spi/ocr/page_recognition.h"
#include "spi/ocr/training.h"

#include <map>
#include <memory>

namespace {

struct EngineState {
    std::optional<OcrEngine> engine;
    ServerHandle* server = nullptr;
};

EngineState& engine_state()
{
    static EngineState state;
    return state;
}

// Libraries loaded so far, by file, for the rest of the process.
std::map<std::string, std::unique_ptr<sys::SharedLibrary>>& loaded_libraries()
{
    // The function pointers of an OcrEngine lead into these libraries, so an entry must outlive
    // every copy of the table. That is why kelocr_reset leaves the map alone.
    static std::map<std::string, std::unique_ptr<sys::SharedLibrary>> libraries;
    return libraries;
}

// The engine linked into this library: the delivered one, whatever the library folder holds.
OcrEngine linked_delivered_engine()
{
    OcrEngine engine;
    engine.name = "delivered";
// Expands to one assignment per listed function, such as engine.GetVersion = &ZUNOCR_GetVersion,
// so a function added to the list is picked up here too.
#define KELOCR_LINKED(function) engine.function = &ZUNOCR_##function;
    KELOCR_ENGINE_FUNCTIONS(KELOCR_LINKED)
#undef KELOCR_LINKED
    return engine;
}

OcrEngine chosen_engine()
{
    const std::string choice = zun_getenv("ZUNOCR_ENGINE").value_or("delivered");
    // value_or covers only an unset variable; one that is set but empty is turned into "delivered"
    // here.
    if (std::optional<OcrEngine> engine = load_ocr_engine(choice.empty() ? "delivered" : choice))
        return *engine;
    zun_logerr("kelocr: the recognition engine \"%s\" cannot be loaded; the delivered engine is used", choice.c_str());
    return linked_delivered_engine();
}

} // namespace

std::optional<std::string> ocr_engine_file(std::string_view choice)
{
    if (choice == "delivered")
        return "libzunOCR.so";
    if (choice == "tesseract")
        return "libzunOCR_tesseract.so";
    if (choice == "scripted")
        return "libzunOCR_scripted.so";
    return std::nullopt;
}

std::optional<OcrEngine> load_ocr_engine(std::string_view choice)
{
    const std::optional<std::string> file = ocr_engine_file(choice);
    if (!file)
        return std::nullopt;
    // This library is linked with the delivered engine, found where the others are.
    if (choice == "delivered")
        return linked_delivered_engine();
    // Code loaded into the process only from the installation's library folder, never from
    // wherever the loader would search for a bare name.
    const std::string path = sys::installed_library(*file);
    // A path equal to the bare file name is taken to mean that no installed library was found.
    if (path == *file)
        return std::nullopt;
    // Indexing creates an empty entry for a new path. A library that loaded is reused, while one
    // that failed is tried again at the next call.
    std::unique_ptr<sys::SharedLibrary>& library = loaded_libraries()[path];
    if (!library || !library->loaded())
        library = std::make_unique<sys::SharedLibrary>(path);
    if (!library->loaded())
        return std::nullopt;
    OcrEngine engine;
    engine.name = std::string(choice);
    bool whole = true;
// The macro's parameter is itself called name, so engine.name in its body becomes the function
// member, such as engine.Recognize, and not the text set above. One missing function makes whole
// false for good.
#define KELOCR_RESOLVED(name)                                                                                         \
    engine.name = library->function<decltype(&ZUNOCR_##name)>("ZUNOCR_" #name);                                      \
    whole = whole && engine.name;
    KELOCR_ENGINE_FUNCTIONS(KELOCR_RESOLVED)
#undef KELOCR_RESOLVED
    if (!whole)
        return std::nullopt;
    return engine;
}

const OcrEngine& ocr_engine()
{
    EngineState& s = engine_state();
    if (!s.engine) {
        s.engine = chosen_engine();
        s.server = KelGetServerKel();
    }
    return *s.engine;
}

ServerHandle* kelocr_server()
{
    // Called for its effect: it fills in the server handle if this is the first use.
    ocr_engine();
    return engine_state().server;
}

void kelocr_reset()
{
    page_recognition_reset();
    training_reset();
    barcode_results_reset();
    ocr_classes_reset();
    local_ocr_reset();
    // The engine goes last, after the parts that were set up around it. This also ends the
    // reference that ocr_engine returned earlier, which must not be used afterwards.
    engine_state() = EngineState {};
}
