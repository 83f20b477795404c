// The loopback line: it "dials" a number and answers, or finds it busy or never answered
// (the numbers fax.ini lists under [Line] Busy and NoAnswer), and hands what an answered
// call carried to the receiving side of this fax folder. A received fax lands in the spool
// line/incoming/<n>/ as the Class F file "fax.tif" and the call file "call", made in a
// staging folder and renamed into the spool, so that the receiving side only ever sees it
// whole.
//
//   fax::Delivery delivery(folder);
//   write_class_f(pages, delivery.fax_path(), error);
//   std::optional<int> number = delivery.commit({settings.tsid, pages.size(), std::time(nullptr)});
#pragma once

#include "platform/fax/fax_folder.h"
#include "platform/fax/fax_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fax {

enum class CallOutcome { answered, busy, no_answer };

// An empty number is never answered.
CallOutcome dial(const FaxSettings& settings, std::string_view number);

// What the call file says about a received fax.
struct CallFile {
    std::optional<std::string> tsid; // the sending station's id; none when not given
    int pages = 0;
    std::int64_t time = 0; // when the fax was received, seconds since 1970
    bool operator==(const CallFile&) const = default;
};

// "tsid=<id>" (left out without one), "pages=<n>", "time=<seconds>", one per line. A TSID
// loses its CR and LF characters.
std::string format_call_file(const CallFile& call);
// nullopt unless pages (1 or more) and time are given as decimal numbers; unknown lines are
// skipped.
std::optional<CallFile> parse_call_file(std::string_view text);

inline constexpr const char* spool_fax_name = "fax.tif";
inline constexpr const char* spool_call_name = "call";

class Delivery {
public:
    explicit Delivery(const FaxFolder& folder);
    ~Delivery(); // a staging folder that was not committed goes
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // False when no staging folder could be made (errno set).
    bool ready() const { return !staging_.empty(); }
    // Where the Class F file is to be written.
    std::string fax_path() const { return staging_ + "/" + spool_fax_name; }
    // Writes the call file and moves the fax into the spool under the next free number:
    // that number, or nullopt (errno set).
    std::optional<int> commit(const CallFile& call);

private:
    std::string incoming_;
    std::string staging_;
};

} // namespace fax
