// The loader's module state: one load runs at a time on the host's thread, so everything
// the entry points keep between calls lives in one record, reachable only through these
// functions, with a reset for tests.
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "api/forms/model/kel_form.h"
#include "cold/load_options.h"
#include "cold/load_record.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace loader {

struct LoaderModule {
    // Set once logged in, or when the host said it is logged in already; then set-options
    // changes nothing but the owner override and warm-up does not log in again.
    bool logged_in = false;
    std::optional<std::string> login_host; // none: KELBASE_HOST, remembered at the login
    std::optional<std::string> login_user; // none: the LOADER_USER setting, else "root"
    std::optional<std::string> login_password; // none: the LOADER_PASSWORD_FILE setting
    std::string owner_override; // at most 255 characters

    KelFormPtr form;
    std::optional<std::string> extra;
    LoadOptions options;

    std::uint32_t folders_created = 0;
    std::uint32_t documents_created = 0;
    std::uint32_t pages_stored = 0;

    cab_t open_cabinet;
    // Set before every folder record; never cleared.
    bool folder_seen = false;
    // Whether page files are copied before they are stored: tested at the first page.
    std::optional<bool> copy_page_files;

    // Plies still to run over the current document, and the ply to give back afterwards.
    std::optional<std::deque<Ply*>> ply_queue;
    Ply* saved_ply = nullptr;
    // The ply "ply=" fixes for every page.
    Ply* fixed_ply = nullptr;

    std::optional<std::string> counts_log_path; // looked up at the first cool-down
    bool trap_installed = false;

    std::unique_ptr<FilingEngine> filing;
};

LoaderModule& loader_module();
// Back to the state of a freshly loaded library.
void loader_module_reset();

// The engine the load loop files through: the main server's, unless another was set.
FilingEngine& filing_engine();
void set_filing_engine(std::unique_ptr<FilingEngine> engine);

// Log texts of an error word: "%s %s" (message and recorded text; with DEBUG set the
// recorded line and source file follow as " line=%d file=%s"), and the detail form
// "%s %s %d %s".
std::string LoaderErrorText(ErrorWord error);
std::string LoaderErrorDetail(ErrorWord error);

} // namespace loader
