// The two files of a store (its data file and the lock file beside it), opened without
// following a link out of the store's root folder, and handed to LMDB, which opens files
// by name, through links of a private folder to the open descriptors: so no name that
// another process may change is resolved twice.
//
//   isam::StoreFiles files;
//   if (int rc = files.open("/data/parts.dat", "/data", true); rc != 0) return rc;
//   mdb_env_open(env, files.name_for_lmdb().c_str(), MDB_NOSUBDIR, 0600);
//   files.forget_name();                 // the descriptors stay open with the store
#pragma once

#include <string>

namespace isam {

class StoreFiles {
public:
    StoreFiles() = default;
    ~StoreFiles();
    StoreFiles(const StoreFiles&) = delete;
    StoreFiles& operator=(const StoreFiles&) = delete;

    // Opens (or, with create, creates owner-only; an existing name fails) the data file at
    // path; open_lock then opens (or creates) its lock file. With a root, path must lie below it and every folder on the
    // way is resolved beneath the root's own descriptor, never through a link that leads
    // out of it; the files themselves are never links. Returns 0, or a code of codes.h:
    // file_exists, file_not_found, cannot_create, io_error.
    int open(const std::string& path, const std::string& root, bool create);
    // Separate, so that a caller can first make sure that no store of its own has the file
    // open: closing a second descriptor of the lock file would drop that store's locks.
    int open_lock();
    int data_descriptor() const { return data_; }
    // A name that LMDB resolves to exactly the open files (the lock file, when one was
    // opened, being the name with "-lock"), valid until forget_name.
    const std::string& name_for_lmdb();
    void forget_name();

    // Closes the descriptors kept for LMDB's opening (once LMDB holds the file itself and no
    // lock file is used).
    void close_descriptors();

    // Deletes a store's data and lock files, reached as open does.
    static int remove(const std::string& path, const std::string& root);

private:
    int folder_ = -1;
    int data_ = -1;
    int lock_ = -1;
    std::string base_;
    std::string link_folder_;
    std::string link_name_;
    bool created_ = false;
};

} // namespace isam
