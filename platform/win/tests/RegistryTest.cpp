#include "platform/win/Registry.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/win/ProcessIdentity.h"
#include "testkit/ZipBuilder.h"

namespace {

using win::ERegistryException;
using win::HKEY_CLASSES_ROOT;
using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;
using win::HKEY_USERS;
using win::TRegistry;

using Names = std::vector<std::string>;

// Writes one string value, creating the key.
void Put(const win::HKEY& root, const std::string& key, const std::string& name, const std::string& value) {
    TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
}

std::string Get(const win::HKEY& root, const std::string& key, const std::string& name) {
    TRegistry reg(win::KEY_READ);
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(key)) return "<no key>";
    if (!reg.ValueExists(name)) return "<no value>";
    return reg.ReadString(name);
}

template <class F>
std::string RaisedText(F&& f) {
    try {
        f();
    } catch (const ERegistryException& e) {
        return e.Message();
    }
    return "<nothing raised>";
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { win::UseInMemoryRegistry(); }
};

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Sorvane", true));
    reg.WriteString("ConfigNotice", "first");
    reg.CloseKey();

    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\sorvane", true));
    reg.WriteString("CONFIGNOTICE", "second");
    EXPECT_EQ(reg.ReadString("confignotice"), "second");
    EXPECT_EQ(reg.GetValueNames(), Names{"ConfigNotice"});
    ASSERT_TRUE(reg.OpenKey("\\software", false));
    EXPECT_EQ(reg.GetKeyNames(), Names{"Sorvane"});
    EXPECT_EQ(win::RegistryDump(HKEY_CURRENT_USER),
              "[]\n[Software]\n[Software\\Sorvane]\n  \"ConfigNotice\" = REG_SZ \"second\"\n");
}

TEST_F(RegistryTest, KeysOpenRelativeToTheOpenKeyUnlessTheyStartWithABackslash) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software", true));
    ASSERT_TRUE(reg.OpenKey("Sorvane\\ShellIcons", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Sorvane\\ShellIcons");
    ASSERT_TRUE(reg.OpenKey("\\Software", false));
    EXPECT_EQ(reg.CurrentPath(), "Software");
    EXPECT_TRUE(reg.KeyExists("Sorvane\\ShellIcons"));
    EXPECT_FALSE(reg.OpenKey("Missing", false));
    EXPECT_EQ(reg.CurrentPath(), "Software");  // a failed open keeps the open key

    // The open key can serve as the root of another accessor.
    TRegistry classes;
    classes.SetRootKey(reg.CurrentKey());
    ASSERT_TRUE(classes.OpenKey("Sorvane", false));
    classes.WriteInteger("NetworkFiles", 0);
    EXPECT_EQ(win::RegistryDump(HKEY_CURRENT_USER),
              "[]\n[Software]\n[Software\\Sorvane]\n  \"NetworkFiles\" = REG_DWORD 0\n"
              "[Software\\Sorvane\\ShellIcons]\n");
}

TEST_F(RegistryTest, TypedValuesReadBackAndAValueOfAnotherTypeRaises) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Types", true));
    const std::vector<std::uint8_t> bytes{0x01, 0x00, 0xFF};
    reg.WriteString("", "default");
    reg.WriteString("sz", "text");
    reg.WriteExpandString("expand", "%APPDATA%\\x");
    reg.WriteInteger("dword", -1);
    reg.WriteBinaryData("binary", bytes);
    reg.WriteMultiString("multi", {"a", "b"});

    EXPECT_EQ(reg.GetValueNames(), (Names{"", "sz", "expand", "dword", "binary", "multi"}));
    EXPECT_EQ(reg.ReadString(""), "default");
    EXPECT_EQ(reg.ReadString("sz"), "text");
    EXPECT_EQ(reg.ReadString("expand"), "%APPDATA%\\x");  // read as text, not expanded
    EXPECT_EQ(reg.GetDataType("expand"), win::rdExpandString);
    EXPECT_EQ(reg.ReadInteger("dword"), -1);
    EXPECT_EQ(reg.ReadBinaryData("binary"), bytes);
    EXPECT_EQ(reg.ReadMultiString("multi"), (Names{"a", "b"}));

    struct TCase {
        const char* Name;
        std::function<void()> Read;
    };
    const std::vector<TCase> wrong{
        {"dword", [&] { reg.ReadString("dword"); }},   {"binary", [&] { reg.ReadString("binary"); }},
        {"sz", [&] { reg.ReadInteger("sz"); }},        {"multi", [&] { reg.ReadInteger("multi"); }},
        {"sz", [&] { reg.ReadBinaryData("sz"); }},     {"dword", [&] { reg.ReadBinaryData("dword"); }},
        {"binary", [&] { reg.ReadMultiString("binary"); }},
    };
    for (const TCase& c : wrong) EXPECT_EQ(RaisedText(c.Read), std::string("Invalid data type for '") + c.Name + "'");

    // Missing values: texts and bytes read empty, an integer cannot be read.
    EXPECT_EQ(reg.ReadString("none"), "");
    EXPECT_TRUE(reg.ReadBinaryData("none").empty());
    EXPECT_EQ(reg.GetDataType("none"), win::rdUnknown);
    EXPECT_EQ(RaisedText([&] { reg.ReadInteger("none"); }), "Failed to get data for 'none'");

    EXPECT_TRUE(reg.DeleteValue("SZ"));
    EXPECT_FALSE(reg.DeleteValue("sz"));
    EXPECT_FALSE(reg.ValueExists("sz"));
}

TEST_F(RegistryTest, MergedClassesViewPrefersThePerUserValueEvenWhenEmpty) {
    Put(HKEY_LOCAL_MACHINE, "Software\\Classes\\.docx", "", "Word.Document.12");
    Put(HKEY_LOCAL_MACHINE, "Software\\Classes\\.docx", "Content Type", "application/x-docx");
    Put(HKEY_LOCAL_MACHINE, "Software\\Classes\\.docx\\ShellEx\\{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1}", "", "{OLD}");
    Put(HKEY_CURRENT_USER, "Software\\Classes\\.DOCX", "", "");
    Put(HKEY_CURRENT_USER, "Software\\Classes\\.docx\\OpenWithProgids", "x", "y");
    Put(HKEY_LOCAL_MACHINE, "Software\\Classes\\Word.Document.12", "", "Word");

    TRegistry reg(win::KEY_READ);
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKeyReadOnly(".docx"));
    EXPECT_TRUE(reg.ValueExists(""));
    EXPECT_EQ(reg.ReadString(""), "");  // the per-user empty value hides the machine's
    EXPECT_EQ(reg.ReadString("Content Type"), "application/x-docx");
    EXPECT_EQ(reg.GetValueNames(), (Names{"", "Content Type"}));
    EXPECT_EQ(reg.GetKeyNames(), (Names{"OpenWithProgids", "ShellEx"}));
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, ".docx\\ShellEx\\{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1}", ""), "{OLD}");

    // Writes go to the per-user key when it exists, else to the machine's.
    TRegistry writer;
    writer.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(writer.OpenKey(".docx", false));
    writer.WriteString("PerceivedType", "document");
    ASSERT_TRUE(writer.OpenKey("\\Word.Document.12", false));
    writer.WriteString("FriendlyTypeName", "Document");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Classes\\.docx", "PerceivedType"), "document");
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Classes\\Word.Document.12", "FriendlyTypeName"), "Document");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Classes\\Word.Document.12", "FriendlyTypeName"), "<no key>");
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTree) {
    Put(HKEY_CURRENT_USER, "Software\\Classes\\Sorvane.SVTDF\\shell\\open\\command", "", "\"tool\" open \"%1\"");
    Put(HKEY_CURRENT_USER, "Software\\Classes\\Sorvane.SVTDF\\DefaultIcon", "", "%1");
    Put(HKEY_CURRENT_USER, "Software\\Classes\\.tdf", "", "Sorvane.SVTDF");

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Classes", false));
    EXPECT_TRUE(reg.DeleteKey("SORVANE.svtdf"));
    EXPECT_FALSE(reg.KeyExists("Sorvane.SVTDF"));
    EXPECT_FALSE(reg.KeyExists("Sorvane.SVTDF\\shell\\open\\command"));
    EXPECT_FALSE(reg.DeleteKey("Sorvane.SVTDF"));  // already gone: nothing to do
    EXPECT_EQ(reg.GetKeyNames(), Names{".tdf"});
}

TEST_F(RegistryTest, WriteDenialAppliesToItsRootOnly) {
    Put(HKEY_LOCAL_MACHINE, "Software\\Sorvane\\ShellIcons", "Existing", "1");
    win::SetRegistryWriteDenied(HKEY_LOCAL_MACHINE, true);

    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.OpenKey("Software\\Microsoft\\Office\\Word\\Addins\\Sorvane.WordAddIn", true));
    EXPECT_FALSE(reg.OpenKey("Software\\Sorvane\\ShellIcons", false));  // full access is refused
    EXPECT_FALSE(reg.DeleteKey("Software\\Sorvane"));
    EXPECT_EQ(RaisedText([&] { reg.CreateKey("Software\\New"); }), "Failed to create key Software\\New");
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Sorvane\\ShellIcons"));
    EXPECT_EQ(reg.ReadString("Existing"), "1");
    EXPECT_EQ(RaisedText([&] { reg.WriteString("Existing", "2"); }), "Failed to set data for 'Existing'");
    EXPECT_FALSE(reg.DeleteValue("Existing"));

    // Through the merged view, a key only the machine has cannot be written either.
    Put(HKEY_CURRENT_USER, "Software\\Classes\\Mine", "", "x");
    TRegistry classes;
    classes.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_TRUE(classes.OpenKey("Mine", false));
    EXPECT_FALSE(classes.OpenKey("\\Machine.Only", true));

    Put(HKEY_CURRENT_USER, "Software\\Sorvane", "ConfigNotice", "ok");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Sorvane", "ConfigNotice"), "ok");
    win::SetRegistryWriteDenied(HKEY_LOCAL_MACHINE, false);
    EXPECT_TRUE(reg.OpenKey("\\Software\\Sorvane\\ShellIcons", false));
}

TEST_F(RegistryTest, InjectedFailuresHitOnlyTheChosenOperation) {
    Put(HKEY_CURRENT_USER, "Software\\Addins\\Sorvane.WordAddIn", "FriendlyName", "Sorvane");
    win::SetRegistryFault([](const win::TRegistryOperation& op) {
        return (op.Kind == win::TRegistryOperation::TKind::Write && op.ValueName == "LoadBehavior") ||
               (op.Kind == win::TRegistryOperation::TKind::Read && op.ValueName == "Secret") ||
               (op.Kind == win::TRegistryOperation::TKind::Open && op.Path == "Software\\Blocked");
    });
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Addins\\Sorvane.WordAddIn", true));
    reg.WriteString("Description", "d");
    EXPECT_EQ(RaisedText([&] { reg.WriteInteger("LoadBehavior", 3); }), "Failed to set data for 'LoadBehavior'");
    EXPECT_FALSE(reg.ValueExists("LoadBehavior"));
    EXPECT_EQ(RaisedText([&] { reg.ReadString("Secret"); }), "Failed to get data for 'Secret'");
    EXPECT_EQ(reg.ReadString("FriendlyName"), "Sorvane");
    EXPECT_FALSE(reg.OpenKey("\\Software\\Blocked", true));
    win::SetRegistryFault(nullptr);
    EXPECT_TRUE(reg.OpenKey("\\Software\\Blocked", true));
}

TEST_F(RegistryTest, UsersHoldTheCurrentUserAndLoadedHives) {
    testkit::ScratchFolder dir;
    const std::string sid = win::GetTokenUserSid();
    Put(HKEY_CURRENT_USER, "Software\\Sorvane", "Who", "me");
    Put(HKEY_CURRENT_USER, "Software\\Classes\\.tdf", "", "Sorvane.SVTDF");
    EXPECT_EQ(Get(HKEY_USERS, sid + "\\Software\\Sorvane", "Who"), "me");
    EXPECT_EQ(Get(HKEY_USERS, sid + "_Classes\\.tdf", ""), "Sorvane.SVTDF");

    // Another user's hive: saved from a key, loaded from its file, changed, unloaded.
    Put(HKEY_CURRENT_USER, "Profile\\Software\\Classes\\*\\shell\\Sorvane", "MUIVerb", "Sorvane");
    const std::string file = dir.Dir() + "/NTUSER.DAT";
    TRegistry saver;
    ASSERT_TRUE(saver.SaveKey("Profile", file));
    EXPECT_FALSE(saver.SaveKey("Profile", file));  // an existing file is never replaced

    TRegistry users;
    users.SetRootKey(HKEY_USERS);
    EXPECT_FALSE(users.OpenKey("S-1-5-21-1-2-3-1001", true));
    ASSERT_TRUE(users.LoadKey("Sorvane.User", file));
    EXPECT_FALSE(users.LoadKey("SORVANE.USER", file));  // the name is taken
    EXPECT_EQ(users.GetKeyNames().size(), 0u);           // nothing open yet
    ASSERT_TRUE(users.OpenKeyReadOnly(""));
    EXPECT_EQ(users.GetKeyNames(), (Names{sid, sid + "_Classes", "Sorvane.User"}));
    ASSERT_TRUE(users.OpenKey("\\Sorvane.User", false));
    TRegistry other;
    other.SetRootKey(users.CurrentKey());
    EXPECT_TRUE(other.DeleteKey("Software\\Classes\\*\\shell\\Sorvane"));
    users.CloseKey();
    ASSERT_TRUE(users.UnLoadKey("Sorvane.User"));
    EXPECT_FALSE(other.KeyExists("Software\\Classes"));  // the hive is gone with its key
    EXPECT_FALSE(users.UnLoadKey("Sorvane.User"));

    ASSERT_TRUE(users.LoadKey("Again", file));
    EXPECT_EQ(Get(HKEY_USERS, "Again\\Software\\Classes\\*\\shell\\Sorvane", "MUIVerb"), "<no key>");
    EXPECT_EQ(Get(HKEY_USERS, "Again\\Software\\Classes\\*\\shell", ""), "<no value>");

    rtl::WriteFileAtomic(dir.Dir() + "/Damaged.DAT", "{not a hive");
    EXPECT_FALSE(users.LoadKey("Damaged", dir.Dir() + "/Damaged.DAT"));
    EXPECT_FALSE(users.LoadKey("Missing", dir.Dir() + "/Missing.DAT"));
}

TEST_F(RegistryTest, WithoutAProfileListOfItsOwnTheMachineAnswersWithTheLocalAccounts) {
    const std::string list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    const std::string sid = win::GetTokenUserSid();

    // The accounts as getent lists them: the current user, and the login range with a home.
    Names expected{sid};
    const testkit::ProgramResult passwd = testkit::RunProgram({"/usr/bin/getent", "passwd"});
    ASSERT_EQ(passwd.exitCode, 0);
    std::string currentHome;
    for (const std::string& line : rtl::SplitString(passwd.output, '\n')) {
        const std::vector<std::string> f = rtl::SplitString(line, ':');
        if (f.size() < 7) continue;
        unsigned long uid = 0;
        if (std::from_chars(f[2].data(), f[2].data() + f[2].size(), uid).ec != std::errc()) continue;
        if (uid == ::getuid()) currentHome = f[5];
        if (uid >= 1000 && uid <= 60000 && std::filesystem::is_directory(f[5]) && uid != ::getuid())
            expected.push_back("S-1-22-1-" + f[2]);
    }
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return rtl::CompareText(a, b) < 0;
    });

    TRegistry reg(win::KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(list));
    EXPECT_EQ(reg.GetKeyNames(), expected);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + list + "\\" + sid));
    EXPECT_EQ(reg.GetDataType("ProfileImagePath"), win::rdExpandString);
    EXPECT_EQ(reg.ReadString("ProfileImagePath"), currentHome);
    // Listings of the parents stay as the hive has them.
    EXPECT_FALSE(reg.KeyExists("\\SOFTWARE\\Microsoft"));
    EXPECT_EQ(win::RegistryDump(HKEY_LOCAL_MACHINE), "[]\n");

    // Read-only: no value or key of the answer can be changed.
    TRegistry writer;
    writer.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(writer.OpenKey(list + "\\" + sid, false));
    EXPECT_EQ(RaisedText([&] { writer.WriteString("ProfileImagePath", "/elsewhere"); }),
              "Failed to set data for 'ProfileImagePath'");
    EXPECT_FALSE(writer.DeleteValue("ProfileImagePath"));
    EXPECT_FALSE(writer.OpenKey("\\" + list + "\\S-1-5-21-1-2-3-1001", true));
    EXPECT_FALSE(writer.DeleteKey("\\" + list + "\\" + sid));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, list + "\\" + sid, "ProfileImagePath"), currentHome);

    // A list of the machine's own replaces the answer.
    Put(HKEY_LOCAL_MACHINE, list, "", "");
    Put(HKEY_LOCAL_MACHINE, list + "\\S-1-5-21-1-2-3-1001", "ProfileImagePath", "/home/other");
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + list));
    EXPECT_EQ(reg.GetKeyNames(), (Names{"S-1-5-21-1-2-3-1001"}));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, list + "\\" + sid, "ProfileImagePath"), "<no key>");
}

// ---- hives kept in files ----------------------------------------------------------

class RegistryFileTest : public ::testing::Test {
protected:
    testkit::ScratchFolder Dir;
    void SetUp() override { setenv("SORVANE_REGISTRY", Dir.Dir().c_str(), 1); }
    std::string UserHive() const { return Dir.Dir() + "/HKEY_CURRENT_USER.json"; }
};

// Runs body in a child process and returns its exit status.
template <class F>
int InChild(F&& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body() ? 0 : 1;
        } catch (...) {
            rc = 2;
        }
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryFileTest, AChangeMadeByOneProcessIsSeenByAnother) {
    EXPECT_EQ(win::RegistryHiveFile(HKEY_CURRENT_USER), UserHive());
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Sorvane", "ConfigNotice"), "<no key>");  // read before the change

    ASSERT_EQ(InChild([] {
                  Put(HKEY_CURRENT_USER, "Software\\Sorvane", "ConfigNotice", "01/02/2025");
                  return true;
              }),
              0);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "software\\SORVANE", "confignotice"), "01/02/2025");

    struct stat st{};
    ASSERT_EQ(stat(UserHive().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // And back: the parent's change reaches a new child.
    Put(HKEY_CURRENT_USER, "Software\\Sorvane", "HideTextEditorWarning", "1");
    EXPECT_EQ(InChild([] { return Get(HKEY_CURRENT_USER, "Software\\Sorvane", "HideTextEditorWarning") == "1"; }), 0);
}

// Eight processes write distinct values into one hive at once, 1,600 in all: every
// write gets its turn at the lock within the bound, and every value is in the file.
TEST_F(RegistryFileTest, WritersInSeveralProcessesLoseNothing) {
    constexpr int Writers = 8, Each = 200;
    Put(HKEY_CURRENT_USER, "Software\\Sorvane", "Start", "x");  // the parent has read the hive
    std::vector<pid_t> children;
    for (int c = 0; c < Writers; ++c) {
        pid_t pid = fork();
        if (pid == 0) {
            int rc = 0;
            try {
                TRegistry reg;
                if (!reg.OpenKey("Software\\Sorvane", true)) _exit(1);
                for (int i = 0; i < Each; ++i) reg.WriteInteger("c" + std::to_string(c) + "_" + std::to_string(i), i);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer %d: %s\n", c, e.what());
                rc = 2;
            }
            _exit(rc);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    TRegistry reg(win::KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Sorvane"));
    EXPECT_EQ(reg.GetValueNames().size(), 1u + Writers * Each);
    for (int c = 0; c < Writers; ++c) {
        for (int i = 0; i < Each; ++i) ASSERT_EQ(reg.ReadInteger("c" + std::to_string(c) + "_" + std::to_string(i)), i);
    }
    EXPECT_FALSE(std::filesystem::exists(UserHive() + ".lock"));
}

TEST_F(RegistryFileTest, ADamagedHiveIsRefusedAndLeftAsItIs) {
    Put(HKEY_CURRENT_USER, "Software\\Sorvane", "ConfigNotice", "x");
    const std::string damaged = "{\"format\": \"Sorvane registry hive\", \"version\": 1, \"keys\": [";
    rtl::WriteFileAtomic(UserHive(), damaged);

    TRegistry reg;
    std::string text = RaisedText([&] { reg.OpenKey("Software\\Sorvane", false); });
    EXPECT_NE(text.find("The registry file \"" + UserHive() + "\" is damaged"), std::string::npos) << text;
    EXPECT_NE(RaisedText([&] { reg.CreateKey("Software\\Other"); }), "<nothing raised>");
    EXPECT_NE(RaisedText([&] { Put(HKEY_CURRENT_USER, "Software", "x", "y"); }), "<nothing raised>");
    EXPECT_EQ(rtl::ReadFileBytes(UserHive()), damaged);

    // The machine hive is a file of its own and stays usable.
    Put(HKEY_LOCAL_MACHINE, "Software\\Sorvane", "Fine", "yes");
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Sorvane", "Fine"), "yes");

    // Repaired, it is read again.
    std::filesystem::remove(UserHive());
    EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Sorvane", "ConfigNotice"), "<no key>");
}

TEST_F(RegistryFileTest, EveryValueTypeSurvivesTheFile) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Types", true));
        reg.WriteString("", "line1\r\nline2 \xC3\xA9 \"q\"");
        reg.WriteExpandString("e", "%USERPROFILE%");
        reg.WriteInteger("d", static_cast<std::int32_t>(0x80000000u));
        reg.WriteBinaryData("b", std::vector<std::uint8_t>{0, 1, 2, 255});
        reg.WriteMultiString("m", {"x", "", "z"});
    }
    const std::string before = win::RegistryDump(HKEY_CURRENT_USER);
    EXPECT_EQ(InChild([&] { return win::RegistryDump(HKEY_CURRENT_USER) == before; }), 0) << before;
}

// A relative folder in SORVANE_REGISTRY is refused by name; the user's own hive is
// never used in its place.
TEST(RegistryLocation, ARelativeFolderIsRefused) {
    testkit::ScratchFolder home;
    setenv("HOME", home.Dir().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("SORVANE_REGISTRY", "registry", 1);
    TRegistry reg;
    EXPECT_EQ(RaisedText([&] { reg.OpenKey("Software\\Sorvane", true); }),
              "SORVANE_REGISTRY must name an absolute folder; \"registry\" is relative.");
    EXPECT_FALSE(std::filesystem::exists(home.Dir() + "/.config"));
    EXPECT_FALSE(std::filesystem::exists("registry"));
}

}  // namespace
