/*
 * Runs a server program for a test as a child process and waits until it answers on a loopback
 * port. Start spawns the child as leader of its own process group and polls it until it accepts a
 * connection, ends or runs out of time; StartOnFreePort repeats this with a new port and a new
 * configuration. Pid is the state they share: -1 means that no child is held, and HasEnded and
 * Stop set it back once the child is reaped.
 */
#include "ServerProcess.h"

#include "FileIO.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto StartTimeout = std::chrono::seconds(10);
constexpr auto StopTimeout = std::chrono::seconds(5);
constexpr auto PollInterval = std::chrono::milliseconds(10);
constexpr int PortAttempts = 5;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool AcceptsConnections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = LoopbackAddress(port);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string OutputOf(const std::string& path) {
    std::string output;
    TryReadWholeFile(path, output);
    return output;
}

} // namespace

TServerProcess::~TServerProcess() {
    Stop();
}

bool TServerProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& outputPath, int port) {
    // A child still held from an earlier start has to go first, or its Pid would be overwritten
    // and its group would run on.
    Stop();
    OutputPath = outputPath;
    std::vector<char*> argv;
    // argv borrows the characters of program and arguments, which outlive the spawn call; the list
    // has to end in a null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added, so standard error joins the file that standard output
    // was just opened on.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 gives the child a new group whose id is its own pid; this is what lets kill(-Pid)
    // reach its workers.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = posix_spawn(&Pid, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) {
        Pid = -1;
        Reason = program + " could not be started: " + std::strerror(error);
        return false;
    }

    const auto deadline = Clock::now() + StartTimeout;
    while (Clock::now() < deadline) {
        if (HasEnded()) {
            Reason = program + " ended at its start:\n" + OutputOf(OutputPath);
            return false;
        }
        // Another program may be answering on the port while this child failed to bind it, so a
        // connection counts only if the child still runs.
        if (AcceptsConnections(port) && !HasEnded())
            return true;
        std::this_thread::sleep_for(PollInterval);
    }
    Stop();
    Reason = program + " did not listen on 127.0.0.1:" + std::to_string(port) + " in time:\n" +
             OutputOf(OutputPath);
    return false;
}

int TServerProcess::StartOnFreePort(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& outputPath,
                                    const std::function<void(int port)>& writeConfig) {
    for (int attempt = 0; attempt < PortAttempts; ++attempt) {
        const int port = FreeLoopbackPort();
        if (port == 0) {
            Reason = "no free loopback port";
            continue;
        }
        writeConfig(port);
        if (Start(program, arguments, outputPath, port))
            return port;
    }
    return 0;
}

bool TServerProcess::HasEnded() {
    if (Pid < 0)
        return true;
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) != Pid)
        return false;
    // The group may outlive its leader (nginx's workers); end what is left.
    kill(-Pid, SIGKILL);
    // Once reaped, the pid may be given to another process; -1 keeps later calls from signalling
    // it.
    Pid = -1;
    return true;
}

void TServerProcess::Stop() {
    if (Pid < 0)
        return;
    kill(-Pid, SIGTERM);
    const auto deadline = Clock::now() + StopTimeout;
    // HasEnded reaps the child and sets Pid to -1, so the SIGKILL below is left for a child that
    // outlasted the wait.
    while (!HasEnded() && Clock::now() < deadline)
        std::this_thread::sleep_for(PollInterval);
    if (Pid >= 0) {
        kill(-Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
}

// Binds port 0 and reads back the kernel's choice; closing the socket frees the port for the
// server. A result of 0 means that a step failed.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string FilledTemplate(const std::string& templatePath,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string text = ReadWholeFile(templatePath);
    for (const auto& [name, value] : fields) {
        const std::string field = "@" + name + "@";
        // The search goes on behind the inserted value, so a value that holds its own field is not
        // expanded again: with A set to "x@A@", the text "@A@" becomes "x@A@" and the loop ends. A
        // field of a later pair inside the value is still replaced.
        for (size_t at = text.find(field); at != std::string::npos;
             at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    }
    return text;
}
