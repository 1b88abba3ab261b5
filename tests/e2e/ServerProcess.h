#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A server program started by a test in a process group of its own, its
// output in a file; stopping it (or destroying the object) ends the whole
// group, workers included.
class TServerProcess final {
public:
    TServerProcess() = default;
    ~TServerProcess();
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    // Starts the program and waits until 127.0.0.1:port accepts connections.
    // False, with the reason in Failure(), when the program ended first or did
    // not listen in time; the program is then stopped.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& outputPath, int port);
    // Start on free loopback ports until one start succeeds, since another
    // program may take a probed port before the server binds it: before each
    // start, writeConfig(port) writes the configuration. Returns the port, or
    // 0 with the last reason in Failure().
    int StartOnFreePort(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& outputPath,
                        const std::function<void(int port)>& writeConfig);
    void Stop();
    const std::string& Failure() const { return Reason; }

private:
    bool HasEnded();

    pid_t Pid = -1;
    std::string OutputPath;
    std::string Reason;
};

// A loopback port that nothing listened on a moment ago.
int FreeLoopbackPort();

// The text of a configuration template with every @FIELD@ replaced.
std::string FilledTemplate(const std::string& templatePath,
                           const std::vector<std::pair<std::string, std::string>>& fields);
