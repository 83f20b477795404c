/*
 * Keeps the loader's single state record and turns error words into log text. The record is a
 * function-local static, built at its first use, and the accessors work on that same object. The
 * filing engine lives inside it, so a reset destroys the engine too and the next filing_engine
 * call builds a new ServerFiling.
 */
#include "cold/loader_module.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "cold/server_filing.h"

namespace loader {

namespace {

LoaderModule& state()
{
    static LoaderModule module;
    return module;
}

} // namespace

LoaderModule& loader_module()
{
    return state();
}

void loader_module_reset()
{
    state() = LoaderModule {};
}

FilingEngine& filing_engine()
{
    LoaderModule& module = state();
    if (!module.filing)
        module.filing = std::make_unique<ServerFiling>();
    return *module.filing;
}

void set_filing_engine(std::unique_ptr<FilingEngine> engine)
{
    // The former engine is destroyed here, which ends references got from filing_engine; a null
    // engine brings ServerFiling back at the next use.
    state().filing = std::move(engine);
}

std::string LoaderErrorText(ErrorWord error)
{
    const ErrorPlace place = KelErrLoc();
    std::string text = KelErrStr(error) + " " + place.text;
    if (zun_getenv("DEBUG"))
        text += " line=" + std::to_string(place.line) + " file=" + place.file;
    return text;
}

std::string LoaderErrorDetail(ErrorWord error)
{
    const ErrorPlace place = KelErrLoc();
    return KelErrStr(error) + " " + place.text + " " + std::to_string(place.line) + " " + place.file;
}

} // namespace loader
