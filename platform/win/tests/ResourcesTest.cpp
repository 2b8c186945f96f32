#include "platform/win/Resources.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::uint8_t StampData[] = {0x89, 'P', 'N', 'G'};

std::string AsText(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(Resources, FoundByNameInAnyCaseInTheModuleThatHoldsThem) {
    win::RegisterResource("STAMP_RED", StampData, sizeof StampData);
    win::HMODULE self = win::GetModuleHandleOf(StampData);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, win::GetMainModule());

    for (const char* name : {"STAMP_RED", "stamp_red", "Stamp_Red"}) {
        auto found = win::FindResource(self, name);
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(found->data(), StampData);
        EXPECT_EQ(found->size(), sizeof StampData);
    }
    // The test program links the add-in library, whose stamps are all here too.
    EXPECT_FALSE(win::FindResource(self, "STAMP_NOSUCH").has_value());
    EXPECT_FALSE(win::FindResource(self, "STAMP_RED.png").has_value());
    // Another module (the C library) does not have it.
    EXPECT_FALSE(win::FindResource(
        win::GetModuleHandleOf(reinterpret_cast<const void*>(&std::fopen)), "STAMP_RED"));
}

// The build's embedding registers the file's bytes under its name before main runs.
TEST(Resources, TheBuildEmbedsFilesAsNamedBlobs) {
    auto found = win::FindResource(win::GetMainModule(), "testembeddedsource");
    ASSERT_TRUE(found.has_value());
    std::ifstream in(SORVANE_SOURCE_DIR "/platform/win/tests/ResourcesTest.cpp", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(AsText(*found), file.str());
}

// Names that look like paths stay names: nothing is read from the disk.
TEST(Resources, ANameIsNeverAPath) {
    EXPECT_FALSE(win::FindResource(win::GetMainModule(),
                                   SORVANE_SOURCE_DIR "/platform/win/tests/ResourcesTest.cpp"));
    EXPECT_FALSE(win::FindResource(win::GetMainModule(), "../tests/ResourcesTest.cpp"));
}

}  // namespace

namespace {

// The launcher links no project library: its icon is a table that a library it loads
// finds in the program's module.
TEST(Resources, ALibraryLoadedByTheProgramFindsTheProgramsIcon) {
    void* probe = ::dlopen(SORVANE_RESOURCE_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << ::dlerror();
    using TProbe = bool (*)(const char*, const std::uint8_t**, std::size_t*);
    const auto fn = reinterpret_cast<TProbe>(::dlsym(probe, "ProbeProgramResource"));
    ASSERT_NE(fn, nullptr);
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(fn("MAINICON", &data, &size));
    std::ifstream in(SORVANE_MAINICON_FILE, std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), file.str());
    EXPECT_EQ(win::GetModuleHandleOf(data), win::GetMainModule());
    EXPECT_TRUE(fn("mainicon", &data, &size));
    EXPECT_FALSE(fn("OTHERICON", &data, &size));
    // The program's own look-up finds it the same way.
    EXPECT_TRUE(win::FindResource(win::GetMainModule(), "MAINICON"));
    ::dlclose(probe);
}

}  // namespace
