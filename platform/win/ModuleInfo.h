#pragma once
// Modules (the program and the shared libraries it loaded): which one holds a piece of
// code, its full path, and the file version the build gave each deliverable.

#include <cstdint>
#include <optional>
#include <string>

namespace win {

// A loaded module, named by the address it is mapped at.
using HMODULE = const void*;

// The module that holds the address (code or data); nullptr when none does.
HMODULE GetModuleHandleOf(const void* address);

// The program's own module (the executable).
HMODULE GetMainModule();

// The full path of a module's file; nullptr names the program. '' for an address that
// is no module.
std::string GetModuleFileName(HMODULE module);

// Tests: the program's full path as GetModuleFileName gives it ('' goes back to the
// real one).
void SetProgramPathForTests(const std::string& path);

// A fixed file version: major.minor.release.build.
struct TFileVersion {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Release = 0;
    std::uint16_t Build = 0;
    bool operator==(const TFileVersion&) const = default;
};

// The file version of a file. The deliverables (libSorvane64.so, SorvaneTool,
// libSorvaneShell.so) carry the build's version; any other file, or one that does not
// exist, has none (nullopt).
std::optional<TFileVersion> GetFileVersion(const std::string& fileName);

// Tests: give the file at this full path this version, or none (nullopt), whatever
// its name.
void SetFileVersionOverride(const std::string& fileName, std::optional<TFileVersion> version);

}  // namespace win
