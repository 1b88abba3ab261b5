/*
 * Drives TIdHTTP against a scripted TileServer on the loopback interface and checks what a Get
 * leaves behind: the stream's contents, the exception's message, or its kind and code. A handler
 * passed to the server turns a request into a reply, which may also misbehave by resetting,
 * hanging up, stalling or trickling. FailureOf and KindOf turn the exception into comparable
 * values, and each performs a Get of its own, so a test that uses both sends its request twice.
 * The server's request and connection counts show what the client did on the wire, such as sending
 * nothing or reusing a connection. Three parameterised suites feed tables of replies through one
 * test body each; the single tests cover bounds, cancellation, proxies and URL checks.
 */
#include "IdHTTP.h"

#include "Exception.h"
#include "ShortTimeBounds.h"
#include "TileServer.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::ClosedPort;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::ShortTimeBounds;
using test_support::TileServer;

// The message Get raises, or "" when it succeeds.
std::string FailureOf(TIdHTTP& http, const std::string& url, TMemoryStream& stream) {
    try {
        http.Get(url, stream);
    } catch (const Exception& e) {
        return e.Message;
    }
    return "";
}

// The path is appended unchecked and unescaped, which lets a test hand the client a malformed URL.
std::string UrlOf(const TileServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

// The kind and code of the failure that Get raises.
std::pair<THttpFailureKind, int> KindOf(TIdHTTP& http, const std::string& url) {
    TMemoryStream stream;
    try {
        http.Get(url, stream);
    } catch (const EHttpError& e) {
        return {e.Kind, e.Code};
    }
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned; the code -1 matches none of the expected pairs.
    ADD_FAILURE() << url << " raised no EHttpError";
    return {THttpFailureKind::Other, -1};
}

// The port is passed on unchecked, so that values outside the valid range reach the client's own
// check.
void UseProxy(TIdHTTP& http, int port, const std::string& user, const std::string& password) {
    http.Request.ProxyServer = "127.0.0.1";
    http.Request.ProxyPort = port;
    http.Request.ProxyUsername = user;
    http.Request.ProxyPassword = password;
}

// One row of the reply table. Name becomes the suffix of the test's name, so it must be unique
// within the suite and hold only characters googletest accepts there.
struct ReplyCase {
    const char* Name;
    HttpReply Reply;
    const char* Failure; // "" for success
};

class IdHTTPReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// The target is a path on the same server, so a client that followed it would show up as a second
// request.
HttpReply Redirect() {
    HttpReply reply = HttpReply::WithStatus(302, "Found");
    reply.Headers.emplace_back("Location", "/elsewhere");
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IdHTTPReplyTest,
    ::testing::Values(
        ReplyCase{"NotFound", HttpReply::WithStatus(404, "Not Found"), "404 Not Found"},
        ReplyCase{"ReasonAsSent", HttpReply::WithStatus(404, "Nicht gefunden"),
                  "404 Nicht gefunden"},
        ReplyCase{"EmptyReasonGetsTheStandardOne", HttpReply::WithStatus(403, ""), "403 Forbidden"},
        ReplyCase{"RedirectIsAFailureNotFollowed", Redirect(), "302 Found"},
        ReplyCase{"Reset", HttpReply::ConnectionReset(),
                  "Socket Error # 10054\r\nConnection reset by peer."},
        ReplyCase{"NoContentIsSuccess", HttpReply::WithStatus(204, "No Content"), ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(IdHTTPReplyTest, MapsTheReplyToItsMessage) {
    // GetParam is a static member in googletest, so the handler can call it without capturing the
    // test object.
    TileServer server([](const HttpRequest&) { return GetParam().Reply; });
    TIdHTTP http;
    TMemoryStream stream;
    EXPECT_EQ(FailureOf(http, UrlOf(server, "/tiles/h0.jpeg"), stream), GetParam().Failure);
    // Exactly one request: the redirect was not followed, and the reset did not lead to another
    // attempt.
    EXPECT_EQ(server.RequestCount(), 1u);
    // The 204 row is left out because it is a success. Reset is asked for separately because that
    // row is a failure by its flag, not by its status.
    if (GetParam().Reply.Status >= 300 || GetParam().Reply.Reset) {
        EXPECT_EQ(stream.Size(), 0u) << "a failure reply's body is not kept";
    }
}

// One row of the failure table. Code is the HTTP status when a reply arrived, the socket error
// number for a socket failure, and 0 when the connection closed early.
struct KindCase {
    const char* Name;
    HttpReply Reply;
    THttpFailureKind Kind;
    int Code;
    bool ThroughProxyWithCredentials = false;
};

class IdHTTPFailureKindTest : public ::testing::TestWithParam<KindCase> {};

HttpReply CutOffHalfway() {
    HttpReply reply;
    reply.Body.assign(1000, 'c');
    reply.CutOffHalfway = true;
    return reply;
}

HttpReply Hangup() {
    HttpReply reply;
    reply.Hangup = true;
    return reply;
}

using Kind = THttpFailureKind;

// Status 401 appears twice on purpose: without proxy credentials it is the server's own answer,
// StatusReply, while with them it counts as ProxyRefused. Status 407 is ProxyRefused even though
// no proxy is set.
INSTANTIATE_TEST_SUITE_P(
    Failures, IdHTTPFailureKindTest,
    ::testing::Values(
        KindCase{"NotFound", HttpReply::WithStatus(404, "Not Found"), Kind::StatusReply, 404},
        KindCase{"Unavailable", HttpReply::WithStatus(503, "Service Unavailable"),
                 Kind::StatusReply, 503},
        KindCase{"UnauthorizedByTheServer", HttpReply::WithStatus(401, "Unauthorized"),
                 Kind::StatusReply, 401},
        // tinyproxy 1.11 answers wrong proxy credentials so.
        KindCase{"UnauthorizedToProxyCredentials", HttpReply::WithStatus(401, "Unauthorized"),
                 Kind::ProxyRefused, 401, true},
        KindCase{"ProxyAuthenticationRequired",
                 HttpReply::WithStatus(407, "Proxy Authentication Required"), Kind::ProxyRefused,
                 407},
        KindCase{"Reset", HttpReply::ConnectionReset(), Kind::SocketError, 10054},
        KindCase{"HangupWithoutAReply", Hangup(), Kind::ClosedEarly, 0},
        KindCase{"CutOffBody", CutOffHalfway(), Kind::ClosedEarly, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(IdHTTPFailureKindTest, FailureCarriesItsKind) {
    TileServer server([](const HttpRequest&) { return GetParam().Reply; });
    TIdHTTP http;
    std::string url = UrlOf(server, "/tiles/h0.jpeg");
    // Here the test server plays the proxy, and the URL names a host that the client reaches only
    // through it.
    if (GetParam().ThroughProxyWithCredentials) {
        UseProxy(http, server.Port(), "ann", "wrong");
        url = "http://h0.tiles.example/tiles/h0.jpeg";
    }
    EXPECT_EQ(KindOf(http, url), std::pair(GetParam().Kind, GetParam().Code));
}

TEST(IdHTTPTest, BodyArrivesWholeAndTheConnectionIsKeptAlive) {
    TileServer server;
    TIdHTTP http;
    // The client is shared by the three requests, which is what makes the single connection
    // checked below possible. The stream is new each time, so that it holds one body only.
    for (const std::string path : {"/tiles/h0.jpeg", "/tiles/h1.jpeg", "/tiles/h2.jpeg"}) {
        TMemoryStream stream;
        http.Get(UrlOf(server, path), stream);
        EXPECT_EQ(stream.Bytes, "tile " + path);
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// Socket failures are reported with Winsock numbers and a CR LF between number and text, whatever
// the platform's own errno is.
TEST(IdHTTPTest, RefusedConnectionIsSocketError10061) {
    ClosedPort closed;
    TIdHTTP http;
    TMemoryStream stream;
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.Port) + "/";
    EXPECT_EQ(FailureOf(http, url, stream), "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(KindOf(http, url), std::pair(THttpFailureKind::SocketError, 10061));
}

TEST(IdHTTPTest, ProxyPortOutsideTheRangeIsRefusedUnsent) {
    TileServer server;
    for (const int port : {0, TIdHTTP::MaxPort + 1}) {
        TIdHTTP http;
        // The URL points at a working server, so the request count of 0 at the end also shows that
        // the client does not fall back to a direct connection when its proxy setting is invalid.
        UseProxy(http, port, "", "");
        TMemoryStream stream;
        EXPECT_EQ(FailureOf(http, UrlOf(server, "/"), stream),
                  "Proxy port " + std::to_string(port) + " is not between 1 and 65535");
        EXPECT_EQ(KindOf(http, UrlOf(server, "/")), std::pair(THttpFailureKind::Unsent, 0));
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Both requests go through one client: the error number left by the reset must not colour the
// message of the hangup that follows.
TEST(IdHTTPTest, HangupWithoutAReplyIsNotAResetEvenAfterOne) {
    TileServer server([](const HttpRequest& request) {
        HttpReply reply;
        reply.Reset = request.Path == "/reset";
        reply.Hangup = request.Path == "/hangup";
        return reply;
    });
    TIdHTTP http;
    TMemoryStream stream;
    EXPECT_EQ(FailureOf(http, UrlOf(server, "/reset"), stream),
              "Socket Error # 10054\r\nConnection reset by peer.");
    EXPECT_EQ(FailureOf(http, UrlOf(server, "/hangup"), stream), "Connection Closed Gracefully.");
}

TEST(IdHTTPTest, RequestOverItsTotalTimeIsTimedOut) {
    TileServer server([](const HttpRequest& request) {
        HttpReply reply = HttpReply::Tile(request);
        // Three seconds against a bound of one, so the bound expires before the reply begins. The
        // test makes two such requests and thus waits about two seconds.
        reply.Delay = 3s;
        return reply;
    });
    TIdHTTP http;
    http.TotalTimeoutSeconds = 1;
    TMemoryStream stream;
    EXPECT_EQ(FailureOf(http, UrlOf(server, "/slow"), stream),
              "Socket Error # 10060\r\nConnection timed out.");
    EXPECT_EQ(KindOf(http, UrlOf(server, "/slow")), std::pair(THttpFailureKind::TimedOut, 10060));
}

// Builds a reply whose body is sent a little at a time, with the interval as the pause between the
// pieces.
HttpReply Trickled(std::string body, std::chrono::milliseconds interval) {
    HttpReply reply;
    reply.Body = std::move(body);
    reply.TrickleInterval = interval;
    return reply;
}

// 2 bytes a second: the whole reply would take 15 s, within the scaled total
// bound of 30 s; the floor's span of 1.5 s ends it long before.
TEST(IdHTTPTest, ReplyBelowTheSpeedFloorEndsBeforeItsTotalBound) {
    TileServer server([](const HttpRequest&) { return Trickled(std::string(30, 't'), 500ms); });
    // A named object, so it lives until the end of the test and covers the request below.
    const ShortTimeBounds bounds(50);
    TIdHTTP http;
    http.TotalTimeoutSeconds = 600;
    // If nothing ended the reply, it would complete after 15 s and KindOf would report that no
    // EHttpError was raised.
    EXPECT_EQ(KindOf(http, UrlOf(server, "/trickle")),
              std::pair(THttpFailureKind::TimedOut, 10060));
}


TEST(IdHTTPTest, ClientWithoutABoundOfItsOwnStillEndsATricklingReply) {
    // 2 bytes a second pass every stall limit; the whole reply would take 15 s.
    TileServer server([](const HttpRequest&) { return Trickled(std::string(30, 't'), 500ms); });
    const ShortTimeBounds bounds(20);
    // The default is read from a fresh client, so the test follows it if it changes. An own bound
    // of 0 must not mean waiting without end.
    for (const int ownBound : {TIdHTTP().TotalTimeoutSeconds, 0}) {
        TIdHTTP http;
        http.TotalTimeoutSeconds = ownBound;
        TMemoryStream stream;
        EXPECT_EQ(FailureOf(http, UrlOf(server, "/trickle"), stream),
                  "Socket Error # 10060\r\nConnection timed out.")
            << "own bound " << ownBound;
    }
}

TEST(IdHTTPTest, CancelledRequestEndsWhileTheServerGoesOn) {
    for (const HttpReply& reply :
         {HttpReply::NeverAnswered(), Trickled(std::string(600, 't'), 500ms)}) {
        // The handler refers to the loop's reply, which outlives the server declared inside the
        // loop body.
        TileServer server([&](const HttpRequest&) { return reply; });
        // Written by the stopper thread and read through the Cancelled callback, hence atomic. It
        // is declared before the client so that it outlives the callback that refers to it.
        std::atomic<bool> stop{false};
        TIdHTTP http;
        http.Cancelled = [&] { return stop.load(); };
        std::thread stopper([&] {
            // Waiting for the server to count the request makes the cancellation hit a request
            // under way, not one that has yet to be sent.
            while (server.RequestCount() == 0) {
                std::this_thread::sleep_for(1ms);
            }
            stop.store(true);
        });
        TMemoryStream stream;
        try {
            http.Get(UrlOf(server, "/slow"), stream);
            // A non-fatal failure, so control still reaches the join below; destroying a thread
            // that is still joinable would terminate the program.
            ADD_FAILURE() << "not cancelled";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Message, "The request was cancelled");
            EXPECT_EQ(e.Kind, THttpFailureKind::Cancelled);
        }
        stopper.join();
    }
}

struct LongFailureCase {
    const char* Name;
    HttpReply Reply;
    const char* Failure;
};

class IdHTTPLongFailureTest : public ::testing::TestWithParam<LongFailureCase> {};

// A chunked body announces no length, so the client can notice its size only while reading.
HttpReply EndlessErrorBody() {
    HttpReply reply = HttpReply::WithStatus(500, "Internal Server Error");
    reply.EndlessChunkedBody = true;
    return reply;
}

// Takes the reply by value and replaces only its body, so the status and reason given by the
// caller stay.
HttpReply WithBodyOf(HttpReply reply, size_t bytes) {
    reply.Body.assign(bytes, 'b');
    return reply;
}

// The last row is larger than even a successful reply may be, yet the status must be reported and
// not the size.
INSTANTIATE_TEST_SUITE_P(
    Bodies, IdHTTPLongFailureTest,
    ::testing::Values(LongFailureCase{"EndlessChunked", EndlessErrorBody(),
                                      "500 Internal Server Error"},
                      LongFailureCase{"JustAboveTheCap",
                                      WithBodyOf(HttpReply::WithStatus(403, "Forbidden"),
                                                 TIdHTTP::MaxFailureBodyBytes + 1),
                                      "403 Forbidden"},
                      LongFailureCase{"AboveTheSuccessCap",
                                      WithBodyOf(HttpReply::WithStatus(404, "Not Found"),
                                                 TIdHTTP::MaxReplyBytes + 1),
                                      "404 Not Found"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_P(IdHTTPLongFailureTest, BodyIsCutOffAndTheStatusReported) {
    TileServer server([](const HttpRequest&) { return GetParam().Reply; });
    TIdHTTP http;
    // Without a cap the endless body would run into this bound instead.
    http.TotalTimeoutSeconds = 20;
    TMemoryStream stream;
    EXPECT_EQ(FailureOf(http, UrlOf(server, "/error"), stream), GetParam().Failure);
    EXPECT_EQ(stream.Size(), 0u);
    // The connection of a cut-off body is not used again.
    EXPECT_EQ(FailureOf(http, UrlOf(server, "/error"), stream), GetParam().Failure);
}

TEST(IdHTTPTest, ReasonPhraseIsBoundedAndFreeOfControlBytes) {
    const size_t bound = TIdHTTP::MaxReasonPhraseBytes;
    const std::string accented = "\xc3\xa9"; // two bytes of UTF-8
    // Each control byte becomes one "?", so lengths do not change: the first phrase has 20 bytes
    // before its x's, which leaves bound - 20 of them. In the second, the two-byte character would
    // end one byte past the bound and is dropped whole, not split. In the third it ends exactly at
    // the bound and stays.
    const struct {
        std::string Sent;
        std::string Reported;
    } cases[] = {
        {"Bad\x1b[31m Gateway\tnow" + std::string(90 * 1024, 'x'),
         "Bad?[31m Gateway?now" + std::string(bound - 20, 'x')},
        {std::string(bound - 1, 'a') + accented, std::string(bound - 1, 'a')},
        {std::string(bound - 2, 'a') + accented, std::string(bound - 2, 'a') + accented},
        {std::string("\x7f\x01") + "z", "??z"},
    };
    for (const auto& phrase : cases) {
        TileServer server(
            [&](const HttpRequest&) { return HttpReply::WithStatus(502, phrase.Sent); });
        TIdHTTP http;
        TMemoryStream stream;
        // The status and its blank come on top of the bound, which limits the phrase alone.
        EXPECT_EQ(FailureOf(http, UrlOf(server, "/"), stream), "502 " + phrase.Reported);
    }
}

TEST(IdHTTPTest, UrlWithABlankOrControlCharacterIsRefusedUnsent) {
    TileServer server;
    TIdHTTP http;
    // The last path gives its length explicitly, because a plain literal would end at the zero
    // byte and leave the valid path "/a". The first puts the blank directly after the port number.
    for (const std::string& bad : std::vector<std::string>{" /a", "/a b", "/a\r\nX-Injected: 1",
                                                           "/a\t", std::string("/a\0b", 4)}) {
        TMemoryStream stream;
        const std::string failure = FailureOf(http, UrlOf(server, bad), stream);
        EXPECT_NE(failure.find("blank or a control character"), std::string::npos) << failure;
        EXPECT_EQ(KindOf(http, UrlOf(server, bad)), std::pair(THttpFailureKind::Unsent, 0));
    }
    // Five paths with two calls each make ten attempts, none of which may reach the server.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(IdHTTPTest, ReplyAboveTheBoundFails) {
    TileServer server([](const HttpRequest&) {
        HttpReply reply;
        // The same size as in the AboveTheSuccessCap row, but with no failure status to report, so
        // the size itself is the failure.
        reply.Body.assign(TIdHTTP::MaxReplyBytes + 1, 'x');
        return reply;
    });
    TIdHTTP http;
    TMemoryStream stream;
    EXPECT_NE(FailureOf(http, UrlOf(server, "/big"), stream).find("larger than"),
              std::string::npos);
}

TEST(IdHTTPTest, TestRedirectSendsEveryHostToTheLoopbackServer) {
    TileServer server;
    TIdHTTP::SetTestHostRedirect(server.Port());
    TIdHTTP http;
    TMemoryStream stream;
    const std::string failure =
        FailureOf(http, "http://h1.tiles.example/tiles/h12.jpeg?g=7", stream);
    // The redirect is static and would affect later tests too. It is reset before the first check
    // because a failing ASSERT leaves the test at once.
    TIdHTTP::SetTestHostRedirect(0);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Host, "h1.tiles.example");
    EXPECT_EQ(server.Requests()[0].Target, "/tiles/h12.jpeg?g=7");
}

TEST(IdHTTPTest, ProxyGetsTheAbsoluteUrlAndBasicCredentials) {
    TileServer proxy;
    // The password contains a colon, the character that Basic credentials use to separate user and
    // password; only the first one separates, so the rest must arrive as part of the password.
    proxy.RequireProxyCredentials("walker", "s3cret:pass");
    TIdHTTP http;
    http.Request.ProxyServer = "127.0.0.1";
    http.Request.ProxyPort = proxy.Port();
    http.Request.ProxyUsername = "walker";
    http.Request.ProxyPassword = "s3cret:pass";
    TMemoryStream stream;
    EXPECT_EQ(FailureOf(http, "http://h2.tiles.example/tiles/h3.jpeg", stream), "");
    EXPECT_EQ(stream.Bytes, "tile /tiles/h3.jpeg");
    ASSERT_EQ(proxy.RequestCount(), 1u);
    // A proxy is sent the whole URL as the request target, where a direct request carries only
    // path and query.
    EXPECT_EQ(proxy.Requests()[0].Target, "http://h2.tiles.example/tiles/h3.jpeg");

    // Changed on the same client, so the new password must take effect with the next Get.
    http.Request.ProxyPassword = "wrong";
    TMemoryStream refused;
    EXPECT_EQ(FailureOf(http, "http://h2.tiles.example/tiles/h3.jpeg", refused),
              "407 Proxy Authentication Required");
}

TEST(IdHTTPTest, EnvironmentProxiesAreNotUsed) {
    // Nothing listens on this port, so a client that took its proxy from the environment would
    // fail to connect. The variables are set before the client is built, which also covers reading
    // them during construction.
    ClosedPort closed;
    const std::string bogus = "http://127.0.0.1:" + std::to_string(closed.Port);
    ::setenv("http_proxy", bogus.c_str(), 1);
    ::setenv("HTTP_PROXY", bogus.c_str(), 1);
    TileServer server;
    TIdHTTP http;
    TMemoryStream stream;
    // The result is kept until both variables are removed, so the environment is restored before
    // anything is checked.
    const std::string failure = FailureOf(http, UrlOf(server, "/direct"), stream);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(failure, "");
    EXPECT_EQ(server.RequestCount(), 1u);
}

} // namespace
