#include "platform/rtl/Http.h"

// libcurl is loaded on the first download, not linked: linking it would map it, its
// dependencies and the system's libcrypto into every process that loads the library.
// The header gives the types and constants; the functions come from the table below.
// Its type-checking macros would rename the table's calls, so they are switched off.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace rtl {

namespace {

using TSteadyClock = std::chrono::steady_clock;

// The soname of the libcurl ABI this code is written for (another name only in tests).
std::string CurlLibraryName = "libcurl.so.4";

#define SORVANE_CURL_FUNCTIONS(X) \
    X(curl_global_init)           \
    X(curl_easy_init)             \
    X(curl_easy_cleanup)          \
    X(curl_easy_setopt)           \
    X(curl_easy_perform)          \
    X(curl_easy_getinfo)          \
    X(curl_easy_strerror)

struct TCurlApi {
#define SORVANE_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    SORVANE_CURL_FUNCTIONS(SORVANE_CURL_MEMBER)
#undef SORVANE_CURL_MEMBER
};

std::mutex CurlMutex;
TCurlApi CurlTable;  // guarded by CurlMutex until Bound publishes it
std::atomic<const TCurlApi*> CurlBound{nullptr};

std::string DlErrorText() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

// Loads libcurl and binds every function, once; raises when it is missing or lacks one.
// The library stays loaded for the life of the process.
const TCurlApi& Curl() {
    if (const TCurlApi* done = CurlBound.load(std::memory_order_acquire)) return *done;
    std::lock_guard<std::mutex> lock(CurlMutex);
    if (const TCurlApi* done = CurlBound.load(std::memory_order_acquire)) return *done;
    void* handle = ::dlopen(CurlLibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw ENetHTTPClientException(std::string("The HTTP client is not available: ") + CurlLibraryName +
                                      " could not be loaded (" + DlErrorText() + "). Install libcurl4.");
    TCurlApi table;
    std::string missing;
    // dlsym hands out object pointers; the bits are copied, as ISO C++ has no cast.
#define SORVANE_CURL_BIND(name)                                    \
    if (missing.empty()) {                                         \
        ::dlerror();                                               \
        void* symbol = ::dlsym(handle, #name);                     \
        if (symbol) {                                              \
            static_assert(sizeof table.name == sizeof symbol);     \
            std::memcpy(&table.name, &symbol, sizeof table.name);  \
        } else {                                                   \
            missing = DlErrorText();                               \
        }                                                          \
    }
    SORVANE_CURL_FUNCTIONS(SORVANE_CURL_BIND)
#undef SORVANE_CURL_BIND
    if (!missing.empty()) {
        ::dlclose(handle);
        throw ENetHTTPClientException(std::string("The HTTP client is not available: ") + CurlLibraryName +
                                      " lacks a function (" + missing + ").");
    }
    const CURLcode started = table.curl_global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK)
        throw ENetHTTPClientException(std::string("The HTTP client could not be started: ") +
                                      table.curl_easy_strerror(started));
    CurlTable = table;
    CurlBound.store(&CurlTable, std::memory_order_release);
    return CurlTable;
}

// Certificates that tests trust in place of the system's store; empty in production.
std::mutex TrustMutex;
std::string TrustedCertificatesPEM;

struct TCurlFree {
    void operator()(CURL* handle) const { Curl().curl_easy_cleanup(handle); }
};

// What one GET collects, and why a callback stopped it.
struct TTransfer {
    CURL* Handle = nullptr;
    std::int64_t MaxContentLength = -1;
    std::chrono::milliseconds ResponseTimeout{0};
    bool Connected = false;
    // Real time, never the injectable clock: a test's frozen clock must not stop time-outs.
    TSteadyClock::time_point LastActivity = TSteadyClock::now();
    std::string Body;
    std::string Failure;

    bool TooLarge(std::int64_t bytes) const {
        return MaxContentLength >= 0 && bytes > MaxContentLength;
    }
    void FailTooLarge() {
        Failure = "The answer is larger than " + std::to_string(MaxContentLength) + " bytes.";
    }
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const std::size_t bytes = size * count;
    t.LastActivity = TSteadyClock::now();
    const std::string_view line(data, bytes);
    if (line == "\r\n" || line == "\n") {
        // The header block is complete: a length announced beyond the limit ends the
        // transfer before a byte of the body is read.
        curl_off_t announced = -1;
        if (Curl().curl_easy_getinfo(t.Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            t.TooLarge(announced)) {
            t.FailTooLarge();
            return 0;
        }
    }
    return bytes;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<TTransfer*>(user);
    const std::size_t bytes = size * count;
    t.LastActivity = TSteadyClock::now();
    if (t.TooLarge(static_cast<std::int64_t>(t.Body.size() + bytes))) {
        t.FailTooLarge();
        return 0;
    }
    t.Body.append(data, bytes);
    return bytes;
}

// Called at least about once a second, also while nothing arrives.
int OnProgress(void* user, curl_off_t announced, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<TTransfer*>(user);
    if (t.TooLarge(announced)) {
        t.FailTooLarge();
        return 1;
    }
    const auto now = TSteadyClock::now();
    if (!t.Connected) {
        // Until the request is on its way the connection time-out applies.
        curl_off_t sent = 0;
        if (Curl().curl_easy_getinfo(t.Handle, CURLINFO_PRETRANSFER_TIME_T, &sent) != CURLE_OK ||
            sent <= 0)
            return 0;
        t.Connected = true;
        t.LastActivity = now;
    }
    if (t.ResponseTimeout.count() > 0 && now - t.LastActivity > t.ResponseTimeout) {
        t.Failure = "The server did not answer within " +
                    std::to_string(t.ResponseTimeout.count()) + " ms.";
        return 1;
    }
    return 0;
}

template <class T>
void SetOption(CURL* handle, CURLoption option, T value) {
    // An option the library refuses (the protocol restriction above all) must not be
    // skipped silently.
    const CURLcode rc = Curl().curl_easy_setopt(handle, option, value);
    if (rc != CURLE_OK)
        throw ENetHTTPClientException(std::string("The HTTP client could not be set up: ") +
                                      Curl().curl_easy_strerror(rc));
}

}  // namespace

// Tests only: load libcurl under this name from now on (until it is loaded once).
void SetHttpLibraryForTests(const std::string& soname) {
    std::lock_guard<std::mutex> lock(CurlMutex);
    CurlLibraryName = soname;
}

// Tests only (declared in the test kit): trust exactly these PEM certificates from now
// on; the empty text goes back to the system's store.
void SetHttpTrustedCertificatesForTests(const std::string& pem) {
    std::lock_guard<std::mutex> lock(TrustMutex);
    TrustedCertificatesPEM = pem;
}

THTTPResponse THTTPClient::Get(const std::string& url) const {
    const TCurlApi& curl = Curl();
    std::unique_ptr<CURL, TCurlFree> handle(curl.curl_easy_init());
    if (!handle) throw ENetHTTPClientException("The HTTP client could not be created.");
    CURL* h = handle.get();

    TTransfer t;
    t.Handle = h;
    t.MaxContentLength = MaxContentLength;
    t.ResponseTimeout = std::chrono::milliseconds(ResponseTimeout > 0 ? ResponseTimeout : 0);
    char errorText[CURL_ERROR_SIZE] = {};

    SetOption(h, CURLOPT_ERRORBUFFER, errorText);
    SetOption(h, CURLOPT_URL, url.c_str());
    SetOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(h, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(h, CURLOPT_MAXREDIRS, 5L);
    SetOption(h, CURLOPT_NOSIGNAL, 1L);
    SetOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ConnectionTimeout > 0)
        SetOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectionTimeout));
    SetOption(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    SetOption(h, CURLOPT_HEADERDATA, &t);
    SetOption(h, CURLOPT_WRITEFUNCTION, &OnBody);
    SetOption(h, CURLOPT_WRITEDATA, &t);
    SetOption(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    SetOption(h, CURLOPT_XFERINFODATA, &t);
    SetOption(h, CURLOPT_NOPROGRESS, 0L);

    std::string trusted;
    {
        std::lock_guard<std::mutex> lock(TrustMutex);
        trusted = TrustedCertificatesPEM;
    }
    curl_blob blob{trusted.data(), trusted.size(), CURL_BLOB_COPY};
    if (!trusted.empty()) SetOption(h, CURLOPT_CAINFO_BLOB, &blob);

    const CURLcode rc = curl.curl_easy_perform(h);
    if (rc != CURLE_OK) {
        if (!t.Failure.empty()) throw ENetHTTPClientException(t.Failure);
        throw ENetHTTPClientException(errorText[0] != '\0' ? std::string(errorText)
                                                           : curl.curl_easy_strerror(rc));
    }
    long status = 0;
    curl.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    THTTPResponse response;
    response.StatusCode = static_cast<std::int32_t>(status);
    response.Content = std::move(t.Body);
    return response;
}

std::string UrlForDisplay(const std::string& url) {
    std::string shown = url;
    const std::size_t scheme = shown.find("://");
    if (scheme != std::string::npos) {
        // User-info may hold '?' or '#' (a password typed as it is), so the authority is
        // taken up to the first '/' before the query is cut.
        const std::size_t start = scheme + 3;
        const std::size_t end = shown.find('/', start);
        const std::size_t at =
            shown.substr(start, end == std::string::npos ? std::string::npos : end - start)
                .rfind('@');
        if (at != std::string::npos) shown.erase(start, at + 1);
    }
    const std::size_t cut = shown.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
    if (cut != std::string::npos) shown.erase(cut);
    return shown;
}

}  // namespace rtl
