#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A loopback HTTP/1.1 server for tests and benchmarks that stands in for the
// tile mirrors (and, when asked, for an HTTP proxy in front of them).
//
// It binds 127.0.0.1 on a free port, accepts any number of concurrent
// connections (one thread each), keeps them alive between requests, records
// every request, and answers each by the test's script:
//
//     test_support::TileServer server([](const test_support::HttpRequest& request) {
//         if (request.Path.find("/tiles/h0") == 0)
//             return test_support::HttpReply::WithStatus(404, "Not Found");
//         return test_support::HttpReply::Tile(request);
//     });
//     TIdHTTP::SetTestHostRedirect(server.Port()); // every host name -> this server
//
// Scripts are called one at a time (never concurrently), so a script may keep
// plain counters; it must not block: use HttpReply::Delay for a slow answer.
// The server stops, closing every connection, when the object is destroyed.
namespace test_support {

struct HttpRequest {
    std::string Method;
    // The request target as sent: "/tiles/h0.jpeg?g=1", or through a proxy
    // the absolute form "http://h0.example.net/tiles/h0.jpeg?g=1".
    std::string Target;
    // The target without a leading "scheme://authority".
    std::string Path;
    std::string Host;               // the Host header
    std::string ProxyAuthorization; // the Proxy-Authorization header, empty when none
    int Connection = 0;             // 1 for the first connection accepted, 2 for the next, ...
};

struct HttpReply {
    int Status = 200;
    std::string Reason = "OK"; // sent as is; may be empty
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::chrono::milliseconds Delay{0}; // wait before answering
    bool Reset = false;                 // reset the connection (RST) instead of answering
    bool Close = false;                 // close the connection after the reply
    bool Hangup = false;                // close the connection without answering
    // Close the connection after half the body (its whole length announced).
    bool CutOffHalfway = false;
    // Not 0: the body goes out one byte at a time, this long apart.
    std::chrono::milliseconds TrickleInterval{0};
    // A chunked body without end in place of Body, sent as fast as the
    // client reads until it goes away or the server stops.
    bool EndlessChunkedBody = false;

    // 200 with the body "tile " + path: tells tiles apart by their content.
    static HttpReply Tile(const HttpRequest& request);
    static HttpReply WithStatus(int status, std::string reason);
    static HttpReply ConnectionReset();
    // Keeps the connection open and never answers (until the server stops).
    static HttpReply NeverAnswered();
};

using Script = std::function<HttpReply(const HttpRequest&)>;

// A loopback port on which nothing listens while the object lives: bound,
// never listened on, so a connection to it is refused.
class ClosedPort final {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int Port = 0;

private:
    int Socket;
};

class TileServer final {
public:
    explicit TileServer(Script script = &HttpReply::Tile);
    ~TileServer();
    TileServer(const TileServer&) = delete;
    TileServer& operator=(const TileServer&) = delete;

    int Port() const { return ListenPort; }
    void SetScript(Script script);
    // From now on every request must carry "Proxy-Authorization: Basic"
    // with these credentials; others get 407 and are not passed to the script.
    void RequireProxyCredentials(const std::string& user, const std::string& password);
    // Recording is on by default; a benchmark may turn it off.
    void SetRecording(bool on);

    std::vector<HttpRequest> Requests() const;
    size_t RequestCount() const;
    int ConnectionCount() const { return Connections.load(); }

private:
    void AcceptLoop();
    void Serve(int socket, int connection);
    HttpReply Answer(const HttpRequest& request);
    bool WaitUnlessStopping(std::chrono::milliseconds delay);
    bool SendReply(int socket, const HttpReply& reply, bool close);
    bool SendTrickled(int socket, std::string_view body, std::chrono::milliseconds interval);
    bool SendEndlessChunks(int socket);

    int ListenSocket = -1;
    int ListenPort = 0;
    std::atomic<bool> Stopping{false};
    std::atomic<int> Connections{0};

    mutable std::mutex Mutex;
    std::condition_variable StopSignal;
    Script CurrentScript;
    std::string ExpectedProxyAuthorization;
    bool Recording = true;
    std::vector<HttpRequest> Recorded;
    size_t Served = 0;

    std::mutex ThreadsMutex;
    std::vector<std::thread> ConnectionThreads;
    std::thread Acceptor;
};

} // namespace test_support
