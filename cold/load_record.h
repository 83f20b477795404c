// The loader's unit of filing and the interface of the filing engine that takes it. The
// load loop hands the engine one LoadRecord per cabinet, folder level, document, page and
// document description; the engine files them on the main server. Tests and benchmarks put
// an engine of their own in its place.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loader {

enum class LoadRecordKind { cabinet, folder, document, page, document_description };

// Fields 1 to 10; absent fields are empty.
struct LoadRecord {
    LoadRecordKind kind = LoadRecordKind::cabinet;
    std::array<std::string, 10> fields;

    const std::string& field(int number) const { return fields[static_cast<std::size_t>(number - 1)]; }
    std::string& field(int number) { return fields[static_cast<std::size_t>(number - 1)]; }
};

// What the verbose lines of the load loop tell about the document being filed.
struct PendingDocument {
    std::string id; // empty when no document is pending
    int number = 0;
    bool no_pages = false;
    // The folder chain, level 1 first: id and number.
    std::vector<std::pair<std::string, int>> folders;
};

// The handlers under their own names. Each returns 0 to go on or 1 to end the load (after
// logging why).
class FilingEngine {
public:
    virtual ~FilingEngine() = default;

    // Starts one load call: the verbose flag and the tag appended to new descriptions.
    virtual int LoaderStateInit(bool verbose, std::string_view tag) = 0;
    virtual int FileCabinetRecord(const LoadRecord& record) = 0;
    virtual int FileFolderRecord(const LoadRecord& record) = 0;
    virtual int FileDocumentRecord(const LoadRecord& record) = 0;
    virtual int FilePageRecord(const LoadRecord& record) = 0;
    virtual int AppendDocumentDescription(const LoadRecord& record) = 0;
    virtual int FinishDocument() = 0;

    virtual PendingDocument pending_document() const = 0;

    // At cool-down: removes what the engine kept between loads (temporary copies).
    virtual void CoolDown() {}
};

} // namespace loader
