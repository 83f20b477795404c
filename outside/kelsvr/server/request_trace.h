// The server's request trace: every request a connection sent, in the order they were
// carried out, with the request number, the error number answered (0 for success), the
// host and the session's user. No argument is kept, so no password or record text can
// reach it, except the few words a handler notes of a request's own arguments (the flags of
// a scan, whether an update carried its old record, the device a client chose). Tests read
// it to see what a client sent and in what order.
//
//   server.trace().clear();
//   ... the client runs ...
//   EXPECT_EQ(server.trace().count(SvrLogin), 0);
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kelsvr {

struct TracedRequest {
    int request = 0;
    int error = 0;
    std::string host;
    std::string user;
    // What the handler noted of the arguments; empty for most requests.
    std::string detail;
};

class RequestTrace {
public:
    void record(TracedRequest entry);
    std::vector<TracedRequest> entries() const;
    // The request numbers alone, in order.
    std::vector<int> requests() const;
    // How many times the request was sent.
    int count(int request) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<TracedRequest> entries_;
};

} // namespace kelsvr
