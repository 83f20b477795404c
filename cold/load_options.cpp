/*
 * Picks the loader's options out of one text by substring search and derives from them where the
 * form definitions lie, with environment variables and then fixed names filling what is left open.
 */
#include "cold/load_options.h"

#include "base/env_overlay.h"

#include <cstdlib>
#include <optional>

namespace loader {

namespace {

// The value behind the key up to the first blank, cut to width; nullopt when the key is not
// in the text.
std::optional<std::string> value_of(std::string_view text, std::string_view key, std::size_t width)
{
    // The first hit counts. In "site=a form=b" the key "site=" leaves "a form=b", which is cut at
    // the blank to "a".
    const std::size_t found = text.find(key);
    if (found == std::string_view::npos)
        return std::nullopt;
    std::string_view value = text.substr(found + key.size());
    // Without a blank, find returns npos and substr keeps the rest of the text.
    value = value.substr(0, value.find(' '));
    return std::string(value.substr(0, width));
}

std::string text_option(std::string_view text, std::string_view key, std::size_t width)
{
    return value_of(text, key, width).value_or(std::string());
}

} // namespace

LoadOptions parse_load_options(std::string_view text)
{
    LoadOptions options;
    // The marker wins over any other "version=" in the text; version then stays empty.
    options.version_null = text.find("version=NULL") != std::string_view::npos;
    if (!options.version_null)
        options.version = text_option(text, "version=", 512);
    options.site = text_option(text, "site=", 128);
    options.form = text_option(text, "form=", 256);
    options.ply = text_option(text, "ply=", 256);
    options.type = text_option(text, "type=", 32);
    // atoi turns a value without leading digits into 0.
    if (const auto verbose = value_of(text, "verbose=", 32))
        options.verbose = std::atoi(verbose->c_str());
    options.level_file = text.find("level=file") != std::string_view::npos;
    options.cabinet = text_option(text, "cabinet=", 256);
    options.tag = text_option(text, "tag=", 256);
    options.progress = text.find("progress") != std::string_view::npos;
    return options;
}

FormLocation form_location(const LoadOptions& options)
{
    if (options.version_null)
        return {};
    FormLocation location;
    std::string version = options.version;
    if (version.empty()) {
        const auto configured = zun_getenv("QX_IDENTIFY_VERSION");
        // A variable that is set but empty counts as not set.
        version = configured && !configured->empty() ? *configured : "current";
    }
    // Site "north" with version "current" gives "sites/north/current".
    location.group = options.site.empty() ? version : "sites/" + options.site + "/" + version;
    const auto form = zun_getenv("QX_IDENTIFY_FORM");
    location.file = form && !form->empty() ? *form : "indexing/main.txt";
    return location;
}

} // namespace loader
