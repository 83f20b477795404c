/*
 * Runs helper Python programs for mail tests and turns their output into C++ values. SmtpSink
 * starts a server process that lives as long as the object, learns its port from the first line it
 * prints, and lists the .eml files in its folder. read_message runs a second program once for one
 * such file and unpacks the JSON it prints. Both start their process through start, which leaves
 * the caller to close the pipe ends and wait for the child.
 */
#include "platform/mapi/testing/smtp_sink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace mapi_testing {

namespace {

// Starts a program with a pipe to its standard input (when wanted) and one from its
// standard output; its errors go to error_file.
pid_t start(
    const std::vector<std::string>& argv, int* input, int& output, const std::string& error_file)
{
    // O_CLOEXEC keeps the pipe's original descriptors out of the child; the copies made by dup2 on
    // 0 and 1 stay open. If the child held the write end of its own input, it would not see end of
    // file when the parent closes its end.
    int in_pipe[2] = {-1, -1};
    int out_pipe[2];
    if ((input && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // Errors are appended, so the log keeps the output of earlier runs with the same file.
    posix_spawn_file_actions_addopen(
        &actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null. The pointers refer to the strings
    // in argv, which outlive the call.
    args.push_back(nullptr);
    pid_t pid = -1;
    // The first argument must be a path: posix_spawn, unlike posix_spawnp, does not search PATH.
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    // The parent gives up the ends that belong to the child. With the output's write end still
    // open here, read_all would wait for an end of file that could not come.
    if (input) {
        ::close(in_pipe[0]);
        *input = in_pipe[1];
    }
    output = out_pipe[0];
    if (started != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated; end of file or any other error returns what
        // has been gathered so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// A missing or non-string value becomes an empty string, so a field the reader leaves out does not
// raise an error.
std::string text_of(const QJsonValue& value)
{
    return value.isString() ? value.toString().toStdString() : std::string();
}

} // namespace

SmtpSink::SmtpSink(std::string folder, std::string user, std::string password_file)
    : folder_(std::move(folder))
{
    std::filesystem::create_directories(folder_);
    std::vector<std::string> argv {KELORA_SYSTEM_PYTHON, MAPI_TESTING_DIR "/smtp_sink.py", folder_};
    // User and password file go together as two further arguments, and are left out when there is
    // no user.
    if (!user.empty()) {
        argv.push_back(user);
        argv.push_back(password_file);
    }
    int output = -1;
    pid_ = start(argv, &input_, output, folder_ + "/sink.log");
    // Waits for the first output line, which must be the port: "2525" gives 2525. If the process
    // ends before printing, read returns 0, the line stays empty and atoi yields 0, which the
    // check below takes as a failed start.
    std::string line;
    char c = 0;
    while (::read(output, &c, 1) == 1 && c != '\n')
        line += c;
    ::close(output);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        ::close(input_);
        // The destructor does not run when a constructor throws, so the child has to be collected
        // here.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        throw std::runtime_error("the SMTP sink did not start: see " + folder_ + "/sink.log");
    }
}

SmtpSink::~SmtpSink()
{
    // The input must be closed before the wait. The end of file it causes is the only sign to stop
    // that the child gets from here, and waitpid has no time limit.
    if (input_ >= 0)
        ::close(input_);
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::vector<std::string> SmtpSink::messages() const
{
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        if (entry.path().extension() == ".eml")
            paths.push_back(entry.path().string());
    // Directory order is unspecified, so the paths are sorted to give a stable result. The order
    // is by text: "10.eml" comes before "2.eml".
    std::sort(paths.begin(), paths.end());
    return paths;
}

StoredMessage read_message(const std::string& eml_path)
{
    int output = -1;
    const std::string errors
        = std::filesystem::path(eml_path).parent_path().string() + "/reader.log";
    const pid_t pid = start({KELORA_SYSTEM_PYTHON, MAPI_TESTING_DIR "/read_message.py", eml_path},
        nullptr, output, errors);
    // The output is read to its end before waitpid. Waiting first could hang, with the child
    // blocked on a full pipe and the parent blocked on the child.
    const std::string json = read_all(output);
    ::close(output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    // The exit status is not looked at; success means that a JSON object came out. Empty or broken
    // output gives a null document and ends here, with the reader's own errors in reader.log.
    if (!doc.isObject())
        throw std::runtime_error("the message reader failed on " + eml_path + ": see " + errors);
    const QJsonObject root = doc.object();
    StoredMessage message;
    const QJsonObject headers = root["headers"].toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        message.headers[it.key().toStdString()] = text_of(it.value());
    // Kept apart from the map above, which holds one value per name in sorted order; the array can
    // show repeated headers and their sequence.
    for (const QJsonValue& name : root["header_names"].toArray())
        message.header_names.push_back(text_of(name));
    message.mail_from = text_of(root["mail_from"]);
    for (const QJsonValue& recipient : root["recipients"].toArray())
        message.recipients.push_back(text_of(recipient));
    for (const QJsonValue& value : root["parts"].toArray()) {
        const QJsonObject part = value.toObject();
        // JSON numbers are read as doubles, which hold whole sizes exactly up to 2^53.
        message.parts.push_back({text_of(part["name"]), text_of(part["type"]),
            static_cast<long long>(part["size"].toDouble()), text_of(part["sha256"]),
            text_of(part["body"])});
    }
    return message;
}

std::string file_sha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // Two hex digits per byte and a terminator: 32 bytes need 65 characters. sodium_bin2hex writes
    // lower-case digits and the final null, so the array converts straight to a string.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

} // namespace mapi_testing
