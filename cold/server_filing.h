// The loader's filing engine: the records of the load loop become cabinets, folders,
// documents, folder links, page records with their stored files, and descriptions on the
// main server, all through api_send. One LoaderState lives per load call; the open cabinet
// and the counters live in the loader's module state.
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "cold/load_record.h"

#include <optional>
#include <string>
#include <vector>

struct KelForm;
struct CFD;

namespace loader {

struct LoaderState {
    std::string cabinet_name;
    std::string cabinet_description;
    // A fixed data directory for a created cabinet; empty: the server's CABINET_PATH.
    std::string cabinet_path;
    bool verbose = false;
    std::optional<std::string> tag;
    std::vector<fol_t> folders; // level 1 first, at most 4
    doc_t document; // its id is empty when none is pending
    std::optional<std::string> description;
    std::optional<std::string> duplicate;
    bool append = false;
    bool create = false;
    bool exist = false;
    bool no_pages = false;
    bool duplex = false;
    int description_mode = 0;
    bool found = false;
    std::string status = "NOTHING";
    image_t page;
    std::string page_description;
    std::string page_file;
    int last_form_page = 0;
    bool record_done = false;
    std::string current_directory;
};

class ServerFiling : public FilingEngine {
public:
    int LoaderStateInit(bool verbose, std::string_view tag) override;
    int FileCabinetRecord(const LoadRecord& record) override;
    int FileFolderRecord(const LoadRecord& record) override;
    int FileDocumentRecord(const LoadRecord& record) override;
    int FilePageRecord(const LoadRecord& record) override;
    int AppendDocumentDescription(const LoadRecord& record) override;
    int FinishDocument() override;
    PendingDocument pending_document() const override;
    void CoolDown() override;

    LoaderState& state() { return s_; }

private:
    int OpenCabinetForRecord();
    int RenderFormPages(const std::string& directory, const std::string& file, long start);
    bool document_exists(const std::string& id, int number, doc_t* found);
    int link_to_folder(const fol_t& folder);
    void clear_document();

    LoaderState s_;
    std::string copy_file_; // the "il" copy, made once
};

// Cleans an identifier in place: trailing white space removed, every character but a
// letter, digit, '-', '_' or '~' turned into '-' (logged with the label when anything
// changed). 1 (logged) when it is longer than 14 characters, else 0.
int CleanIdentifier(std::string& id, const char* label);

// Owner and security code checks of a document: the owner as it is stored ("root" for one
// the server does not know) and whether the code is known (logged when it is not).
std::string CheckUser(const std::string& user);
bool CheckSecurityCode(const std::string& code);

// Stores the page file of the page record: a multi-page TIFF ('T') split into one stored
// page per directory, any other TIFF or JPEG file as it is. 0, or the error.
ErrorWord StoreTiffPages(image_t& page, const std::string& file, int& page_number, int step);

// The render back end of an 'M' page: the state is the form's user data.
int rptloader_page_cb(KelForm* form, const CFD* command);

// Whether the current directory lies on a file system the loader may read a page file on
// as it goes (not removable media, not a network share), from /proc/self/mountinfo.
bool current_directory_is_fixed();

} // namespace loader
