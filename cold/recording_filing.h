// A filing engine that keeps every record it is handed, with a copy of each page file,
// for tests that read what the load loop filed; and one that takes records and does
// nothing, for measuring the loop alone.
#pragma once

#include "cold/load_record.h"

#include <string>
#include <vector>

namespace loader {

struct RecordedCall {
    std::string handler; // "cabinet", "folder", "document", "page", "description", "finish"
    LoadRecord record;
    std::string page_file; // the page file's bytes, for page records
};

class RecordingFiling : public FilingEngine {
public:
    int LoaderStateInit(bool verbose, std::string_view tag) override;
    int FileCabinetRecord(const LoadRecord& record) override;
    int FileFolderRecord(const LoadRecord& record) override;
    int FileDocumentRecord(const LoadRecord& record) override;
    int FilePageRecord(const LoadRecord& record) override;
    int AppendDocumentDescription(const LoadRecord& record) override;
    int FinishDocument() override;
    PendingDocument pending_document() const override { return pending_; }

    std::vector<RecordedCall> calls;
    // A handler ("page", "description" ...) that fails after recording its record.
    std::string fail_on;
    int state_inits = 0;
    bool verbose = false;
    std::string tag;

private:
    void note(const char* handler, const LoadRecord& record);
    PendingDocument pending_;
};

class NoopFiling : public FilingEngine {
public:
    int LoaderStateInit(bool, std::string_view) override { return 0; }
    int FileCabinetRecord(const LoadRecord&) override { return 0; }
    int FileFolderRecord(const LoadRecord&) override { return 0; }
    int FileDocumentRecord(const LoadRecord&) override { return 0; }
    int FilePageRecord(const LoadRecord&) override { return 0; }
    int AppendDocumentDescription(const LoadRecord&) override { return 0; }
    int FinishDocument() override { return 0; }
    PendingDocument pending_document() const override { return {}; }
};

} // namespace loader
