// Folder trees: listing a folder by a file-name pattern with a callback, deleting and copying
// whole trees, and giving a file the letter case a caller expects. A link to a folder is
// never followed: a walk stays inside the tree it was given.
//
//   TreeVisitor visit = [&](std::string_view folder, std::string_view pattern,
//                           std::string_view name, bool is_directory) {
//       const std::string path = join_path(folder, name);
//       return is_directory ? traverse_tree(path, pattern, visit) : handle(path);
//   };
//   traverse_tree(root, "*.frm", visit);
#pragma once

#include <functional>
#include <string_view>

// Called for each entry of a listing with the walker's own folder and pattern (so that it can
// walk a sub-folder with the same visitor), the entry's name and whether it is a folder (a
// link to a folder is not listed at all). A non-zero result stops the walk.
using TreeVisitor = std::function<int(
    std::string_view folder, std::string_view pattern, std::string_view name, bool is_directory)>;

// True when the name matches the file-name pattern: '*' any run of characters, '?' any one,
// letters compared ignoring ASCII case, and "*.*" matches every name.
bool matches_file_pattern(std::string_view name, std::string_view pattern);

// Lists the entries of folder whose names match pattern (empty: "*"), in byte order of their
// names, but "." and "..", and calls the visitor for each. Returns the first non-zero result
// of the visitor, else 0 (also when nothing matches or the folder cannot be read).
int traverse_tree(std::string_view folder, std::string_view pattern, const TreeVisitor& visitor);

// Deletes a file, or a folder with everything in it. Entries whose names begin with '.' are
// left in place, so a folder holding one is not removed. A link is removed itself, never what
// it points to. 1 ok (also when nothing exists), 0 failure.
int recursive_unlink(std::string_view path);

// Copies the files of the source tree to the same places below the target folder (empty
// folders are not made). 0 ok; 1 when both name the same folder (by name ignoring case, or
// the same folder on disk), the target lies inside the source, or a copy failed (the first
// failure stops the copy).
int copy_dir(std::string_view source, std::string_view target);

// Renames every entry of folder whose path equals wanted ignoring the case of ASCII letters
// but differs in case to wanted. Never renames over an existing file. 1 when a rename failed
// (the walk stops there), else 0.
int fix_filename_case(std::string_view wanted, std::string_view folder);
