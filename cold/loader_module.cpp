#include "cold/loader_module.h"

#include "base/env_overlay.h"
#include "base/log.h"

namespace loader {

namespace {

// Stands in while no filing engine is set: a load that would file anything fails, rather
// than dropping the records as if they had been filed.
class NoFilingEngine final : public FilingEngine {
public:
    int LoaderStateInit(bool, std::string_view) override { return 0; }
    int FileCabinetRecord(const LoadRecord&) override { return refuse(); }
    int FileFolderRecord(const LoadRecord&) override { return refuse(); }
    int FileDocumentRecord(const LoadRecord&) override { return refuse(); }
    int FilePageRecord(const LoadRecord&) override { return refuse(); }
    int AppendDocumentDescription(const LoadRecord&) override { return refuse(); }
    int FinishDocument() override { return 0; }
    PendingDocument pending_document() const override { return {}; }

private:
    static int refuse()
    {
        zun_logerr("No filing engine: records cannot be filed");
        return 1;
    }
};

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
        module.filing = std::make_unique<NoFilingEngine>();
    return *module.filing;
}

void set_filing_engine(std::unique_ptr<FilingEngine> engine)
{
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
