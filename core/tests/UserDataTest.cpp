#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/JsonUtils.h"
#include "core/Sorvane_IMPL.h"
#include "dialogs/WordProperties.h"
#include "platform/rtl/Files.h"
#include "platform/vcl/Dialogs.h"
#include "protection/zelCrypt.h"
#include "testkit/ModuleKit.h"

namespace {

using namespace sorvane;

const std::string Bom = "\xEF\xBB\xBF";
const std::string DefaultText =
    "{\"categories\":[],\"templates\":[],\"keywords\":[],\"font\":{\"size\":10},\"quickSelect\":[],"
    "\"ECC\":{\"myCert\":\"\"}}";

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(UserData, AFirstStartWritesTheDefaultTextAndTheLoadTakesItsEmptyName) {
    testkit::TModuleKit kit;
    ASSERT_FALSE(rtl::FileExists(kit.UserDataFile()));
    TECCCert.myECCCertName = "left over";
    kit.Attach(ohaWord);
    // Completing it finds nothing missing: ECC keeps its empty name.
    EXPECT_EQ(rtl::ReadFileBytes(kit.UserDataFile()), Bom + DefaultText);
    EXPECT_EQ(rtl::ListFiles(kit.AppData(), "SorvaneUserData.json?*"), std::vector<std::string>{});
    kit.FinishStartup();
    EXPECT_EQ(TECCCert.myECCCertName, "");
    EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 1);
    EXPECT_EQ(kit.LogTexts(), std::vector<std::string>{});
}

TEST(UserData, AnOlderFileIsCompletedWithoutLosingWhatItHolds) {
    struct {
        const char* name;
        std::string before;
        std::string after;  // empty: the file is left byte for byte
    } const cases[] = {
        {"an older version: only what is missing is added, at the end",
         R"({"quickSelect":[{"display":"x"}],"mine":1,"templates":[{"templateName":"T"}]})",
         R"({"quickSelect":[{"display":"x"}],"mine":1,"templates":[{"templateName":"T"}],"categories":[],)"
         R"("ECC":{"myCert":"-"},"font":{"size":10},"keywords":[]})"},
        {"members of the wrong type are replaced",
         R"({"categories":"Minutes","font":10,"ECC":["alice"],"keywords":{"a":1},"templates":[],"quickSelect":null})",
         R"({"templates":[],"categories":[],"ECC":{"myCert":"-"},"font":{"size":10},"keywords":[],"quickSelect":[]})"},
        {"unknown members stay where they are",
         R"({"zeta":1,"ECC":{"myCert":"bob"},"alpha":{"x":[1]},"paragraphMarking":{"showLabel":true,)"
         R"("releaseDisplay":"none"},"font":{"size":12,"name":"Arial"}})",
         R"({"zeta":1,"ECC":{"myCert":"bob"},"alpha":{"x":[1]},"paragraphMarking":{"showLabel":true,)"
         R"("releaseDisplay":"none"},"font":{"size":12,"name":"Arial"},"categories":[],"keywords":[],)"
         R"("quickSelect":[],"templates":[]})"},
        {"a complete file in its own layout is not rewritten",
         "{\n  \"categories\": [\"Minutes\"], \"templates\": [], \"keywords\": [],\n  \"font\": "
         "{\"size\": 9},"
         " \"quickSelect\": [], \"ECC\": {}\n}\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TModuleKit kit;
        kit.WriteUserData(c.before);
        kit.Attach(ohaExcel);
        EXPECT_EQ(rtl::ReadFileBytes(kit.UserDataFile()),
                  c.after.empty() ? c.before : Bom + c.after);
    }
}

TEST(UserData, AFileNoReaderAcceptsFailsCreationAndTheStartUpLoadButTheModuleGetsReady) {
    struct {
        const char* name;
        std::string bytes;
        std::function<std::string(const std::string& path)> error;
    } const cases[] = {
        {"saved as UTF-16", std::string("\xFF\xFE{\0}\0", 6),
         [](const std::string& path) {
             return "\"" + path + "\" is saved as UTF-16 - it must be saved as UTF-8.";
         }},
        {"a member twice", R"({"ECC":{"myCert":"a"},"ecc":{}})",
         [](const std::string&) { return std::string("Duplicate JSON key \"ecc\" at $."); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TModuleKit kit;
        kit.WriteUserData(c.bytes);
        const std::string error = c.error(kit.UserDataFile());
        // Creating it fails as the form's creation would: the default error display.
        kit.Dialogs().ExpectMessage(vcl::mtError, error, vcl::mrOk);
        TAddInModule& module = kit.Attach(ohaWord);
        EXPECT_EQ(kit.Dialogs().Pending(), 0u);
        ASSERT_NE(RelForm, nullptr);  // attach went on
        kit.FinishStartup();
        EXPECT_TRUE(module.ConfigurationReady());
        // The configuration loads all the same; its two quick-select refills cannot read
        // the file.
        const std::string quickSelect =
            "ERROR - could not populate user Quick Select entries: " + error;
        const std::string load = "ERROR - loading the configuration failed: " + error;
        EXPECT_EQ(kit.LogTexts(), (std::vector<std::string>{quickSelect, quickSelect, load}));
        EXPECT_EQ(kit.Host()->ConfigLoadedCalls, 0);
        EXPECT_EQ(rtl::ReadFileBytes(kit.UserDataFile()), c.bytes);
        EXPECT_EQ(ErrorOf([] { OwnCertificateName(); }), error);
    }
}

TEST(UserData, OwnCertificateNameReadsTheFileAtEveryCall) {
    testkit::TModuleKit kit;
    kit.WriteUserData(R"({"ECC":{"myCert":"alice@example.org"}})");
    kit.Attach(ohaOutlook);
    kit.FinishStartup();
    EXPECT_EQ(TECCCert.myECCCertName, "alice@example.org");
    EXPECT_EQ(OwnCertificateName(), "alice@example.org");

    // Another process registers another identity: the next call sees it, the name the
    // load took stays until the identity commands look again.
    std::unique_ptr<rtl::TJSONObject> data = LoadUserData();
    const std::unique_ptr<rtl::TJSONValue> base = CloneJsonValueOrNil(data.get());
    JsonSetStr(*JsonGetObject(data.get(), "ECC"), "myCert", "bob");
    SaveUserData(data.get(), base->AsObject());
    EXPECT_EQ(OwnCertificateName(), "bob");
    EXPECT_EQ(TECCCert.myECCCertName, "alice@example.org");

    kit.WriteUserData(R"({"ECC":{}})");
    EXPECT_EQ(OwnCertificateName(), "");
    kit.WriteUserData(R"({"ECC":"bob"})");
    EXPECT_EQ(OwnCertificateName(), "");
    kit.RemoveUserData();
    EXPECT_NE(ErrorOf([] { OwnCertificateName(); }), "");
}

TEST(UserData, TwoProcessesCreatingTheFileAtOnceLeaveOneCompleteFile) {
    testkit::TModuleKit kit;  // the folders; no module
    constexpr int Rounds = 20;
    constexpr int Processes = 4;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        kit.RemoveUserData();
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < Processes; ++p) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(go[1]);
                char c = 0;
                (void)!::read(go[0], &c, 1);  // all start together
                int rc = 0;
                try {
                    CreateUserDataFile();
                } catch (const std::exception& e) {
                    // Losing the lock to the process that writes is the one failure allowed.
                    rc = std::string(e.what()).starts_with("Cannot lock") ? 1 : 2;
                }
                ::_exit(rc);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);  // releases them all
        int created = 0;
        for (const pid_t pid : children) {
            int status = -1;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_NE(WEXITSTATUS(status), 2);
            if (WEXITSTATUS(status) == 0) ++created;
        }
        EXPECT_GE(created, 1);
        EXPECT_EQ(rtl::ReadFileBytes(kit.UserDataFile()), Bom + DefaultText);
        // No lock or temporary file stays behind.
        EXPECT_EQ(rtl::ListFiles(kit.AppData(), "*"),
                  std::vector<std::string>{"SorvaneUserData.json"});
    }
}

}  // namespace
