// kelzip: one zip archive, optionally encrypted with a password, of a list of files.
//
//   const char* pages[] = {"/spool/p1.tif", "/spool/p2.tif"};
//   int rc = KelZipList(pages, 2, "/spool", "/out/attachment.zip", password, 0);
#pragma once

// Puts count files into zip_file. Names are stored relative to root_folder (the current
// folder when null or empty), or as base names when junk_folder_names is 1; a name with a
// ".." part is refused. A non-empty password encrypts every entry. Answers
//   0  archive written, or count 0 (nothing done)
//   2  a password was given and the zip library cannot encrypt
//   3  no memory for the call-back table
//   4  the zip library failed to make the archive (nothing is left at zip_file)
// The password is kept only while the call runs and is wiped when it returns.
int KelZipList(const char* const* file_names, int count, const char* root_folder,
    const char* zip_file, const char* password, int junk_folder_names);
