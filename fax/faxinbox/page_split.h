// The pages of a received fax file, each written as a TIFF file of its own (page.aaa,
// page.aab ... as the page files of the inbound queue are named), with the page's coded data
// and tags as they stand. The file is trusted in nothing: a page of absurd size, too many
// pages, tiles or a coding that cannot be copied as it stands refuse the file, and no page
// file is made anywhere but in the folder given.
#pragma once

#include <string>

struct PageSplit {
    int pages = 0;
    std::string error; // empty when the file was split
};

// The highest number of pages split (page.aaa .. names allow 17,576).
inline constexpr int largest_page_count = 1000;

// Splits the TIFF file at tiff_path into page files in the folder open at folder_fd (made
// new: an existing name is never written over). On failure the page files made so far stay
// for the caller to remove.
PageSplit split_pages(const std::string& tiff_path, int folder_fd);

// "page.aaa" for index 0, "page.aab" for 1 ... "page.zzz".
std::string page_file_name(int index);
