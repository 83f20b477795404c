// Carrying settings forward to a new version: on first run a settings file is copied from
// the profile folder of an earlier version (or from the system location) into this version's
// folders, never over a file that is already there.
//
// The versioned folders are the sub-folders of "<config folder>/ZUN/KELORA" named
// "<major>.<minor>.<build>" (base/profile_folders.h). A folder listing is taken in name
// order.
//
//   KelInitializeProfile("TRELM.INI");   // at setup, after the common folder is made
#pragma once

#include <optional>
#include <string>

// Copies the earlier version's file (the common copy, else the file at the system
// location) to the common profile folder, which must exist; when there is an earlier user
// copy too, makes the user profile folder and copies it there, then deletes KELTMP,
// LOGFILE and ROZIRERU from the [Environment] section of the user's file. A name with a
// path stands for its file-name part. 1 when an earlier file was found, else 0.
int KelInitializeProfile(const char* file);

// The earlier version's copy of the file in the common (common non-zero) or the user's
// folders: the first version folder in name order that is lower than the given version
// decides; its copy of the file, or nullopt when it has none.
std::optional<std::string> KelFindPreviousProfile(
    const char* file, int major, int minor, int build, int common);

// The common copy of the file in the newest version folder not above the given version,
// counting down build, minor (each from 999 below the given one) and major to 0; nullopt
// when there is none.
std::optional<std::string> KelFindPreviousProfile2(
    const char* file, int major, int minor, int build);

// 1 when the version's folder (common or user) holds the file, else 0 (also for a null or
// empty name).
int KelCheckProfileExists(const char* file, int major, int minor, int build, int common);
