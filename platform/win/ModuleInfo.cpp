/*
 * Maps an address to its loaded module, a module to its file path, and a file to its version. A
 * module handle is the load base that dladdr reports, so handles of one module compare equal. The
 * version comes from the build's macro, not from the file's contents, and only for the listed file
 * names. Overrides for the program path and for versions are consulted first and share one mutex.
 */
#include "platform/win/ModuleInfo.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string_view>
#include <vector>
#include <mutex>

#include "platform/rtl/Files.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"

#ifndef SORVANE_FILE_VERSION
#error "SORVANE_FILE_VERSION must name the build's file version"
#endif

namespace win {

namespace {

// This and the two functions below hold function-local statics, built on first use, so they work
// even during static initialisation elsewhere.
std::mutex& OverrideMutex() {
    static std::mutex m;
    return m;
}

// An entry holding nullopt forces "no version"; a missing entry means the file itself is examined.
std::map<std::string, std::optional<TFileVersion>>& Overrides() {
    static std::map<std::string, std::optional<TFileVersion>> table;
    return table;
}

std::string& ProgramPathOverride() {
    static std::string path;
    return path;
}

// Takes OverrideMutex, which is not recursive, so callers must not hold it.
std::string ProgramPath() {
    {
        std::lock_guard<std::mutex> lock(OverrideMutex());
        if (!ProgramPathOverride().empty()) return ProgramPathOverride();
    }
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts long paths silently and adds no terminator, so a result that fills the buffer
    // counts as truncated and gives an empty string.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<TFileVersion> ParseVersion(std::string_view text) {
    std::vector<std::string> parts = rtl::SplitString(text, '.');
    if (parts.size() != 4) return std::nullopt;
    std::uint16_t fields[4];
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<std::uint64_t> v = rtl::TryStrToUInt64(parts[i]);
        if (!v || *v > 0xFFFF) return std::nullopt;
        fields[i] = static_cast<std::uint16_t>(*v);
    }
    return TFileVersion{fields[0], fields[1], fields[2], fields[3]};
}

bool IsDeliverable(const std::string& fileName) {
    std::string base = rtl::ExtractFileName(fileName);
    return base == "libSorvane64.so" || base == "SorvaneTool" || base == "libSorvaneShell.so";
}

}  // namespace

HMODULE GetModuleHandleOf(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

HMODULE GetMainModule() {
    // The program's entry point lies in the program's own image.
    return GetModuleHandleOf(reinterpret_cast<const void*>(::getauxval(AT_ENTRY)));
}

std::string GetModuleFileName(HMODULE module) {
    if (module == nullptr || module == GetMainModule()) return ProgramPath();
    Dl_info info{};
    // dladdr accepts any address inside a module; comparing the base rejects those that are not
    // handles.
    if (::dladdr(module, &info) == 0 || info.dli_fname == nullptr || info.dli_fbase != module) return {};
    std::string name = info.dli_fname;
    if (name.empty()) return ProgramPath();
    if (name.front() != '/') {
        // A library loaded by a relative name: make it absolute as the loader found it.
        char buf[PATH_MAX];
        // If realpath fails, the relative name is returned as it is.
        if (::realpath(name.c_str(), buf) != nullptr) name = buf;
    }
    return name;
}

std::optional<TFileVersion> GetFileVersion(const std::string& fileName) {
    {
        std::lock_guard<std::mutex> lock(OverrideMutex());
        // The key is the exact string given, with no path normalisation, and an override applies
        // even when no such file exists.
        auto it = Overrides().find(fileName);
        if (it != Overrides().end()) return it->second;
    }
    struct stat st{};
    if (!IsDeliverable(fileName) || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return ParseVersion(SORVANE_FILE_VERSION);
}

// An empty path removes the override.
void SetProgramPathForTests(const std::string& path) {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    ProgramPathOverride() = path;
}

void SetFileVersionOverride(const std::string& fileName, std::optional<TFileVersion> version) {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    Overrides()[fileName] = version;
}

}  // namespace win
