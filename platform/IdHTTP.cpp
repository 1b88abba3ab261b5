/*
 * Performs HTTP GET requests over one libcurl easy handle per client and turns any outcome other
 * than a complete 2xx reply into an exception, mostly an EHttpError with a kind, a number and a
 * message. Get() checks the URL, applies the proxy, then runs the transfer in Perform(), during
 * which curl calls back into OnHeader, OnBody and OnProgress. These callbacks cannot raise, so
 * they record the cause in the Handle and stop curl by their return value; RaiseFailure() reads
 * those fields afterwards. The Handle outlives a request, so options set once stay in force, while
 * per-request state is reset before each transfer. The two test hooks are process-wide and are
 * read anew by the requests.
 */
#include "IdHTTP.h"

#include "Exception.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <curl/curl.h>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// Real seconds: the test time scale shortens the total timeout and the speed floor's span, but not
// this bound.
constexpr long ConnectTimeoutSeconds = 30;
constexpr long MillisecondsPerSecond = 1000;
// Stands for a byte of server text that is not fit for a log line.
constexpr char ReplacementByte = '?';

// Shared by all clients and atomic, since a test may set them while another thread runs a request.
// Zero in either means that the hook is off.
std::atomic<int> TestRedirectPort{0};
std::atomic<int> TestMillisecondsPerSecond{0};

struct SocketFailure {
    int Number;
    const char* Text;
};

// The texts and numbers are Winsock's, whatever the platform's own errno values are, so a message
// reads the same for the same kind of failure.
constexpr SocketFailure NetworkUnreachable{10051, "Network is unreachable."};
constexpr SocketFailure ConnectionAborted{10053, "Software caused connection abort."};
constexpr SocketFailure ConnectionReset{10054, "Connection reset by peer."};
constexpr SocketFailure ConnectionTimedOut{10060, "Connection timed out."};
constexpr SocketFailure ConnectionRefused{10061, "Connection refused."};
constexpr SocketFailure HostUnreachable{10065, "No route to host."};
constexpr SocketFailure HostNotFound{11001, "Host not found."};

// The number goes into the exception's code and into the text, for example "Socket Error # 10054",
// a line break, then "Connection reset by peer."
[[noreturn]] void RaiseSocketError(const SocketFailure& failure,
                                   THttpFailureKind kind = THttpFailureKind::SocketError) {
    throw EHttpError(kind, failure.Number,
                     "Socket Error # " + std::to_string(failure.Number) + "\r\n" + failure.Text);
}

// For requests refused before anything went out; the Unsent kind lets a caller tell these from
// failures in which the server may have seen the request.
[[noreturn]] void RaiseUnsent(std::string message) {
    throw EHttpError(THttpFailureKind::Unsent, 0, std::move(message));
}

// A second of the bounds as the test hook may have shortened it.
long MillisecondsOfASecond() {
    const int testScale = TestMillisecondsPerSecond.load();
    return testScale > 0 ? testScale : MillisecondsPerSecond;
}

// The Winsock failure of a system error number; null for one without.
const SocketFailure* SocketFailureOfErrno(long osErrno) {
    switch (osErrno) {
    case ECONNRESET:
    case EPIPE:
        return &ConnectionReset;
    case ECONNABORTED:
        return &ConnectionAborted;
    case ETIMEDOUT:
        return &ConnectionTimedOut;
    case ECONNREFUSED:
        return &ConnectionRefused;
    case ENETUNREACH:
        return &NetworkUnreachable;
    case EHOSTUNREACH:
        return &HostUnreachable;
    default:
        // Null leaves the choice to the caller, which falls back on the failure that suits curl's
        // result code.
        return nullptr;
    }
}

struct ReasonPhrase {
    long Status;
    const char* Text;
};

constexpr ReasonPhrase StandardReasonPhrases[] = {
    {301, "Moved Permanently"},   {302, "Found"},
    {303, "See Other"},           {304, "Not Modified"},
    {307, "Temporary Redirect"},  {308, "Permanent Redirect"},
    {400, "Bad Request"},         {401, "Unauthorized"},
    {403, "Forbidden"},           {404, "Not Found"},
    {405, "Method Not Allowed"},  {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},     {410, "Gone"},
    {429, "Too Many Requests"},   {500, "Internal Server Error"},
    {501, "Not Implemented"},     {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"},
};

// The standard phrase of a status, for a server that sent none.
const char* StandardReasonPhrase(long status) {
    for (const ReasonPhrase& phrase : StandardReasonPhrases) {
        if (phrase.Status == status) {
            return phrase.Text;
        }
    }
    // An unknown status gets no phrase, and RaiseStatusFailure() then gives the bare number, such
    // as "418".
    return "";
}

bool IsSuccess(long status) {
    return status >= 200 && status < 300;
}

constexpr long ProxyAuthenticationRequired = 407;
constexpr long Unauthorized = 401;

// Strips any run of CR and LF at the end, as curl hands over header lines with their line end.
std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Text from a server made fit for one log line: at most maxBytes long (not
// cut inside a UTF-8 sequence), every control byte replaced.
std::string LoggableText(std::string_view text, size_t maxBytes) {
    if (text.size() > maxBytes) {
        size_t cut = maxBytes;
        // Steps back while the first byte to be dropped is a continuation byte. With maxBytes 2,
        // the bytes 61 C3 A9 give cut 2, where A9 continues a sequence, then cut 1, where C3
        // starts one: only 61 is kept.
        while (cut > 0 && IsUtf8Continuation(text[cut])) {
            --cut;
        }
        text = text.substr(0, cut);
    }
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) {
            c = ReplacementByte;
        }
    }
    return out;
}

} // namespace

bool HoldsBlankOrControl(const AnsiString& text) {
    // The unsigned parameter matters: as a signed char, a byte from 0x80 up would be negative and
    // count as a control character.
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

void InitHttpLayer() {
    static std::once_flag once;
    // If the initialisation throws, the flag stays unset, so the next call tries again; after a
    // success later calls do nothing.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Exception("The HTTP layer could not be initialised");
        }
    });
}

void TIdHTTP::SetTestHostRedirect(int port) {
    TestRedirectPort.store(port);
}

void TIdHTTP::SetTestTimeScale(int millisecondsPerSecond) {
    TestMillisecondsPerSecond.store(millisecondsPerSecond);
}

void TIdHTTP::CheckProxyPort(int port) {
    if (port < 1 || port > MaxPort) {
        RaiseUnsent("Proxy port " + std::to_string(port) + " is not between 1 and " +
                    std::to_string(MaxPort));
    }
}

// The easy handle and the state of the request in progress.
struct TIdHTTP::Handle {
    // Owned here, as is ConnectTo; Body and Cancelled are borrowed and set only while
    // curl_easy_perform runs.
    CURL* Easy = nullptr;
    curl_slist* ConnectTo = nullptr;
    int AppliedRedirectPort = 0;

    TMemoryStream* Body = nullptr;
    const std::function<bool()>* Cancelled = nullptr;
    // Taken from the latest status line during the transfer, so that OnBody can tell a success
    // reply from a failure reply before curl returns.
    long Status = 0;
    std::string ReasonPhrase;
    bool BodyTooLarge = false;
    size_t FailureBodyBytes = 0;
    bool CancelledByCaller = false;
    // Lets RaiseStatusFailure() read a 401 as the proxy's refusal when credentials went along.
    bool SentProxyCredentials = false;
    // The span of the speed floor that runs: its start and the bytes then.
    Clock::time_point FloorSpanStart;
    curl_off_t FloorSpanStartBytes = 0;
    bool BelowSpeedFloor = false;
    // curl writes here through a pointer kept from SetDefaults(), so the Handle must stay at one
    // address for its whole life.
    char ErrorText[CURL_ERROR_SIZE] = {};

    Handle();
    ~Handle();
    void ApplyTestRedirect();
    void ApplyProxy(const TIdHTTPRequest& request);
    void Perform(const AnsiString& url, TMemoryStream& stream, int totalTimeoutSeconds,
                 const std::function<bool()>& cancelled);
    [[noreturn]] void RaiseFailure(CURLcode code) const;
    [[noreturn]] void RaiseTransferFailure(CURLcode code) const;
    [[noreturn]] void RaiseStatusFailure() const;
    bool KeepsTheSpeedFloor(curl_off_t receivedBytes);

    void SetDefaults();
    // curl_easy_setopt is variadic and does not convert its argument: a numeric option needs a
    // real long or curl_off_t, hence the casts and the L suffixes at the calls.
    template <class Value> void Set(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(Easy, option, value);
        if (code != CURLE_OK) {
            RaiseUnsent(std::string("HTTP client set-up failed: ") + curl_easy_strerror(code));
        }
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

TIdHTTP::Handle::Handle() : Easy(curl_easy_init()) {
    if (Easy == nullptr) {
        throw Exception("The HTTP client could not be created");
    }
    try {
        SetDefaults();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the easy handle
        // is released here.
        curl_easy_cleanup(Easy);
        throw;
    }
}

void TIdHTTP::Handle::SetDefaults() {
    // Keeps curl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    Set(CURLOPT_NOSIGNAL, 1L);
    // A redirect is not followed: a 302 reaches the caller as a StatusReply failure.
    Set(CURLOPT_FOLLOWLOCATION, 0L);
    Set(CURLOPT_PROTOCOLS_STR, "http,https");
    Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    // Refuses a reply whose announced length is too large; OnBody counts the bytes for replies
    // that announce none.
    Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxReplyBytes));
    // Proxies come only from the client's Request, never from the environment.
    Set(CURLOPT_NOPROXY, "");
    Set(CURLOPT_ERRORBUFFER, ErrorText);
    Set(CURLOPT_HEADERFUNCTION, &Handle::OnHeader);
    Set(CURLOPT_HEADERDATA, this);
    Set(CURLOPT_WRITEFUNCTION, &Handle::OnBody);
    Set(CURLOPT_WRITEDATA, this);
    // curl calls the progress function only with this set to 0; without it neither cancelling nor
    // the speed floor would work.
    Set(CURLOPT_NOPROGRESS, 0L);
    Set(CURLOPT_XFERINFOFUNCTION, &Handle::OnProgress);
    Set(CURLOPT_XFERINFODATA, this);
}

TIdHTTP::Handle::~Handle() {
    // The easy handle goes first, because it still refers to the ConnectTo list, which curl does
    // not copy.
    curl_easy_cleanup(Easy);
    curl_slist_free_all(ConnectTo);
}

void TIdHTTP::Handle::ApplyTestRedirect() {
    const int port = TestRedirectPort.load();
    if (port == AppliedRedirectPort) {
        return;
    }
    curl_slist_free_all(ConnectTo);
    ConnectTo = nullptr;
    if (port != 0) {
        // The empty host and port before the target match every connection, so each one goes to
        // the given port on the loopback interface.
        const std::string rule = "::127.0.0.1:" + std::to_string(port);
        ConnectTo = curl_slist_append(nullptr, rule.c_str());
    }
    // Replaces the pointer to the list just freed before curl can use it again; null ends the
    // redirect.
    Set(CURLOPT_CONNECT_TO, ConnectTo);
    AppliedRedirectPort = port;
}

void TIdHTTP::Handle::ApplyProxy(const TIdHTTPRequest& request) {
    // Cleared first, so a request without a proxy, or one refused for its port, does not keep the
    // answer of an earlier request.
    SentProxyCredentials = false;
    if (request.ProxyServer.empty()) {
        Set(CURLOPT_PROXY, "");
        return;
    }
    CheckProxyPort(request.ProxyPort);
    Set(CURLOPT_PROXY, request.ProxyServer.c_str());
    Set(CURLOPT_PROXYPORT, static_cast<long>(request.ProxyPort));
    Set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    const bool withCredentials = !request.ProxyUsername.empty();
    Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    // Null clears a name that an earlier request left in the handle; curl copies the strings, so
    // they need not outlive the call.
    Set(CURLOPT_PROXYUSERNAME, withCredentials ? request.ProxyUsername.c_str() : nullptr);
    Set(CURLOPT_PROXYPASSWORD, withCredentials ? request.ProxyPassword.c_str() : nullptr);
    SentProxyCredentials = withCredentials;
}

size_t TIdHTTP::Handle::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& handle = *static_cast<Handle*>(self);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // "HTTP/1.1 404 Not Found": each status line (an interim one too) starts anew.
    if (line.starts_with("HTTP/")) {
        // For "HTTP/1.1 404 Not Found" codeStart is 8 and phraseStart 12, which gives the phrase
        // "Not Found". A line that ends after the code gives an empty phrase, and the standard one
        // is used later.
        const size_t codeStart = line.find(' ');
        const size_t phraseStart =
            codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
        try {
            handle.ReasonPhrase = phraseStart == std::string_view::npos
                                      ? std::string()
                                      : LoggableText(WithoutLineEnd(line.substr(phraseStart + 1)),
                                                     MaxReasonPhraseBytes);
        } catch (...) {
            // A count other than the one received makes curl end the transfer; the exception
            // itself must not pass through curl.
            return 0;
        }
        // from_chars leaves its target alone when it finds no number, so without this reset the
        // status of an earlier line would remain.
        handle.Status = 0;
        if (codeStart != std::string_view::npos) {
            const std::string_view rest = line.substr(codeStart + 1);
            std::from_chars(rest.data(), rest.data() + rest.size(), handle.Status);
        }
    }
    return bytes;
}

size_t TIdHTTP::Handle::OnBody(char* data, size_t size, size_t count, void* self) {
    auto& handle = *static_cast<Handle*>(self);
    const size_t bytes = size * count;
    // The body of a failure reply is read (the connection stays usable) but
    // not kept; a long one ends the transfer instead.
    if (!IsSuccess(handle.Status)) {
        handle.FailureBodyBytes += bytes;
        return handle.FailureBodyBytes > MaxFailureBodyBytes ? 0 : bytes;
    }
    // Measured on the stream's own size, before the write, so a chunk that would pass the bound is
    // not stored at all.
    if (handle.Body->Size() + bytes > MaxReplyBytes) {
        handle.BodyTooLarge = true;
        return 0;
    }
    // No exception may cross libcurl's C frames: a failed write makes curl
    // end the transfer with a write error instead.
    try {
        handle.Body->Write(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

// The floor is kept span by span: each span of SpeedFloorSeconds must bring
// its share of bytes, or the request ends.
bool TIdHTTP::Handle::KeepsTheSpeedFloor(curl_off_t receivedBytes) {
    const Clock::time_point now = Clock::now();
    // The test scale shortens the span but not the bytes asked of it below.
    const auto span = std::chrono::milliseconds(SpeedFloorSeconds * MillisecondsOfASecond());
    if (now - FloorSpanStart < span) {
        return true;
    }
    if (receivedBytes - FloorSpanStartBytes <
        static_cast<curl_off_t>(SpeedFloorBytesPerSecond) * SpeedFloorSeconds) {
        return false;
    }
    // A new span starts only once the last one has met its share, so a fast start cannot make up
    // for a later stall.
    FloorSpanStart = now;
    FloorSpanStartBytes = receivedBytes;
    return true;
}

// No exception may cross libcurl's C frames: one raised by the caller's
// test ends the request as a cancel would.
int TIdHTTP::Handle::OnProgress(void* self, curl_off_t, curl_off_t receivedBytes, curl_off_t,
                                curl_off_t) {
    auto& handle = *static_cast<Handle*>(self);
    try {
        // An empty function means that the request cannot be cancelled; it is tested first because
        // calling it would throw.
        handle.CancelledByCaller = *handle.Cancelled && (*handle.Cancelled)();
    } catch (...) {
        handle.CancelledByCaller = true;
    }
    if (handle.CancelledByCaller) {
        return 1;
    }
    handle.BelowSpeedFloor = !handle.KeepsTheSpeedFloor(receivedBytes);
    return handle.BelowSpeedFloor ? 1 : 0;
}

void TIdHTTP::Handle::Perform(const AnsiString& url, TMemoryStream& stream, int totalTimeoutSeconds,
                              const std::function<bool()>& cancelled) {
    ApplyTestRedirect();
    Set(CURLOPT_URL, url.c_str());
    // Zero or a negative value selects the default, so no request runs without a total bound.
    const long seconds = totalTimeoutSeconds > 0 ? totalTimeoutSeconds : DefaultTotalTimeoutSeconds;
    Set(CURLOPT_TIMEOUT_MS, seconds * MillisecondsOfASecond());
    // All of this must be set before curl_easy_perform, whose callbacks use Body and Cancelled
    // without a null test and would otherwise act on the last request's state.
    Body = &stream;
    Cancelled = &cancelled;
    Status = 0;
    ReasonPhrase.clear();
    BodyTooLarge = false;
    FailureBodyBytes = 0;
    CancelledByCaller = false;
    // The first span starts before the connection is made, so time spent on resolving and
    // connecting counts against the floor.
    FloorSpanStart = Clock::now();
    FloorSpanStartBytes = 0;
    BelowSpeedFloor = false;
    ErrorText[0] = '\0';
    const CURLcode code = curl_easy_perform(Easy);
    // Both point to objects of the caller that may be gone once this call ends.
    Body = nullptr;
    Cancelled = nullptr;
    if (code != CURLE_OK) {
        RaiseFailure(code);
    }
    curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status);
    if (!IsSuccess(Status)) {
        RaiseStatusFailure();
    }
}

void TIdHTTP::Handle::RaiseStatusFailure() const {
    std::string phrase = ReasonPhrase.empty() ? StandardReasonPhrase(Status) : ReasonPhrase;
    std::string message = std::to_string(Status);
    if (!phrase.empty()) {
        message += ' ';
        message += phrase;
    }
    // A 401 counts as the proxy's refusal only when proxy credentials were sent; otherwise it is
    // an ordinary status reply. A 407 counts either way.
    const bool proxyRefused = Status == ProxyAuthenticationRequired ||
                              (Status == Unauthorized && SentProxyCredentials);
    throw EHttpError(proxyRefused ? THttpFailureKind::ProxyRefused : THttpFailureKind::StatusReply,
                     static_cast<int>(Status), message);
}

// A failure status that arrived before the transfer broke off is what the
// server had to say; the rest of its body does not matter.
void TIdHTTP::Handle::RaiseFailure(CURLcode code) const {
    // Comes before the status test, so a cancel during the body of a 404 is still reported as a
    // cancel.
    if (CancelledByCaller) {
        throw EHttpError(THttpFailureKind::Cancelled, 0, "The request was cancelled");
    }
    // Covers the failure body that OnBody cut short: curl reports a write error, but the caller
    // gets, say, "404 Not Found". A broken 2xx reply goes on to the transfer failures.
    if (Status >= 300) {
        RaiseStatusFailure();
    }
    RaiseTransferFailure(code);
}

void TIdHTTP::Handle::RaiseTransferFailure(CURLcode code) const {
    long osErrno = 0;
    curl_easy_getinfo(Easy, CURLINFO_OS_ERRNO, &osErrno);
    const SocketFailure* fromErrno = SocketFailureOfErrno(osErrno);
    // Tested before the code, since curl reports a stop by OnProgress as an abort by callback,
    // which the switch would turn into the Other kind.
    if (BelowSpeedFloor) {
        RaiseSocketError(ConnectionTimedOut, THttpFailureKind::TimedOut);
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        RaiseSocketError(HostNotFound);
    case CURLE_OPERATION_TIMEDOUT:
        RaiseSocketError(ConnectionTimedOut, THttpFailureKind::TimedOut);
    case CURLE_COULDNT_CONNECT:
        // The system's error number gives the exact cause where it is known; without one a failed
        // connection is reported as refused. The cases need no break because RaiseSocketError does
        // not return.
        RaiseSocketError(fromErrno != nullptr ? *fromErrno : ConnectionRefused);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        RaiseSocketError(fromErrno != nullptr ? *fromErrno : ConnectionReset);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        // The peer closed without a reset (a reset is a receive failure);
        // the system error number left from an earlier failure does not apply.
        throw EHttpError(THttpFailureKind::ClosedEarly, 0, "Connection Closed Gracefully.");
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
        // A write error without BodyTooLarge means that the stream's Write threw, so it leaves the
        // switch and is reported as Other.
        if (code == CURLE_FILESIZE_EXCEEDED || BodyTooLarge) {
            throw EHttpError(THttpFailureKind::ReplyTooLarge, 0,
                             "The reply is larger than " + std::to_string(MaxReplyBytes) +
                                 " bytes");
        }
        break;
    default:
        break;
    }
    // curl refuses a URL it cannot parse before it connects.
    throw EHttpError(
        code == CURLE_URL_MALFORMAT ? THttpFailureKind::Unsent : THttpFailureKind::Other, 0,
        "HTTP request failed: " +
            LoggableText(ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(code),
                         CURL_ERROR_SIZE));
}

TIdHTTP::TIdHTTP() : Curl(std::make_unique<Handle>()) {}

TIdHTTP::~TIdHTTP() = default;

// The stream receives bytes as they arrive, so after a failure in mid-transfer it may hold part of
// the reply. One client can run only one request at a time, since the callbacks share its Handle.
void TIdHTTP::Get(const AnsiString& url, TMemoryStream& stream) {
    if (url.empty() || HoldsBlankOrControl(url)) {
        RaiseUnsent("The URL is empty or holds a blank or a control character; "
                    "nothing was sent");
    }
    // Applied for every request, so a change to Request between two calls takes effect; a bad
    // proxy port raises here, before curl connects.
    Curl->ApplyProxy(Request);
    Curl->Perform(url, stream, TotalTimeoutSeconds, Cancelled);
}
