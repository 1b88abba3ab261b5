#pragma once

#include "Classes.h"
#include "Exception.h"
#include "SysUtils.h"

#include <functional>
#include <memory>

// Prepares the HTTP layer (libcurl's global state). Call once in the GUI
// thread before any HTTP client or thread exists: the program's entry and
// every test main do. Further calls do nothing.
void InitHttpLayer();

// A request address holding a blank or a control byte is never sent.
bool HoldsBlankOrControl(const AnsiString& text);

// The proxy values of a client's requests; no proxy while ProxyServer is empty.
struct TIdHTTPRequest {
    AnsiString ProxyServer;
    int ProxyPort = 0;
    AnsiString ProxyUsername;
    AnsiString ProxyPassword;
};

// What ended a request, as far as the HTTP layer knows it.
enum class THttpFailureKind {
    SocketError,  // Code: the Winsock number
    StatusReply,  // Code: the reply's status
    ProxyRefused, // Code: the status; the proxy refused its credentials
    Unsent,       // the request was refused before anything was sent
    TimedOut,     // the request's own bound ran out (connect time, speed floor, total)
    Cancelled,    // ended by the client's Cancelled
    ClosedEarly,  // the peer closed the connection before the whole reply
    ReplyTooLarge,
    Other,
};

// The failure of a request: the message the user sees, with its kind.
class EHttpError : public Exception {
public:
    EHttpError(THttpFailureKind kind, int code, std::string message)
        : Exception(std::move(message)), Kind(kind), Code(code) {}

    THttpFailureKind Kind;
    // The Winsock number (10060 for a bound that ran out) or the status; 0
    // for a kind that has neither.
    int Code;
};

// A synchronous HTTP/1.1 client. One object belongs to one thread at a time
// and keeps one connection cache, reused (kept alive) from request to request.
//
// Get() writes the reply body into the stream and raises EHttpError:
// - "<code> <reason phrase>" for a status other than 2xx (redirects are not
//   followed), e.g. "404 Not Found"; also when the failure reply's body is
//   cut off or broken after its status line. The reason phrase is the
//   server's, at most MaxReasonPhraseBytes long, control bytes made "?";
// - "Socket Error # N\r\n<text>" for a socket failure, N the Winsock number
//   (10054 reset, 10061 refused, 10060 timed out, 11001 host not found, ...);
// - a message of its own for a URL holding a blank or control character
//   (nothing is sent), a success body above MaxReplyBytes, a proxy port
//   outside 1 to MaxPort, a request ended by Cancelled, or another failure.
// A 407, and a 401 to a request that carried proxy credentials, are the
// proxy's refusal: some proxies answer wrong credentials with 401.
// Every request ends, and a slow but live reply is not cut short: a
// connection waits at most 30 s to be made; the request fails as timed out
// when one span of SpeedFloorSeconds (counted from its start, span after
// span) brings less than SpeedFloorBytesPerSecond on average, and when it
// has taken TotalTimeoutSeconds in all.
class TIdHTTP final {
public:
    static constexpr size_t MaxReplyBytes = 64u * 1024 * 1024;
    // A failure reply's body is read (to keep the connection) only up to this.
    static constexpr size_t MaxFailureBodyBytes = 64u * 1024;
    static constexpr size_t MaxReasonPhraseBytes = 256;
    static constexpr int DefaultTotalTimeoutSeconds = 60;
    static constexpr int SpeedFloorBytesPerSecond = 100;
    static constexpr int SpeedFloorSeconds = 30;
    static constexpr int MaxPort = 65535;

    TIdHTTP();
    ~TIdHTTP();
    TIdHTTP(const TIdHTTP&) = delete;
    TIdHTTP& operator=(const TIdHTTP&) = delete;

    void Get(const AnsiString& url, TMemoryStream& stream);

    TIdHTTPRequest Request;
    // Bound on a whole request in seconds; a value below 1 takes the default.
    int TotalTimeoutSeconds = DefaultTotalTimeoutSeconds;
    // Asked about once a second, or more often, while a request runs; the
    // request ends as soon as it answers true. Called in the thread of Get().
    std::function<bool()> Cancelled;

    // Raises EHttpError (Unsent) unless the port lies in 1 to MaxPort.
    static void CheckProxyPort(int port);

    // Test hook: while port is not 0, every host name of every client is
    // reached at 127.0.0.1:port (the request's Host header stays the URL's).
    static void SetTestHostRedirect(int port);
    // Test hook: while not 0, a second of the total bound and of the speed
    // floor's span lasts this many milliseconds, so that tests see the
    // bounds run out quickly.
    static void SetTestTimeScale(int millisecondsPerSecond);

private:
    struct Handle;
    std::unique_ptr<Handle> Curl;
};
