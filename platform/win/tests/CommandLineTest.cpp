#include "platform/win/CommandLine.h"

#include <gtest/gtest.h>

#include "platform/win/ModuleInfo.h"

namespace {

TEST(CommandLine, TheRealOneIsThisProgramsArgumentsAsGiven) {
    // ctest runs each case as "<program> --gtest_filter=<case>".
    ASSERT_GE(win::ParamCount(), 1);
    EXPECT_EQ(win::ParamStr(0), win::GetModuleFileName(nullptr));
    EXPECT_EQ(win::ParamStr(0).front(), '/');
    bool filter = false;
    for (int i = 1; i <= win::ParamCount(); ++i)
        filter = filter || win::ParamStr(i).rfind("--gtest", 0) == 0;
    EXPECT_TRUE(filter);
    EXPECT_EQ(win::ParamStr(win::ParamCount() + 1), "");
    EXPECT_EQ(win::ParamStr(-1), "");
}

TEST(CommandLine, TestsSetTheArgumentsAndTheProgramsPath) {
    win::SetCommandLineForTests(
        {"/opt/sorvane/SorvaneTool", "classify", "", "/home/ann/My Report.docx"});
    EXPECT_EQ(win::ParamCount(), 3);
    EXPECT_EQ(win::ParamStr(0), "/opt/sorvane/SorvaneTool");
    EXPECT_EQ(win::GetModuleFileName(nullptr), "/opt/sorvane/SorvaneTool");
    EXPECT_EQ(win::GetModuleFileName(win::GetMainModule()), "/opt/sorvane/SorvaneTool");
    EXPECT_EQ(win::ParamStr(1), "classify");
    EXPECT_EQ(win::ParamStr(2), "");
    EXPECT_EQ(win::ParamStr(3), "/home/ann/My Report.docx");
    win::SetCommandLineForTests({});
    EXPECT_NE(win::ParamStr(0), "/opt/sorvane/SorvaneTool");
}

TEST(CommandLine, TerminalTestHasAnOverride) {
    const bool real = win::StdinIsTerminal();
    win::SetStdinTerminalForTests(!real);
    EXPECT_EQ(win::StdinIsTerminal(), !real);
    win::SetStdinTerminalForTests(std::nullopt);
    EXPECT_EQ(win::StdinIsTerminal(), real);
}

}  // namespace
