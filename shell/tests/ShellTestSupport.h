#pragma once
// Shared by the shell tests: the folder of marked files, a private APPDATA with its
// "Sorvane.json", and in-memory registry hives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/rtl/Files.h"
#include "platform/win/Registry.h"
#include "shell/ShellIconHandler.h"

namespace shelltest {

inline std::string Fixture(const std::string& name) {
    return std::string(SHELL_FIXTURES) + "/" + name;
}

// A scratch APPDATA whose configuration copy the test writes; the cache starts as after
// library load and the registry hives start empty.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/shelltest-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        FDir = tmpl;
        ::setenv("APPDATA", FDir.c_str(), 1);
        win::UseInMemoryRegistry();
        sorvane::ResetShellConfigCacheForTests();
    }
    void TearDown() override {
        sorvane::ResetShellConfigCacheForTests();
        rtl::DeleteTree(FDir);
    }

    std::string ConfigPath() const { return FDir + "/Sorvane.json"; }

    // Writes the configuration copy with a last-write time of its own, one second after
    // the previous write's, as separate saves have.
    void WriteConfig(const std::string& text) {
        WriteConfigAt(ConfigPath(), text, ++FSecond);
        ASSERT_EQ(::rename((ConfigPath() + ".new").c_str(), ConfigPath().c_str()), 0);
    }
    static void WriteConfigAt(const std::string& path, const std::string& text, long second) {
        rtl::WriteFileAtomic(path + ".new", text);
        const struct timespec times[2] = {{1700000000 + second, 0}, {1700000000 + second, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0);
    }

    std::string FDir;
    long FSecond = 0;
};

inline void SetRegString(const win::HKEY& root, const std::string& key, const std::string& name,
                         const std::string& value) {
    win::TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
}

inline void SetRegInteger(const win::HKEY& root, const std::string& key, const std::string& name,
                          int value) {
    win::TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger(name, value);
}

}  // namespace shelltest
