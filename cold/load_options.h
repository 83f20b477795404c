// The loader's option text, as a host hands it to warm-up: each key is looked for as a
// substring anywhere in the text, in any order; a value runs from behind its key to the
// first blank and is cut to its key's width.
//
//   LoadOptions options = parse_load_options("version=2024 verbose=1 progress");
#pragma once

#include <string>
#include <string_view>

namespace loader {

struct LoadOptions {
    bool version_null = false; // "version=NULL": no form group and no form file
    std::string version; // "version=", at most 512 characters
    std::string site; // "site=", 128
    std::string form; // "form=", 256: a fixed form type
    std::string ply; // "ply=", 256: a fixed ply of that form type
    std::string type; // "type=", 32: its first letter is the page type of the data
    int verbose = 0; // "verbose=", decimal
    bool level_file = false; // "level=file"
    std::string cabinet; // "cabinet=", 256
    std::string tag; // "tag=", 256
    bool progress = false; // "progress"
};

LoadOptions parse_load_options(std::string_view text);

// Where the form definitions are read from: the form group (version folder) and the form
// file. An empty version means QX_IDENTIFY_VERSION when set and non-empty, else "current";
// a site puts the version under "sites/<site>/"; "version=NULL" leaves both empty.
struct FormLocation {
    std::string group;
    std::string file;
};
FormLocation form_location(const LoadOptions& options);

} // namespace loader
