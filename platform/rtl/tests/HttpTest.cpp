#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/Http.h"
#include "testkit/HttpTestServer.h"

namespace rtl {
// Tests only (Http.cpp): the name libcurl is loaded under.
void SetHttpLibraryForTests(const std::string& soname);
}  // namespace rtl

namespace {

using rtl::ENetHTTPClientException;
using rtl::THTTPClient;
using testkit::THttpAnswer;

constexpr std::int64_t Limit = 2097152;

THTTPClient LimitedClient() {
    THTTPClient client;
    client.ConnectionTimeout = 10000;
    client.ResponseTimeout = 10000;
    client.MaxContentLength = Limit;
    return client;
}

// The message of the client's failure, or "" when it did not fail.
std::string FailureOf(const THTTPClient& client, const std::string& url) {
    try {
        client.Get(url);
    } catch (const ENetHTTPClientException& e) {
        return e.Message();
    }
    return "";
}

TEST(Http, AnswersCarryTheirStatusAndTheBodyByteForByte) {
    testkit::THttpTestServer server;
    const std::string binary("{\"a\":1}\r\n\0\xff\xfe tail", 17);
    server.Answer("/config.json", {.Body = binary});
    server.Answer("/gone", {.Status = 410, .Reason = "Gone", .Body = "gone"});

    const auto ok = LimitedClient().Get(server.Url("/config.json?x=1"));
    EXPECT_EQ(ok.StatusCode, 200);
    EXPECT_EQ(ok.Content, binary);
    const auto missing = LimitedClient().Get(server.Url("/nothing"));
    EXPECT_EQ(missing.StatusCode, 404);
    EXPECT_EQ(missing.Content, "not found");
    EXPECT_EQ(LimitedClient().Get(server.Url("/gone")).StatusCode, 410);
    // The scheme's letter case does not matter.
    const std::string mixed = "hTtP" + server.Url("/config.json").substr(4);
    EXPECT_EQ(LimitedClient().Get(mixed).Content, binary);
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/config.json?x=1", "/nothing", "/gone", "/config.json"}));
}

TEST(Http, SizeLimitCountsTheAnnouncedLengthAndTheBytesRead) {
    testkit::THttpTestServer server;
    const std::string atLimit(Limit, 'a');
    const std::string beyond(Limit + 1, 'b');
    const std::string threeMB(3000000, 'c');
    server.Answer("/at-limit", {.Body = atLimit});
    server.Answer("/at-limit-unannounced", {.Body = atLimit, .ContentLength = -1});
    server.Answer("/announced", {.Body = threeMB});
    server.Answer("/unannounced", {.Body = threeMB, .ContentLength = -1});
    server.Answer("/one-more", {.Body = beyond, .ContentLength = -1});
    // Announced beyond the limit but nothing sent yet: the client must not wait for it.
    server.Answer("/announced-then-stall", {.Body = threeMB, .StallAfter = 200, .StallMs = 20000});

    EXPECT_EQ(LimitedClient().Get(server.Url("/at-limit")).Content.size(), atLimit.size());
    EXPECT_EQ(LimitedClient().Get(server.Url("/at-limit-unannounced")).Content.size(),
              atLimit.size());
    const std::string tooLarge = "The answer is larger than 2097152 bytes.";
    for (const char* path : {"/announced", "/unannounced", "/one-more"})
        EXPECT_EQ(FailureOf(LimitedClient(), server.Url(path)), tooLarge) << path;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf(LimitedClient(), server.Url("/announced-then-stall")), tooLarge);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Http, LyingContentLength) {
    testkit::THttpTestServer server;
    server.Answer("/short", {.Body = "0123456789", .ContentLength = 100});
    server.Answer("/long", {.Body = "0123456789", .ContentLength = 5});
    // Fewer bytes than announced: the answer is incomplete, never a success.
    EXPECT_NE(FailureOf(LimitedClient(), server.Url("/short")), "");
    // More bytes than announced: the announced length is the body.
    EXPECT_EQ(LimitedClient().Get(server.Url("/long")).Content, "01234");
}

TEST(Http, StalledServerTimesOut) {
    testkit::THttpTestServer server;
    server.Answer("/silent", {.Body = "never", .StallAfter = 0, .StallMs = 30000});
    server.Answer("/half", {.Body = std::string(1000, 'x'), .StallAfter = 300, .StallMs = 30000});
    server.Answer("/slow-but-in-time", {.Body = "late", .StallAfter = 0, .StallMs = 300});
    THTTPClient client = LimitedClient();
    client.ResponseTimeout = 700;
    for (const char* path : {"/silent", "/half"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FailureOf(client, server.Url(path)), "The server did not answer within 700 ms.")
            << path;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(700)) << path;
        EXPECT_LT(took, std::chrono::seconds(5)) << path;
    }
    EXPECT_EQ(client.Get(server.Url("/slow-but-in-time")).Content, "late");
}

TEST(Http, NoServerIsAFailure) {
    int port = 0;
    {
        testkit::THttpTestServer gone;
        port = gone.Port();
    }
    EXPECT_NE(FailureOf(LimitedClient(), "http://127.0.0.1:" + std::to_string(port) + "/x"), "");
    EXPECT_NE(FailureOf(LimitedClient(), "http://"), "");
}

TEST(Http, OnlyHttpAndHttpsAlsoAfterRedirects) {
    testkit::THttpTestServer server;
    server.Answer("/target", {.Body = "followed"});
    server.Answer("/moved", THttpAnswer::Redirect(302, server.Url("/target")));
    server.Answer("/to-file", THttpAnswer::Redirect(302, "file:///etc/hostname"));
    server.Answer("/to-ftp", THttpAnswer::Redirect(301, "ftp://127.0.0.1/x"));
    server.Answer("/loop", THttpAnswer::Redirect(302, server.Url("/loop")));

    EXPECT_EQ(LimitedClient().Get(server.Url("/moved")).Content, "followed");
    for (const char* path : {"/to-file", "/to-ftp", "/loop"})
        EXPECT_NE(FailureOf(LimitedClient(), server.Url(path)), "") << path;
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"})
        EXPECT_NE(FailureOf(LimitedClient(), url), "") << url;
    // The file was never read: the redirect to it is all the server saw of that request.
    EXPECT_EQ(server.Requests().size(), 2u + 1u + 1u + 6u);
}

TEST(Http, HttpsVerifiesTheServerCertificate) {
    testkit::THttpsTestServer https;
    https.Answer("config.json", 200, "{\"secure\":true}");
    // The test server's certificate is in no trust store.
    EXPECT_NE(FailureOf(LimitedClient(), https.Url("config.json")), "");

    https.TrustItsCertificate();
    const auto ok = LimitedClient().Get(https.Url("config.json"));
    EXPECT_EQ(ok.StatusCode, 200);
    EXPECT_EQ(ok.Content, "{\"secure\":true}");
    // The name must match too: the certificate names 127.0.0.1 and localhost only.
    std::string other = https.Url("config.json");
    other.replace(other.find("127.0.0.1"), 9, "127.0.0.2");
    EXPECT_NE(FailureOf(LimitedClient(), other), "");

    // A plain address may send the client on to a secure one.
    testkit::THttpTestServer plain;
    plain.Answer("/moved", THttpAnswer::Redirect(301, https.Url("config.json")));
    EXPECT_EQ(LimitedClient().Get(plain.Url("/moved")).Content, "{\"secure\":true}");
}

// Which of libcurl and libcrypto the process has mapped now.
std::string MappedNetworkLibraries() {
    std::ifstream maps("/proc/self/maps");
    bool curl = false, crypto = false;
    for (std::string line; std::getline(maps, line);) {
        curl = curl || line.find("/libcurl") != std::string::npos;
        crypto = crypto || line.find("/libcrypto") != std::string::npos;
    }
    return std::string(curl ? "libcurl " : "") + (crypto ? "libcrypto" : "");
}

// Runs body in a child process; its text comes back ("" for a child that died).
template <class F>
std::string InChild(F&& body) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child forks from a process that may run threads; it starts whatever threads
        // it needs itself, and a hang ends it instead of the test run.
        ::alarm(60);
        ::close(out[0]);
        const std::string text = body();
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

// Loading the add-in library maps neither libcurl nor, through it, libcrypto: libcurl
// comes with the first download.
TEST(Http, LibcurlIsLoadedWithTheFirstDownloadOnly) {
    const std::string library =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/libSorvane64.so";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "libSorvane64.so is not built beside the tests";
    if (!MappedNetworkLibraries().empty()) GTEST_SKIP() << "an earlier test in this process downloaded";
    const std::string steps = InChild([&] {
        std::string log = "start: " + MappedNetworkLibraries() + "|";
        testkit::THttpTestServer server;
        server.Answer("/x", {.Body = "x"});
        const std::string url = server.Url("/x");
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return log + "dlopen failed: " + ::dlerror();
        log += "loaded: " + MappedNetworkLibraries() + "|";
        const std::string answer = LimitedClient().Get(url).Content;
        return log + "answer " + answer + ": " + MappedNetworkLibraries();
    });
    EXPECT_EQ(steps.substr(0, steps.find(": libcurl")), "start: |loaded: |answer x");
    EXPECT_NE(steps.find("answer x: libcurl"), std::string::npos) << steps;
}

// Without libcurl a download fails with a text that names it, and a later one retries.
TEST(Http, AMissingLibcurlIsNamed) {
    const std::string result = InChild([&] {
        testkit::THttpTestServer server;
        server.Answer("/x", {.Body = "x"});
        const std::string url = server.Url("/x");
        rtl::SetHttpLibraryForTests("libsorvane-no-such-curl.so.4");
        const std::string failure = FailureOf(LimitedClient(), url);
        rtl::SetHttpLibraryForTests("libcurl.so.4");
        const std::string answer = LimitedClient().Get(url).Content;
        return failure + "|" + answer;
    });
    EXPECT_EQ(result.substr(0, result.find(" (")),
              "The HTTP client is not available: libsorvane-no-such-curl.so.4 could not be loaded")
        << result;
    EXPECT_EQ(result.substr(result.find("|")), "|x") << result;
}

TEST(Http, UrlForDisplayDropsUserInfoQueryAndFragment) {
    struct {
        const char* url;
        const char* shown;
    } const cases[] = {
        {"https://config.example.org/sorvane.json", "https://config.example.org/sorvane.json"},
        {"https://admin:s3cret@config.example.org/a.json?token=abc#part",
         "https://config.example.org/a.json"},
        {"HTTP://user@host:8080/x", "HTTP://host:8080/x"},
        {"http://u:p?w#d@host/x?y", "http://host/x"},
        {"http://host?next=http://u:p@other/", "http://host"},
        {"http://host#frag", "http://host"},
        {"HTTPserver?key=1", "HTTPserver"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rtl::UrlForDisplay(c.url), c.shown) << c.url;
}

}  // namespace
