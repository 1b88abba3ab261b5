#pragma once

#include "Classes.h"
#include "SysUtils.h"

#include <memory>

// Prepares the HTTP layer (libcurl's global state). Call once in the GUI
// thread before any HTTP client or thread exists: the program's entry and
// every test main do. Further calls do nothing.
void InitHttpLayer();

// The proxy values of a client's requests; no proxy while ProxyServer is empty.
struct TIdHTTPRequest {
    AnsiString ProxyServer;
    int ProxyPort = 0;
    AnsiString ProxyUsername;
    AnsiString ProxyPassword;
};

// A synchronous HTTP/1.1 client. One object belongs to one thread at a time
// and keeps one connection cache, reused (kept alive) from request to request.
//
// Get() writes the reply body into the stream and raises Exception:
// - "<code> <reason phrase>" for a status other than 2xx (redirects are not
//   followed), e.g. "404 Not Found";
// - "Socket Error # N\r\n<text>" for a socket failure, N the Winsock number
//   (10054 reset, 10061 refused, 10060 timed out, 11001 host not found, ...);
// - a message of its own for a URL holding a blank or control character
//   (nothing is sent), a reply body above MaxReplyBytes, or another failure.
// A connection waits at most 30 s to be made; a transfer that receives
// nothing for 60 s fails as timed out.
class TIdHTTP final {
public:
    static constexpr size_t MaxReplyBytes = 64u * 1024 * 1024;

    TIdHTTP();
    ~TIdHTTP();
    TIdHTTP(const TIdHTTP&) = delete;
    TIdHTTP& operator=(const TIdHTTP&) = delete;

    void Get(const AnsiString& url, TMemoryStream& stream);

    TIdHTTPRequest Request;
    // Bound on a whole request in seconds; 0 for none.
    int TotalTimeoutSeconds = 0;

    // Test hook: while port is not 0, every host name of every client is
    // reached at 127.0.0.1:port (the request's Host header stays the URL's).
    static void SetTestHostRedirect(int port);

private:
    struct Handle;
    std::unique_ptr<Handle> Curl;
};
