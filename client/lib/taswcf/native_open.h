// Opening a document's original file: the original of the first selected page of a page
// list is extracted into the private temporary folder, the user picks where the copy goes
// (DIALOG_NATIVELOC, the folder remembered for the run and, when asked, in the settings as
// NATIVE_LOC), and the copy is opened with the program the desktop associates with it.
//
//   TasOpenNativeFile(page_list);
#pragma once

#include <cstdint>
#include <string>

void TasOpenNativeFile(std::int16_t list);

// True when opening the file could run code instead of showing a document: a program (an
// execute permission, an ELF or MZ header), a script with an interpreter line, or a
// desktop entry. Such a file is shown in its folder, never opened.
bool native_file_runs_code(const std::string& path);

// Forgets the location chosen during this run.
void native_open_reset();
