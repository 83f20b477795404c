/*
 * Records the load loop's calls in the order they come and keeps just enough state for
 * pending_document to answer. The record handlers note their record first and ask outcome last, so
 * a call that is told to fail is still in the list. FinishDocument is recorded too but returns 0
 * whatever fail_on says.
 */
#include "cold/recording_filing.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace loader {

int RecordingFiling::LoaderStateInit(bool verbose_flag, std::string_view tag_text)
{
    ++state_inits;
    verbose = verbose_flag;
    tag = tag_text;
    // Only the pending state starts anew; calls is kept, so one engine can record several loads.
    pending_ = {};
    return 0;
}

void RecordingFiling::note(const char* handler, const LoadRecord& record)
{
    calls.push_back({handler, record, {}});
}

namespace {

int outcome(const RecordingFiling& filing)
{
    // Reads the last entry, so note must have run before.
    return filing.fail_on == filing.calls.back().handler ? 1 : 0;
}

} // namespace

int RecordingFiling::FileCabinetRecord(const LoadRecord& record)
{
    note("cabinet", record);
    pending_ = {};
    return outcome(*this);
}

int RecordingFiling::FileFolderRecord(const LoadRecord& record)
{
    note("folder", record);
    // A folder after a document starts a new chain; folders in a row go one level deeper.
    if (!pending_.id.empty())
        pending_ = {};
    pending_.folders.emplace_back(record.field(1), std::atoi(record.field(2).c_str()));
    return outcome(*this);
}

int RecordingFiling::FileDocumentRecord(const LoadRecord& record)
{
    note("document", record);
    pending_.id = record.field(1);
    pending_.number = std::atoi(record.field(2).c_str());
    pending_.no_pages = record.field(9).find("no_pages") != std::string::npos;
    return outcome(*this);
}

int RecordingFiling::FilePageRecord(const LoadRecord& record)
{
    note("page", record);
    // Read during the call, so later changes to the file do not reach the record. A file that
    // cannot be opened leaves page_file empty.
    std::ifstream file(record.field(4), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    calls.back().page_file = bytes.str();
    return outcome(*this);
}

int RecordingFiling::AppendDocumentDescription(const LoadRecord& record)
{
    note("description", record);
    return outcome(*this);
}

int RecordingFiling::FinishDocument()
{
    calls.push_back({"finish", {}, {}});
    pending_.id.clear();
    pending_.folders.clear();
    return 0;
}

} // namespace loader
