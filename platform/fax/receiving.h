// The fax service's receiving side: it takes the faxes the line delivered to the spool
// (line/incoming/<n>/) and hands each, under a job id of the service, to the routing
// extensions registered in fax.ini [Routing] ("<library>=<method>"), calling their methods
// on a pool of threads, several faxes at once. A fax every method has taken (TRUE) moves to
// received/<job id>/; one a method does not take (FALSE) is offered again after a wait that
// doubles up to a limit, up to a number of attempts, and then moves to line/failed/ with a
// log line. A fax is never dropped. Extensions are loaded by bare library name from the
// installation's library folder, never by a path from the settings.
//
//   [Routing]   faxinbox=FaxRouteMethod1
//   [Receive]   Threads=2  RetryWait=2000  RetryWaitLimit=60000  Attempts=6   (milliseconds)
//
//   fax::ReceivingSide side(folder);
//   if (side.load() > 0) side.run();
#pragma once

#include "platform/fax/fax_folder.h"

#include <memory>
#include <string>
#include <vector>

namespace fax {

struct ReceiveSettings {
    int threads = 2;
    int first_wait_ms = 2000;
    int longest_wait_ms = 60000;
    int attempts = 6;
};
ReceiveSettings read_receive_settings(const FaxFolder& folder);

struct RoutingEntry {
    std::string library; // a bare name: letters, digits, '_' and '-'
    std::string method; // a C name
    bool operator==(const RoutingEntry&) const = default;
};
// The [Routing] entries of fax.ini that name a library and a method as they must; the
// others are logged and left out.
std::vector<RoutingEntry> routing_entries(const FaxFolder& folder);

class ReceivingSide {
public:
    // library_folder: where the extensions' libraries lie (<name>.so); empty: the
    // installation's library folder, else the loader's own search.
    explicit ReceivingSide(const FaxFolder& folder, std::string library_folder = {});
    ~ReceivingSide();
    ReceivingSide(const ReceivingSide&) = delete;
    ReceivingSide& operator=(const ReceivingSide&) = delete;

    // Loads the registered extensions and calls each one's FaxRouteInitialize once: how many
    // methods can be called.
    int load();
    // Routes the spool's faxes until the spool is empty and nothing is in progress, holding
    // the fax folder's "faxreceive" mutex (and saying this process is ready once it does);
    // false when another receiving side holds it.
    bool run();
    // Whether the spool holds faxes.
    bool spool_holds_faxes() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The line's part: starts $FAX/bin/faxreceive (until it is ready) when a routing extension
// is registered and no receiving side runs.
void start_receiving_side(const FaxFolder& folder);

} // namespace fax
