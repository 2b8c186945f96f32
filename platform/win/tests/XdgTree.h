#pragma once
// A scratch desktop for one test: its own XDG data and configuration folders, holding
// the MIME database files and desktop entries the test writes, and nothing else.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/rtl/Files.h"

class XdgTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/svxdg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        FRoot = tmpl;
        FHome = FRoot + "/home";
        FData = FRoot + "/data";
        FSys = FRoot + "/sys";
        FConfig = FRoot + "/config";
        for (const std::string& d :
             {FHome, FData + "/mime", FData + "/applications", FSys + "/mime", FConfig})
            rtl::ForceDirectories(d);
        setenv("HOME", FHome.c_str(), 1);
        setenv("XDG_DATA_HOME", FData.c_str(), 1);
        setenv("XDG_DATA_DIRS", FSys.c_str(), 1);
        setenv("XDG_CONFIG_HOME", FConfig.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (FRoot + "/etc-xdg").c_str(), 1);
        // A display, but no desktop environment named: the generic way of xdg-utils.
        setenv("DISPLAY", ":77", 1);
        for (const char* v :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
              "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP", "WAYLAND_DISPLAY", "BROWSER"})
            unsetenv(v);
    }
    void TearDown() override { rtl::DeleteTree(FRoot); }

    void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        rtl::ForceDirectories(rtl::ExtractFileDir(path));
        rtl::WriteFileAtomic(path, text, mode);
    }

    std::string FRoot, FHome, FData, FSys, FConfig;
};
