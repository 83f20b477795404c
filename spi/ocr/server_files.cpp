/*
 * Brings files fetched from the main server under names the library owns. fetch_training_session
 * sends the request and hands the path that comes back to keep_received_file, which copies first
 * and only then decides whether the received file goes.
 */
#include "spi/ocr/server_files.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/temporary_copy.h"
#include "spi/ocr/ocr_engine.h"

#include <filesystem>

ErrorWord keep_received_file(const std::string& received, const std::string& kept)
{
    const ErrorWord copied = KelFileCopy(received, kept);
    // Contents that travelled arrive in a temporary file of this client's temporary folder; a
    // path into the server's own store is left alone.
    const std::optional<std::string> folder = KelTempFolder();
    std::error_code error;
    // Reached after a failed copy too, so the temporary file does not stay behind. If the folders
    // cannot be compared, equivalent gives false and the file is kept.
    if (folder && received != kept
        && std::filesystem::equivalent(std::filesystem::path(received).parent_path(), *folder, error))
        delete_temporary_copy(received);
    return copied;
}

ErrorWord fetch_training_session(const std::string& name, const std::string& kept)
{
    std::string id = name, received, description;
    if (ErrorWord error = api_send(kelocr_server(), SvrCheckTraining, {&id, &received, &description}))
        return error;
    return keep_received_file(received, kept);
}

void delete_kept_file(std::string& path)
{
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    path.clear();
}
