/*
 * Plays an HTTP server on the loopback address whose replies come from a test's script, and can
 * misbehave on request: delay, reset, hang up, trickle, cut off or never end. One thread accepts
 * connections and starts a thread for each, where Serve gathers bytes up to a blank line, parses
 * them, gets the reply from Answer and sends it. Mutex guards the script, the recorded requests,
 * the count and the expected credentials. Threads wait in short polls or on StopSignal, so that
 * the destructor can set Stopping and join them all. ClosedPort stands apart and provides a port
 * that refuses connections.
 */
#include "TileServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

// Binds a port but never listens on it, so connecting is refused; holding the socket keeps other
// programs from being given the port meanwhile.
ClosedPort::ClosedPort() : Socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address was zeroed, so bind gets port 0 and the system picks a free one, which
    // getsockname then writes back into the same structure. The order of the three tests matters:
    // each needs the one before to have succeeded.
    if (Socket < 0 || ::bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("no closed loopback port: ") + std::strerror(errno));
    }
    Port = ntohs(address.sin_port);
}

// From here on the port is no longer reserved and may be given to someone else.
ClosedPort::~ClosedPort() {
    ::close(Socket);
}

namespace {

// How often blocked loops look at the stop flag.
constexpr int PollMilliseconds = 10;
constexpr size_t EndlessChunkBytes = 0x4000; // the "4000" of each chunk's head
// A reply that never comes still ends when the server stops.
constexpr std::chrono::hours NeverAnsweredDelay{24};
// Serve drops a connection that has sent more than this without the blank line that ends the
// headers.
constexpr size_t MaxHeaderBytes = 64 * 1024;

// Turns three bytes into 24 bits and these into four characters of six bits each. "a:b" is 0x61
// 0x3A 0x62, in groups of six 24, 19, 41 and 34, which gives "YTpi".
std::string Base64(std::string_view bytes) {
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap to a huge number for fewer than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast comes before the shift: a plain char may be negative and would then set the
        // high bits of the sum.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += Alphabet[v >> 18 & 63];
        out += Alphabet[v >> 12 & 63];
        out += Alphabet[v >> 6 & 63];
        out += Alphabet[v & 63];
    }
    if (i < bytes.size()) {
        // One or two bytes are left over. One gives two characters and "==", so "a" becomes
        // "YQ=="; two give three characters and one "=".
        const bool two = i + 1 < bytes.size();
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
        out += Alphabet[v >> 18 & 63];
        out += Alphabet[v >> 12 & 63];
        out += two ? Alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower takes values of unsigned char only; a negative char would be undefined
        // behaviour.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Returns a view into the caller's text, so it must not outlive that text.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string PathOfTarget(const std::string& target) {
    const size_t scheme = target.find("://");
    if (scheme == std::string::npos) {
        return target;
    }
    const size_t path = target.find('/', scheme + 3);
    return path == std::string::npos ? std::string("/") : target.substr(path);
}

// Parses the request line and the headers this server looks at.
HttpRequest ParseRequest(std::string_view head, int connection, bool& keepAlive) {
    HttpRequest request;
    request.Connection = connection;
    // HTTP/1.1 keeps a connection open unless a header says "close".
    keepAlive = true;
    size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const size_t firstBlank = requestLine.find(' ');
    const size_t secondBlank = requestLine.find(' ', firstBlank + 1);
    request.Method = std::string(requestLine.substr(0, firstBlank));
    request.Target = std::string(requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1));
    request.Path = PathOfTarget(request.Target);
    while (lineEnd != std::string_view::npos) {
        const size_t start = lineEnd + 2;
        // The head comes without its final line break, so the last header finds none: the line
        // then runs to the end of the text and the loop ends after it.
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            // lineEnd has already moved on, so a line without a colon is skipped and cannot hold
            // the loop.
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (EqualsIgnoringCase(name, "Host")) {
            request.Host = std::string(value);
        } else if (EqualsIgnoringCase(name, "Proxy-Authorization")) {
            request.ProxyAuthorization = std::string(value);
        } else if (EqualsIgnoringCase(name, "Connection") ||
                   EqualsIgnoringCase(name, "Proxy-Connection")) {
            keepAlive = !EqualsIgnoringCase(value, "close");
        }
    }
    return request;
}

// The status line and headers; the body framed by its length, or chunked.
std::string FormatHead(const HttpReply& reply, bool close) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + " " + reply.Reason + "\r\n";
    if (reply.EndlessChunkedBody) {
        out += "Transfer-Encoding: chunked\r\n";
    } else {
        out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
    }
    for (const auto& [name, value] : reply.Headers) {
        out += name + ": " + value + "\r\n";
    }
    if (close) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    return out;
}

// False means that the client is gone or the send failed, and the caller gives up the connection.
bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program. A send may take only part of the bytes, hence the loop.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

void ResetAndClose(int socket) {
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of the orderly end.
    const linger abortive{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(socket);
}

} // namespace

// The body names the path, so a test can tell which tile it got: "/1/2.jpg" gives "tile /1/2.jpg".
HttpReply HttpReply::Tile(const HttpRequest& request) {
    HttpReply reply;
    reply.Body = "tile " + request.Path;
    return reply;
}

HttpReply HttpReply::WithStatus(int status, std::string reason) {
    HttpReply reply;
    reply.Status = status;
    reply.Reason = std::move(reason);
    reply.Body = "status " + std::to_string(status);
    return reply;
}

// Serve looks at this flag before it sends anything, so the status and body of such a reply never
// reach the client.
HttpReply HttpReply::ConnectionReset() {
    HttpReply reply;
    reply.Reset = true;
    return reply;
}

HttpReply HttpReply::NeverAnswered() {
    HttpReply reply;
    reply.Delay = NeverAnsweredDelay;
    return reply;
}

TileServer::TileServer(Script script) : CurrentScript(std::move(script)) {
    ListenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenSocket < 0) {
        throw std::runtime_error("test server: socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, so servers in parallel tests do not collide; the chosen
    // number is read back below.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(ListenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(ListenSocket, SOMAXCONN) != 0 ||
        ::getsockname(ListenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(ListenSocket);
        // A constructor that throws gets no destructor call, which is why the socket is closed
        // first.
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    ListenPort = ntohs(address.sin_port);
    // Started last, when the socket already listens: a client may connect as soon as the
    // constructor returns, even before the thread first runs.
    Acceptor = std::thread(&TileServer::AcceptLoop, this);
}

TileServer::~TileServer() {
    {
        // The flag is set under the mutex of the waiting threads. Without it, a thread that had
        // just found the flag unset could go to sleep after the notification and miss it.
        std::lock_guard lock(Mutex);
        Stopping.store(true);
    }
    StopSignal.notify_all();
    // The acceptor must end first: after that nothing adds to ConnectionThreads, so the loop can
    // walk it without ThreadsMutex.
    Acceptor.join();
    for (std::thread& thread : ConnectionThreads) {
        thread.join();
    }
    ::close(ListenSocket);
}

void TileServer::SetScript(Script script) {
    // Waits for a running script to return; requests answered later get the new one.
    std::lock_guard lock(Mutex);
    CurrentScript = std::move(script);
}

void TileServer::RequireProxyCredentials(const std::string& user, const std::string& password) {
    std::lock_guard lock(Mutex);
    // Kept in the form of the header's value, so Answer needs only one comparison of strings.
    ExpectedProxyAuthorization = "Basic " + Base64(user + ":" + password);
}

void TileServer::SetRecording(bool on) {
    std::lock_guard lock(Mutex);
    Recording = on;
}

std::vector<HttpRequest> TileServer::Requests() const {
    std::lock_guard lock(Mutex);
    return Recorded;
}

size_t TileServer::RequestCount() const {
    std::lock_guard lock(Mutex);
    // Counts refused requests too, and goes on while recording is off.
    return Served;
}

void TileServer::AcceptLoop() {
    while (!Stopping.load()) {
        pollfd listening{ListenSocket, POLLIN, 0};
        // A blocking accept would not notice the stop flag; the short time limit brings the loop
        // back to it.
        if (::poll(&listening, 1, PollMilliseconds) <= 0) {
            continue;
        }
        const int socket = ::accept4(ListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        const int connection = ++Connections;
        std::lock_guard lock(ThreadsMutex);
        // A finished connection's thread stays in the list until the destructor joins it.
        ConnectionThreads.emplace_back(&TileServer::Serve, this, socket, connection);
    }
}

HttpReply TileServer::Answer(const HttpRequest& request) {
    std::lock_guard lock(Mutex);
    ++Served;
    if (Recording) {
        Recorded.push_back(request);
    }
    // Checked after counting and recording but before the script, so a test sees the refused
    // request while its script does not.
    if (!ExpectedProxyAuthorization.empty() &&
        request.ProxyAuthorization != ExpectedProxyAuthorization) {
        HttpReply refused = HttpReply::WithStatus(407, "Proxy Authentication Required");
        refused.Headers.emplace_back("Proxy-Authenticate", "Basic realm=\"test\"");
        return refused;
    }
    // The script runs with Mutex held. Scripts thus never overlap, but a slow one holds up the
    // other connections, and a script must not call SetScript, Requests or other methods that lock
    // Mutex.
    return CurrentScript(request);
}

// True when the whole delay has passed, false when the server stops first. The wait gives Mutex up
// meanwhile, so a delayed reply does not block other connections.
bool TileServer::WaitUnlessStopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(Mutex);
    return !StopSignal.wait_for(lock, delay, [this] { return Stopping.load(); });
}

void TileServer::Serve(int socket, int connection) {
    std::string buffer;
    char chunk[16 * 1024];
    while (!Stopping.load()) {
        // The buffer outlives a single request: bytes behind the blank line stay in it and begin
        // the next one, which is found here without another read.
        const size_t headEnd = buffer.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            if (buffer.size() > MaxHeaderBytes) {
                break;
            }
            pollfd readable{socket, POLLIN, 0};
            if (::poll(&readable, 1, PollMilliseconds) <= 0) {
                continue;
            }
            const ssize_t received = ::recv(socket, chunk, sizeof chunk, 0);
            // Zero means that the client closed its side, a negative value that the read failed.
            if (received <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<size_t>(received));
            continue;
        }
        bool keepAlive = true;
        const HttpRequest request =
            ParseRequest(std::string_view(buffer).substr(0, headEnd), connection, keepAlive);
        // Four more bytes for the blank line's "\r\n\r\n"; the request holds copies, so the buffer
        // may change now.
        buffer.erase(0, headEnd + 4);
        const HttpReply reply = Answer(request);
        if (reply.Delay.count() > 0 && !WaitUnlessStopping(reply.Delay)) {
            break;
        }
        if (reply.Reset) {
            ResetAndClose(socket);
            // The socket is closed already. Leaving by break would close its number a second time,
            // when it may belong to another connection.
            return;
        }
        if (reply.Hangup) {
            break;
        }
        const bool close = reply.Close || !keepAlive;
        // The send stands first so that it also happens when the connection is to be closed
        // afterwards.
        if (!SendReply(socket, reply, close) || close) {
            break;
        }
    }
    ::close(socket);
}

// Picks one way of sending, the first that applies: endless, trickled, cut off, then whole. False
// tells Serve to end the connection.
bool TileServer::SendReply(int socket, const HttpReply& reply, bool close) {
    if (reply.EndlessChunkedBody) {
        return SendAll(socket, FormatHead(reply, close)) && SendEndlessChunks(socket);
    }
    if (reply.TrickleInterval.count() > 0) {
        return SendAll(socket, FormatHead(reply, close)) &&
               SendTrickled(socket, reply.Body, reply.TrickleInterval);
    }
    if (reply.CutOffHalfway) {
        // The head still announces the full length. Of the 13 bytes of "tile /1/2.jpg" 6 are sent,
        // so the client waits for 7 more and meets the end of the connection instead.
        SendAll(socket, FormatHead(reply, close) + reply.Body.substr(0, reply.Body.size() / 2));
        return false;
    }
    return SendAll(socket, FormatHead(reply, close) + reply.Body);
}

bool TileServer::SendTrickled(int socket, std::string_view body,
                              std::chrono::milliseconds interval) {
    // The wait comes before each byte, the first included: 13 bytes at 100 ms take 1.3 seconds,
    // with the head sent at once.
    for (const char byte : body) {
        if (!WaitUnlessStopping(interval) || !SendAll(socket, std::string_view(&byte, 1))) {
            return false;
        }
    }
    return true;
}

bool TileServer::SendEndlessChunks(int socket) {
    // A whole chunk is 6 bytes of head, 16384 of data and 2 of line end, 16392 in all.
    const std::string chunk = "4000\r\n" + std::string(EndlessChunkBytes, 'e') + "\r\n";
    size_t offset = 0;
    // Never blocks in a send, so a client that stops reading cannot hold up the server's stop.
    while (!Stopping.load()) {
        pollfd writable{socket, POLLOUT, 0};
        if (::poll(&writable, 1, PollMilliseconds) <= 0) {
            continue;
        }
        const ssize_t sent = ::send(socket, chunk.data() + offset, chunk.size() - offset,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        // The socket can be full again despite the poll, and a signal can interrupt; neither ends
        // the reply.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        // Remembers where in the chunk to go on, since the framing must stay exact: after 10000
        // bytes the next send offers the remaining 6392, and once they are taken the offset is 0
        // again.
        offset = (offset + static_cast<size_t>(sent)) % chunk.size();
    }
    return false;
}

} // namespace test_support
