#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/ProcessIdentity.h"
#include "platform/win/Registry.h"
#include "platform/win/Resources.h"
#include "protection/Crypto.OpenSSL.Certificates.h"
#include "testkit/ConfigSigner.h"
#include "testkit/HttpTestServer.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;
using rtl::TJSONObject;

const std::string NotReached = "could not be reached";
const std::string NotValid = "is not a valid configuration file";
const std::string NotComplete = "is not complete (a section or the classifications are missing)";
const std::string NotTrusted =
    "failed its integrity check (its signature does not match - it is not signed, or was changed)";
const std::string BoxHead = "Sorvane: Error - No usable configuration.\r";
const std::string BoxTail =
    "Sorvane will not work properly. Please contact directly your administrator";
const std::string LastSaved = "the last configuration saved on this computer";
const std::string NoConfiguration = "ERROR - NO CONFIGURATION FILE AVAILABLE";

std::string ToastXml(const std::string& title, const std::string& text) {
    return "<toast><visual><binding template=\"ToastGeneric\"><text>" + EscapeXml(title) +
           "</text><text>" + EscapeXml(text) + "</text></binding></visual></toast>";
}

std::string NoticeText(const std::string& primary, const std::string& reason,
                       const std::string& used) {
    return "The configuration " + primary + " " + reason + ". Sorvane uses " + used +
           ". Contact your administrator if this continues.";
}

// The JSON text with one change made to its parsed form, written compact.
std::string Edited(const std::string& json, const std::function<void(TJSONObject&)>& edit) {
    std::unique_ptr<TJSONObject> config = ParseJsonObject(json, "sample");
    edit(*config);
    return config->ToJSON();
}

// The message the runtime gives for a file it cannot read.
std::string ReadError(const std::string& path) {
    try {
        rtl::ReadFileBytes(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A deep copy with every object's members in reverse order.
std::unique_ptr<rtl::TJSONValue> Reversed(const rtl::TJSONValue& value) {
    if (const TJSONObject* obj = value.AsObject()) {
        auto result = std::make_unique<TJSONObject>();
        for (int i = obj->Count() - 1; i >= 0; --i)
            result->Add(obj->Name(i), Reversed(*obj->Items(i)));
        return result;
    }
    if (const rtl::TJSONArray* arr = value.AsArray()) {
        auto result = std::make_unique<rtl::TJSONArray>();
        for (int i = 0; i < arr->Count(); ++i) result->Add(Reversed(*arr->Items(i)));
        return result;
    }
    return value.Clone();
}

// One situation of the machine's sources, and everything it must leave behind.
struct TSituation {
    std::string Name;
    std::string Primary, Secondary;      // registry values; empty: not set
    std::optional<std::string> Earlier;  // the copy stored before
    bool Result = true;
    std::vector<std::string> Log;
    std::string NoticeTitle, NoticeText;  // no notice when empty
    std::string Box;                      // no error box when empty
    bool NoticeDateWritten = false;
    std::optional<std::string> Copy;  // the stored copy afterwards; none: no file
    bool HoldCopy = false;            // another program holds the stored copy
    bool DenyUserRegistry = false;
};

class ConfigFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        rtl::FormatSettings() = rtl::TFormatSettings{};  // dd/mm/yyyy
        kit.Loop().Clock().SetUtc(rtl::EncodeDateTime(2025, 3, 14, 9, 5, 7, 0));
        // Each test names its own sources.
        kit.InstallNoConfiguration();
        module = &kit.Attach(ohaWord);
        local = kit.AppData() + "/Sorvane.json";
        candidate = local + "." + std::to_string(win::GetCurrentProcessId()) + ".new";
        good = signer.Sign(testkit::SampleConfiguration());
        alternative = signer.Sign(Edited(testkit::SampleConfiguration(), [](TJSONObject& c) {
            JsonSetStr(*JsonGetObject(&c, "version_control"), "version", "alternative");
        }));
        earlier = signer.Sign(Edited(testkit::SampleConfiguration(), [](TJSONObject& c) {
            JsonSetStr(*JsonGetObject(&c, "version_control"), "version", "earlier");
        }));
    }

    std::string File(const std::string& name, const std::string& content) {
        const std::string path = kit.ScratchPath(name);
        rtl::WriteFileAtomic(path, content, 0644);
        return path;
    }

    static void SetSources(const std::string& primary, const std::string& secondary) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\SOR_VANE", true));
        reg.DeleteValue("ConfigFile");
        reg.DeleteValue("AlternateConfigFile");
        if (!primary.empty()) reg.WriteString("ConfigFile", primary);
        if (!secondary.empty()) reg.WriteString("AlternateConfigFile", secondary);
    }

    static std::optional<std::string> NoticeDate() {
        win::TRegistry reg(win::KEY_READ);
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly("Software\\Sorvane") || !reg.ValueExists("ConfigNotice"))
            return std::nullopt;
        return reg.ReadString("ConfigNotice");
    }

    static void ForgetNoticeDate() {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_CURRENT_USER);
        reg.DeleteKey("Software\\Sorvane");
    }

    bool Preload() { return module->preloadConfigFile(local, verified); }

    std::vector<std::string> ToastsSince(std::size_t first) const {
        std::vector<std::string> shown;
        const auto toasts = kit.Toasts();
        for (std::size_t i = first; i < toasts.size(); ++i) shown.push_back(toasts[i].Content);
        return shown;
    }

    void Run(const TSituation& s) {
        SCOPED_TRACE(s.Name);
        rtl::TryDeleteFile(local);
        rtl::TryDeleteFile(LogFilePath());
        ForgetNoticeDate();
        if (s.Earlier) rtl::WriteFileAtomic(local, *s.Earlier);
        SetSources(s.Primary, s.Secondary);
        const std::size_t toastsBefore = kit.Toasts().size();
        const std::size_t beepsBefore = beeps.Beeps().size();
        if (!s.Box.empty()) kit.Dialogs().ExpectMessage(vcl::mtError, s.Box, vcl::mrOk);
        if (s.HoldCopy) rtl::SetFileHeldForTests(local, true);
        if (s.DenyUserRegistry) win::SetRegistryWriteDenied(win::HKEY_CURRENT_USER, true);

        const bool result = Preload();

        rtl::SetFileHeldForTests(local, false);
        win::SetRegistryWriteDenied(win::HKEY_CURRENT_USER, false);
        EXPECT_EQ(result, s.Result);
        EXPECT_EQ(verified, s.Result ? s.Copy.value_or("?") : "");
        EXPECT_EQ(kit.LogTexts(), s.Log);
        std::vector<std::string> toasts;
        if (!s.Box.empty()) toasts.push_back(ToastXml("Sorvane", NoConfiguration));
        if (!s.NoticeTitle.empty()) toasts.push_back(ToastXml(s.NoticeTitle, s.NoticeText));
        EXPECT_EQ(ToastsSince(toastsBefore), toasts);
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        EXPECT_EQ(beeps.Beeps().size() - beepsBefore, s.Box.empty() ? 0u : 1u);
        if (!s.Box.empty() && !beeps.Beeps().empty()) {
            EXPECT_EQ(beeps.Beeps().back(), (win::TBeep{600, 600}));
        }
        EXPECT_EQ(NoticeDate(),
                  s.NoticeDateWritten ? std::optional<std::string>("14/03/2025") : std::nullopt);
        if (s.Copy) {
            EXPECT_EQ(rtl::ReadFileBytes(local), *s.Copy);
        } else {
            EXPECT_FALSE(rtl::FileExists(local));
        }
        // Neither the candidate nor a temporary file of the copy stays behind.
        EXPECT_EQ(rtl::ListFiles(kit.AppData(), "Sorvane.json?*"), std::vector<std::string>{});
    }

    testkit::TModuleKit kit;
    testkit::TConfigSigner signer;
    win::TBeepRecorder beeps;
    TAddInModule* module = nullptr;
    std::string local, candidate, good, alternative, earlier, verified;
};

TEST_F(ConfigFetch, SourceSituations) {
    testkit::THttpTestServer server;
    server.Answer("/good.json", {.Body = good});
    server.Answer("/big.json", {.Body = std::string(3000000, ' ')});
    const std::string goodFile = File("good.json", good);
    const std::string altFile = File("alternative.json", alternative);
    const std::string tampered =
        File("tampered.json", Edited(good, [](TJSONObject& c) {
                 JsonSetInt(*JsonGetObject(&c, "powerPoint_control"), "posTop", 11);
             }));
    const std::string noQuickSelect =
        File("no-quickselect.json",
             signer.Sign(Edited(testkit::SampleConfiguration(),
                                [](TJSONObject& c) { JsonRemoveKey(c, "quickSelect"); })));
    const std::string corrupt = File("corrupt.json", "{\"sorvane_control\": ");
    const std::string missing = kit.ScratchPath("missing.json");
    const std::string notFound = server.Url("/missing.json");
    const std::string big = server.Url("/big.json");
    const std::string noCopyLine =
        "WARNING - configuration file " + local + ": " + ReadError(local);
    const std::string alternativeUsed = "the alternative configuration (" + altFile + ")";
    const std::string port = std::to_string(server.Port());

    const TSituation situations[] = {
        {.Name = "primary good: the earlier copy is replaced, nobody is told",
         .Primary = goodFile,
         .Secondary = altFile,
         .Earlier = earlier,
         .Copy = good},
        {.Name = "primary unreachable, secondary good",
         .Primary = missing,
         .Secondary = altFile,
         .Log = {"WARNING - PRIMARY CONFIG FILE NOT REACHABLE - " + missing},
         .NoticeTitle = "Configuration not loaded",
         .NoticeText = NoticeText(missing, NotReached, alternativeUsed),
         .NoticeDateWritten = true,
         .Copy = alternative},
        {.Name = "primary tampered with, no secondary, an earlier good copy",
         .Primary = tampered,
         .Earlier = earlier,
         .Log = {"WARNING - PRIMARY CONFIG FILE INTEGRITY CORRUPT - " + tampered,
                 "WARNING - SECONDARY CONFIG FILE NOT REACHABLE - "},
         .NoticeTitle = "Configuration not trusted",
         .NoticeText = NoticeText(tampered, NotTrusted, LastSaved),
         .Copy = earlier},
        {.Name = "primary without quickSelect",
         .Primary = noQuickSelect,
         .Secondary = altFile,
         .Log = {"WARNING - new configuration without the \"quickSelect\" section",
                 "WARNING - PRIMARY CONFIG FILE INCOMPLETE - " + noQuickSelect},
         .NoticeTitle = "Configuration not loaded",
         .NoticeText = NoticeText(noQuickSelect, NotComplete, alternativeUsed),
         .NoticeDateWritten = true,
         .Copy = alternative},
        {.Name = "a 404 and a 3 MB download leave no candidate",
         .Primary = notFound,
         .Secondary = big,
         .Earlier = earlier,
         .Log = {"WARNING - PRIMARY CONFIG FILE NOT REACHABLE - " + notFound,
                 "WARNING - configuration download " + big +
                     ": The answer is larger than 2097152 bytes.",
                 "WARNING - SECONDARY CONFIG FILE NOT REACHABLE - " + big},
         .NoticeTitle = "Configuration not loaded",
         .NoticeText = NoticeText(notFound, NotReached, LastSaved),
         .NoticeDateWritten = true,
         .Copy = earlier},
        {.Name = "hTtP is a download",
         .Primary = "hTtP" + server.Url("/good.json").substr(4),
         .Copy = good},
        {.Name = "a UNC-style path is a copy", .Primary = "/" + goodFile, .Copy = good},
        {.Name = "addresses are shown without user-info and query",
         .Primary = "http://admin:pa55@127.0.0.1:" + port + "/big.json?token=s3cret#x",
         .Secondary = altFile,
         .Log = {"WARNING - configuration download http://127.0.0.1:" + port +
                     "/big.json: The answer is larger than 2097152 bytes.",
                 "WARNING - PRIMARY CONFIG FILE NOT REACHABLE - http://127.0.0.1:" + port +
                     "/big.json"},
         .NoticeTitle = "Configuration not loaded",
         .NoticeText =
             NoticeText("http://127.0.0.1:" + port + "/big.json", NotReached, alternativeUsed),
         .NoticeDateWritten = true,
         .Copy = alternative},
        {.Name = "the copy cannot be replaced: the earlier one is used",
         .Primary = goodFile,
         .Earlier = earlier,
         .Log = {"WARNING - the configuration could not be stored locally (Device or resource "
                 "busy) - the last "
                 "one saved is used"},
         .Copy = earlier,
         .HoldCopy = true},
        {.Name = "the user's registry cannot be written: no notice",
         .Primary = missing,
         .Secondary = altFile,
         .Log = {"WARNING - PRIMARY CONFIG FILE NOT REACHABLE - " + missing},
         .Copy = alternative,
         .DenyUserRegistry = true},
        {.Name = "nothing usable, no alternative set",
         .Result = false,
         .Log = {"WARNING - PRIMARY CONFIG FILE NOT REACHABLE - ",
                 "WARNING - SECONDARY CONFIG FILE NOT REACHABLE - ", noCopyLine, NoConfiguration},
         .Box = BoxHead + "The configuration  could not be reached.\r" + BoxTail},
        {.Name = "nothing usable, the alternative failed too",
         .Primary = corrupt,
         .Secondary = missing,
         .Result = false,
         .Log = {"WARNING - configuration file " + candidate + ": Invalid JSON: " + candidate + ".",
                 "WARNING - PRIMARY CONFIG FILE CORRUPT - " + corrupt,
                 "WARNING - SECONDARY CONFIG FILE NOT REACHABLE - " + missing, noCopyLine,
                 NoConfiguration},
         .Box = BoxHead + "The configuration " + corrupt + " " + NotValid +
                ".\rThe alternative configuration " + missing + " " + NotReached + ".\r" + BoxTail},
        {.Name = "an earlier copy that was changed is no fallback",
         .Primary = missing,
         .Earlier = rtl::ReadFileBytes(tampered),
         .Result = false,
         .Log = {"WARNING - PRIMARY CONFIG FILE NOT REACHABLE - " + missing,
                 "WARNING - SECONDARY CONFIG FILE NOT REACHABLE - ", NoConfiguration},
         .Box = BoxHead + "The configuration " + missing + " " + NotReached + ".\r" + BoxTail,
         .Copy = rtl::ReadFileBytes(tampered)},
        {.Name = "the primary accepted but its copy not stored, the alternative not tried",
         .Primary = goodFile,
         .Secondary = altFile,
         .Result = false,
         .Log = {"WARNING - the configuration could not be stored locally (Device or resource "
                 "busy) - the last "
                 "one saved is used",
                 noCopyLine, NoConfiguration},
         .Box = BoxHead + "The configuration " + goodFile + " .\rThe alternative configuration " +
                altFile + " was not tried.\r" + BoxTail,
         .HoldCopy = true},
    };
    for (const TSituation& s : situations) Run(s);
    EXPECT_NE(std::find(server.Requests().begin(), server.Requests().end(), "/good.json"),
              server.Requests().end());
}

TEST_F(ConfigFetch, NotLoadedIsToldOnceADayNotTrustedEveryTime) {
    const std::string altFile = File("alternative.json", alternative);
    const std::string missing = kit.ScratchPath("missing.json");
    SetSources(missing, altFile);
    const std::string notLoaded = ToastXml(
        "Configuration not loaded",
        NoticeText(missing, NotReached, "the alternative configuration (" + altFile + ")"));
    EXPECT_TRUE(Preload());
    EXPECT_TRUE(Preload());
    EXPECT_EQ(ToastsSince(0), std::vector<std::string>{notLoaded});
    EXPECT_EQ(NoticeDate(), "14/03/2025");
    kit.Loop().Clock().SetUtc(rtl::EncodeDateTime(2025, 3, 15, 8, 0, 0, 0));
    EXPECT_TRUE(Preload());
    EXPECT_EQ(ToastsSince(1), std::vector<std::string>{notLoaded});
    EXPECT_EQ(NoticeDate(), "15/03/2025");

    const std::string tampered =
        File("tampered.json", Edited(good, [](TJSONObject& c) {
                 JsonSetStr(*JsonGetObject(&c, "sorvane_control"), "propertyKeyName", "X");
             }));
    SetSources(tampered, "");
    ForgetNoticeDate();
    const std::string notTrusted =
        ToastXml("Configuration not trusted", NoticeText(tampered, NotTrusted, LastSaved));
    EXPECT_TRUE(Preload());
    EXPECT_TRUE(Preload());
    EXPECT_EQ(ToastsSince(2), (std::vector<std::string>{notTrusted, notTrusted}));
    EXPECT_EQ(NoticeDate(), std::nullopt);
    EXPECT_EQ(rtl::ReadFileBytes(local), alternative);
}

TEST_F(ConfigFetch, ReadOnlySourceLeavesTheCopyReplaceable) {
    const std::string source = File("read-only.json", good);
    ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
    SetSources(source, "");
    EXPECT_TRUE(Preload());
    EXPECT_EQ(rtl::FileGetAttr(local) & rtl::faReadOnly, 0u);

    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    rtl::WriteFileAtomic(source, alternative);
    ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
    EXPECT_TRUE(Preload());
    EXPECT_EQ(rtl::ReadFileBytes(local), alternative);
    EXPECT_EQ(verified, alternative);
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{});
}

TEST_F(ConfigFetch, VerifiedBytesAreTheBytesThatWereChecked) {
    // A copy with a byte-order mark and the administrator's layout: what the load gets is
    // exactly what was read and verified, not a rewritten form.
    const std::string pretty = "\xEF\xBB\xBF" + ParseJsonObject(good, "good")->Format();
    SetSources(File("pretty.json", pretty), "");
    EXPECT_TRUE(Preload());
    EXPECT_EQ(verified, pretty);
    EXPECT_EQ(ParseConfigBytes(verified, local)->ToJSON(), good);
}

TEST_F(ConfigFetch, DownloadWritesTheBodyOrLeavesNoFile) {
    testkit::THttpTestServer server;
    const std::string atLimit(2097152, 'x');
    server.Answer("/good.json", {.Body = good});
    server.Answer("/at-limit.json", {.Body = atLimit, .ContentLength = -1});
    server.Answer("/big.json", {.Body = std::string(3000000, ' '), .ContentLength = -1});
    server.Answer("/error.json", {.Status = 500, .Reason = "Internal Server Error", .Body = good});
    server.Answer("/moved.json", testkit::THttpAnswer::Redirect(302, server.Url("/good.json")));
    server.Answer("/to-file.json",
                  testkit::THttpAnswer::Redirect(302, "file://" + File("good.json", good)));
    const std::string target = kit.ScratchPath("download.json");

    struct {
        std::string url;
        std::optional<std::string> body;  // none: the download fails
        std::vector<std::string> log;
    } const cases[] = {
        {server.Url("/good.json"), good, {}},
        {server.Url("/moved.json"), good, {}},
        {server.Url("/at-limit.json"), atLimit, {}},
        {server.Url("/missing.json"), std::nullopt, {}},
        {server.Url("/error.json"), std::nullopt, {}},
        {server.Url("/big.json?key=1"),
         std::nullopt,
         {"WARNING - configuration download " + server.Url("/big.json") +
          ": The answer is larger than 2097152 bytes."}},
        {server.Url("/to-file.json"),
         std::nullopt,
         {"WARNING - configuration download " + server.Url("/to-file.json") +
          ": Protocol \"file\" not supported or disabled in libcurl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        rtl::TryDeleteFile(LogFilePath());
        rtl::WriteFileAtomic(target, "left from before");
        EXPECT_EQ(module->GetInetFile(c.url, target), c.body.has_value());
        if (c.body) {
            EXPECT_EQ(rtl::ReadFileBytes(target), *c.body);
        } else {
            EXPECT_FALSE(rtl::FileExists(target));
        }
        EXPECT_EQ(kit.LogTexts(), c.log);
    }

    testkit::THttpsTestServer https;
    https.Answer("config.json", 200, good);
    EXPECT_FALSE(module->GetInetFile(https.Url("config.json"), target));
    https.TrustItsCertificate();
    EXPECT_TRUE(module->GetInetFile(https.Url("config.json"), target));
    EXPECT_EQ(rtl::ReadFileBytes(target), good);
}

TEST_F(ConfigFetch, DownloadGivesUpOnASilentServerAfterTenSeconds) {
    testkit::THttpTestServer server;
    server.Answer("/silent.json", {.Body = good, .StallAfter = 0, .StallMs = 60000});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(module->GetInetFile(server.Url("/silent.json"), kit.ScratchPath("download.json")));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(13));
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{
                                  "WARNING - configuration download " + server.Url("/silent.json") +
                                  ": The server did not answer within 10000 ms."});
}

TEST_F(ConfigFetch, SourcesAreReadFromTheMachineKeyOnly) {
    EXPECT_EQ(getConfigFileName(1), "");
    SetSources("\\\\server\\share\\sorvane.json", "https://config.example.org/sorvane.json");
    EXPECT_EQ(getConfigFileName(1), "\\\\server\\share\\sorvane.json");
    EXPECT_EQ(getConfigFileName(2), "https://config.example.org/sorvane.json");
    EXPECT_EQ(getConfigFileName(0), "");
    EXPECT_EQ(getConfigFileName(3), "");
    // The user's own registry names no source.
    win::TRegistry user;
    user.SetRootKey(win::HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("\\SOFTWARE\\SOR_VANE", true));
    user.WriteString("ConfigFile", "/home/user/own.json");
    EXPECT_EQ(getConfigFileName(1), "\\\\server\\share\\sorvane.json");
    // A value of another type names no source.
    win::TRegistry machine;
    machine.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\SOFTWARE\\SOR_VANE", true));
    machine.DeleteValue("AlternateConfigFile");
    machine.WriteInteger("AlternateConfigFile", 7);
    EXPECT_EQ(getConfigFileName(2), "");
    // Reading needs no write access.
    win::SetRegistryWriteDenied(win::HKEY_LOCAL_MACHINE, true);
    EXPECT_EQ(getConfigFileName(1), "\\\\server\\share\\sorvane.json");
    win::SetRegistryWriteDenied(win::HKEY_LOCAL_MACHINE, false);
}

TEST_F(ConfigFetch, SyntaxTestReadsAsTheSettingsLoaderDoes) {
    struct {
        const char* name;
        std::string bytes;
        bool valid;
    } const cases[] = {
        {"compact", good, true},
        {"with byte-order mark", "\xEF\xBB\xBF" + good, true},
        {"cut short", good.substr(0, good.size() / 2), false},
        {"UTF-16", std::string("\xFF\xFE{\0}\0", 6), false},
        {"duplicate member", "{\"a\":1,\"A\":2}", false},
        {"array root", "[]", false},
        {"lone surrogate", "{\"a\":\"\\ud800\"}", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rtl::TryDeleteFile(LogFilePath());
        const std::string f = File("syntax.json", c.bytes);
        std::string loaderMessage;
        try {
            LoadJsonFile(f);
        } catch (const std::exception& e) {
            loaderMessage = e.what();
        }
        EXPECT_EQ(module->testJSONFileSyntax(f), c.valid);
        EXPECT_EQ(loaderMessage.empty(), c.valid);
        EXPECT_EQ(kit.LogTexts(), c.valid
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{"WARNING - configuration file " +
                                                                 f + ": " + loaderMessage});
        // The bytes read once give what the loader gives for the file.
        try {
            EXPECT_EQ(ParseConfigBytes(c.bytes, f)->ToJSON(), LoadJsonFile(f)->ToJSON());
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), loaderMessage);
        }
    }
    rtl::TryDeleteFile(LogFilePath());
    const std::string missing = kit.ScratchPath("missing.json");
    EXPECT_FALSE(module->testJSONFileSyntax(missing));
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{"WARNING - configuration file " + missing +
                                                       ": " + ReadError(missing)});
}

TEST_F(ConfigFetch, CompletenessNamesTheFirstGap) {
    const char* const sections[] = {"sorvane_control",  "classification_formatting",
                                    "outlook_control",  "word_document_control",
                                    "excel_control",    "powerPoint_control",
                                    "version_control",  "crypto_control",
                                    "classifications",  "quickSelect",
                                    "release_markings", "release_groups"};
    auto line = [](const std::string& section) {
        return "WARNING - new configuration without the \"" + section + "\" section";
    };
    struct TCase {
        std::string name;
        std::function<void(TJSONObject&)> edit;
        std::string log;  // empty: complete
    };
    std::vector<TCase> cases;
    for (const char* section : sections)
        cases.push_back({std::string("without ") + section,
                         [section](TJSONObject& c) { JsonRemoveKey(c, section); }, line(section)});
    cases.push_back({"an object section given as an array",
                     [](TJSONObject& c) {
                         JsonSetValue(c, "excel_control", std::make_unique<rtl::TJSONArray>());
                     },
                     line("excel_control")});
    cases.push_back(
        {"an array section given as an object",
         [](TJSONObject& c) { JsonSetValue(c, "release_groups", std::make_unique<TJSONObject>()); },
         line("release_groups")});
    cases.push_back({"objects are tested before arrays",
                     [](TJSONObject& c) {
                         JsonRemoveKey(c, "classifications");
                         JsonRemoveKey(c, "crypto_control");
                     },
                     line("crypto_control")});
    cases.push_back({"no classification",
                     [](TJSONObject& c) {
                         JsonSetValue(c, "classifications", std::make_unique<rtl::TJSONArray>());
                     },
                     "WARNING - new configuration without classifications"});
    cases.push_back(
        {"no classification with a name",
         [](TJSONObject& c) {
             JsonSetValue(
                 c, "classifications",
                 ParseJsonStrict(R"(["UNCLASSIFIED", {"real": ""}, {"class": "U"}, null])", "x"));
         },
         "WARNING - new configuration without classifications"});
    cases.push_back({"one named classification is enough",
                     [](TJSONObject& c) {
                         JsonSetValue(c, "classifications",
                                      ParseJsonStrict(R"([{"real": ""}, {"real": "X"}])", "x"));
                     },
                     ""});
    // Optional sections may be missing.
    cases.push_back(
        {"without the optional sections",
         [](TJSONObject& c) {
             for (const char* optional : {"categories", "release_form", "review_control"})
                 JsonRemoveKey(c, optional);
         },
         ""});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        rtl::TryDeleteFile(LogFilePath());
        const std::string f = File("complete.json", Edited(testkit::SampleConfiguration(), c.edit));
        EXPECT_EQ(module->testConfigFileComplete(f), c.log.empty());
        EXPECT_EQ(kit.LogTexts(),
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
    EXPECT_FALSE(module->testConfigFileComplete(kit.ScratchPath("missing.json")));
}

// ---- signatures ----

TEST_F(ConfigFetch, SignatureSurvivesLayoutMemberOrderAndEscapes) {
    std::unique_ptr<TJSONObject> parsed = ParseJsonObject(good, "good");
    std::string escaped = good;
    const std::size_t at = escaped.find("RESTRICTED");
    ASSERT_NE(at, std::string::npos);
    escaped.replace(at, 10, "RESTRICT\\u0045D");
    struct {
        const char* name;
        std::string text;
    } const variants[] = {
        {"as signed", good},
        {"re-indented", parsed->Format()},
        {"members in reverse order, re-indented", Reversed(*parsed)->Format()},
        {"a letter escaped", escaped},
        {"with byte-order mark and CR LF",
         "\xEF\xBB\xBF" + rtl::StringReplaceAll(parsed->Format(), "\n", "\r\n")},
    };
    const auto cert = TCertLoader::LoadCertificate(signer.CertificatePEM());
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string f = File("variant.json", v.text);
        EXPECT_TRUE(VerifyConfigFile(f, cert.get()));
        EXPECT_TRUE(VerifyConfigSignature(f));
    }
}

TEST_F(ConfigFetch, AnyChangeBreaksTheSignature) {
    auto changed = [this](const std::function<void(TJSONObject&)>& edit) {
        return Edited(good, edit);
    };
    auto versionControl = [](TJSONObject& c) -> TJSONObject& {
        return *JsonGetObject(&c, "version_control");
    };
    std::string signature;
    SplitConfigSignature(ParseJsonObject(good, "good").get(), signature);
    const std::string raw = rtl::Base64Decode(signature).value_or("");
    ASSERT_EQ(raw.size(), 132u);
    std::string flipped = raw;
    flipped[70] = static_cast<char>(flipped[70] ^ 1);

    testkit::TConfigSigner other;  // installs itself: put the first signer back
    SetConfigSignerForTests(signer.CertificatePEM());

    struct {
        const char* name;
        std::string text;
    } const cases[] = {
        {"a classification's name", changed([](TJSONObject& c) {
             JsonSetStr(*JsonArrayObject(JsonGetArray(&c, "classifications"), 0), "real",
                        "UNCLASSIFIEd");
         })},
        {"a number", changed([](TJSONObject& c) {
             JsonSetInt(*JsonGetObject(&c, "powerPoint_control"), "posLeft", -21);
         })},
        {"a Boolean", changed([](TJSONObject& c) {
             JsonSetBool(*JsonGetObject(&c, "crypto_control"), "allowEncryption", false);
         })},
        {"another member of version_control",
         changed([&](TJSONObject& c) { JsonSetStr(versionControl(c), "version", "1.5"); })},
        {"a member added", changed([](TJSONObject& c) { JsonSetStr(c, "extra", ""); })},
        {"a section removed", changed([](TJSONObject& c) { JsonRemoveKey(c, "categories"); })},
        {"an array element removed",
         changed([](TJSONObject& c) { JsonGetArray(&c, "classifications")->Delete(1); })},
        {"a string that became a number", changed([](TJSONObject& c) {
             JsonSetInt(*JsonGetObject(&c, "version_control"), "version", 14);
         })},
        {"a bit of the signature", changed([&](TJSONObject& c) {
             JsonSetStr(versionControl(c), "signature", rtl::Base64Encode(flipped));
         })},
        {"the signature cut short", changed([&](TJSONObject& c) {
             JsonSetStr(versionControl(c), "signature", rtl::Base64Encode(raw.substr(0, 131)));
         })},
        {"the signature not Base64", changed([&](TJSONObject& c) {
             JsonSetStr(versionControl(c), "signature", "not a signature!");
         })},
        {"the signature empty",
         changed([&](TJSONObject& c) { JsonSetStr(versionControl(c), "signature", ""); })},
        {"the signature null", changed([&](TJSONObject& c) {
             JsonSetValue(versionControl(c), "signature", std::make_unique<rtl::TJSONNull>());
         })},
        {"the signature removed",
         changed([&](TJSONObject& c) { JsonRemoveKey(versionControl(c), "signature"); })},
        {"version_control removed",
         changed([](TJSONObject& c) { JsonRemoveKey(c, "version_control"); })},
        {"signed by someone else", other.Sign(testkit::SampleConfiguration())},
        {"a member twice", "{\"categories\":[]," + good.substr(1)},
        {"a fraction added", good.substr(0, good.size() - 1) + ",\"ratio\":1.5}"},
        {"not JSON", good.substr(0, good.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = File("changed.json", c.text);
        EXPECT_FALSE(VerifyConfigSignature(f));
    }
    const std::string f = File("good.json", good);
    EXPECT_TRUE(VerifyConfigSignature(f));
    EXPECT_FALSE(VerifyConfigFile(f, nullptr));
    EXPECT_FALSE(VerifyConfigFile(kit.ScratchPath("missing.json"),
                                  TCertLoader::LoadCertificate(signer.CertificatePEM()).get()));
}

// The sample below in RFC 8785 form, worked out by hand: members sorted, no blanks,
// "\u00e9" as the character itself, "\t" kept as an escape.
const char* const CanonicalSample =
    "{\"classification_formatting\":{},\"classifications\":[{\"class\":\"U\",\"real\":"
    "\"UNCLASSIFIED\"}],"
    "\"crypto_control\":{},\"excel_control\":{},\"outlook_control\":{},\"powerPoint_control\":{"
    "\"posLeft\":-20},"
    "\"quickSelect\":[],\"release_groups\":[],\"release_markings\":[],"
    "\"sorvane_control\":{\"propertyKeyName\":\"SorvaneMarking\",\"\xC3\xA9t\\tat\":true},"
    "\"version_control\":{\"date\":\"2025-03-14\",\"version\":\"1.0\"},\"word_document_control\":{}"
    "}";

std::string SampleWithSignature(const std::string& signature) {
    return "{\n  \"version_control\": {\"version\": \"1.0\", \"signature\": \"" + signature +
           "\", \"date\": \"2025-03-14\"},\n"
           "  \"sorvane_control\": {\"\\u00e9t\\tat\": true, \"propertyKeyName\": "
           "\"SorvaneMarking\"},\n"
           "  \"classifications\": [{\"real\": \"UNCLASSIFIED\", \"class\": \"U\"}],\n"
           "  \"word_document_control\": {}, \"excel_control\": {}, \"powerPoint_control\": "
           "{\"posLeft\": -20},\n"
           "  \"outlook_control\": {}, \"crypto_control\": {}, \"classification_formatting\": {},\n"
           "  \"quickSelect\": [], \"release_markings\": [], \"release_groups\": []\n}\n";
}

// Raw r||s of a DER ECDSA signature, read with the openssl tool's ASN.1 dump.
std::string RawSignatureFromDer(const std::string& derFile) {
    const testkit::ProgramResult dump =
        testkit::RunProgram({"/usr/bin/openssl", "asn1parse", "-inform", "DER", "-in", derFile});
    EXPECT_EQ(dump.exitCode, 0) << dump.output;
    std::string raw;
    std::istringstream lines(dump.output);
    for (std::string l; std::getline(lines, l);) {
        if (l.find("INTEGER") == std::string::npos) continue;
        std::string hex = rtl::Trim(l.substr(l.rfind(':') + 1));
        hex.insert(0, 132 - hex.size(), '0');  // each half is 66 bytes for P-521
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            unsigned value = 0;
            std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
            raw.push_back(static_cast<char>(value));
        }
    }
    return raw;
}

TEST_F(ConfigFetch, SampleSignedWithTheOpensslToolVerifies) {
    const std::string key = kit.ScratchPath("signer-key.pem");
    const std::string cert = kit.ScratchPath("signer-cert.pem");
    const std::string canonical = File("canonical.json", CanonicalSample);
    const std::string der = kit.ScratchPath("signature.der");
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"/usr/bin/openssl", "ecparam", "-name", "secp521r1", "-genkey", "-noout", "-out",
              key},
             {"/usr/bin/openssl", "req", "-new", "-x509", "-key", key, "-subj",
              "/CN=Configuration Signer", "-days", "2", "-out", cert},
             {"/usr/bin/openssl", "dgst", "-sha512", "-sign", key, "-out", der, canonical}}) {
        const testkit::ProgramResult r = testkit::RunProgram(argv);
        ASSERT_EQ(r.exitCode, 0) << argv[1] << ": " << r.output;
    }
    const std::string raw = RawSignatureFromDer(der);
    ASSERT_EQ(raw.size(), 132u);
    SetConfigSignerForTests(rtl::ReadFileBytes(cert));
    const std::string sample = File("sample.json", SampleWithSignature(rtl::Base64Encode(raw)));
    EXPECT_TRUE(VerifyConfigSignature(sample));
    EXPECT_TRUE(module->testConfigFileComplete(sample));
    // The same signature over anything else fails.
    EXPECT_FALSE(VerifyConfigSignature(
        File("other.json",
             rtl::StringReplaceAll(SampleWithSignature(rtl::Base64Encode(raw)), "-20", "-2"))));
}

// Resource bytes must live in the module they belong to, as the build's embedded ones do.
std::uint8_t ResourceStore[2][16384];

void RegisterSignerResource(int slot, const std::string& bytes) {
    ASSERT_LT(bytes.size(), sizeof ResourceStore[slot]);
    std::copy(bytes.begin(), bytes.end(), ResourceStore[slot]);
    win::RegisterResource("ConfigSignerCert", ResourceStore[slot], bytes.size());
}

TEST_F(ConfigFetch, SignerComesFromTheLibrarysResource) {
    const std::string goodFile = File("good.json", good);
    SetConfigSignerForTests("");  // the library's own from now on
    if (win::FindResource(win::GetModuleHandleOf(ResourceStore), "ConfigSignerCert"))
        GTEST_SKIP() << "this build carries a configuration signer";

    // Without a signer nothing is trusted.
    EXPECT_EQ(ConfigSignerCertificate(), nullptr);
    EXPECT_FALSE(VerifyConfigSignature(goodFile));
    SetSources(goodFile, "");
    kit.Dialogs().ExpectMessage(
        vcl::mtError,
        BoxHead + "The configuration " + goodFile + " " + NotTrusted + ".\r" + BoxTail, vcl::mrOk);
    EXPECT_FALSE(Preload());
    EXPECT_EQ(kit.LogTexts()[0], "WARNING - PRIMARY CONFIG FILE INTEGRITY CORRUPT - " + goodFile);

    // A resource that holds no certificate is not kept: the next check tries again.
    RegisterSignerResource(0, "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(ConfigSignerCertificate(), nullptr);
    RegisterSignerResource(1, signer.CertificatePEM());
    const TOpenSSLCert* loaded = ConfigSignerCertificate();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetCurveName(), "P-521");
    EXPECT_EQ(ConfigSignerCertificate(), loaded);  // kept
    EXPECT_TRUE(VerifyConfigSignature(goodFile));
}

}  // namespace
