// The sample data root and the servers started over it.
//
//   <root>/sample.ini        host name and the two ports: [Sample] Host, KelsvrPort, DbsvrPort
//   <root>/admin-password    the administrator's password (owner-only)
//   <root>/hosts/<host>/     the main server's host folder (kelsvr.ini, tables, cabinets)
//   <root>/db/               the database server's data root
//   <root>/run/<name>.pid    the pid of each server started in the background
//   <root>/log/<name>.log    each server's and each step's output
//
// Every folder and file is made with owner-only modes.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sample {

struct RootSettings {
    std::string host = "sample";
    std::uint16_t kelsvr_port = 0;
    std::uint16_t dbsvr_port = 0;
};

// The programs of the built tree that the steps run.
struct Programs {
    std::string kelsvr;
    std::string dbsvr;
    std::string dbsisam;
    std::string loader_host;
    std::string rptloader;
    std::string quire_print;
};

struct Root {
    std::string path;

    std::string settings_file() const { return path + "/sample.ini"; }
    std::string password_file() const { return path + "/admin-password"; }
    std::string hosts() const { return path + "/hosts"; }
    std::string database() const { return path + "/db"; }
    std::string pid_file(const std::string& server) const { return path + "/run/" + server + ".pid"; }
    std::string log(const std::string& name) const { return path + "/log/" + name + ".log"; }
    std::string folder(const std::string& name) const { return path + "/" + name; }
};

// A free TCP port on 127.0.0.1 now, or 0.
std::uint16_t free_loopback_port();
// Whether something listens on 127.0.0.1 at the port.
bool port_answers(std::uint16_t port);

// Reads <root>/sample.ini; false when it is missing or incomplete.
bool read_root_settings(const Root& root, RootSettings& settings);
// Writes it; false when it cannot be written.
bool write_root_settings(const Root& root, const RootSettings& settings);

// A new random password of letters and digits.
std::string generate_password();

// A file written with mode 0600 (replacing one of that name); false when it cannot be.
bool write_private(const std::string& path, const std::string& contents);

// The pid of a server of the root that runs now (its pid file names a live process of that
// program), or 0.
pid_t running_server(const Root& root, const std::string& server);

// Starts the program in the background in a session of its own, its output and errors to
// the log, and waits until a line of the log begins with ready_prefix. Returns an empty text
// and the pid, or the reason it did not start (the log's last line), having ended it.
std::string start_server(const Root& root, const std::string& server,
    const std::vector<std::string>& argv, const std::string& ready_prefix, pid_t& pid);

// Ends a server of the root by its pid file (SIGTERM, then SIGKILL when it outstays ten
// seconds) and removes the pid file. True when it was running.
bool stop_server(const Root& root, const std::string& server);

} // namespace sample
