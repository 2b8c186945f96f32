#include "platform/win/Resources.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/Strings.h"

namespace win {

namespace {

struct TextLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return rtl::CompareText(a, b) < 0;
    }
};

struct TEntry {
    const std::uint8_t* Data;
    std::size_t Size;
};

using TModuleResources = std::map<std::string, TEntry, TextLess>;

// Filled from static constructors of several modules, so it is built on first use.
struct TTable {
    std::mutex Mutex;
    std::map<HMODULE, TModuleResources> Modules;
};

TTable& Table() {
    static TTable table;
    return table;
}

// The tables a program exports, one per embedding call (see cmake/Resources.cmake).
struct TProgramResource {
    const char* Name;
    const std::uint8_t* Data;
    std::size_t Size;
};

std::optional<std::span<const std::uint8_t>> FindProgramResource(std::string_view name) {
    const HMODULE program = GetMainModule();
    void* self = ::dlopen(nullptr, RTLD_LAZY);
    if (self == nullptr) return std::nullopt;
    std::optional<std::span<const std::uint8_t>> found;
    for (int call = 1; call <= 64 && !found; ++call) {
        const std::string symbol = "sorvane_program_resources_" + std::to_string(call);
        const void* sym = ::dlsym(self, symbol.c_str());
        if (sym == nullptr) break;
        // A library's symbol of the same name is not the program's table.
        if (GetModuleHandleOf(sym) != program) break;
        for (const auto* row = static_cast<const TProgramResource*>(sym); row->Name != nullptr;
             ++row)
            if (rtl::SameText(row->Name, name)) {
                found = std::span<const std::uint8_t>(row->Data, row->Size);
                break;
            }
    }
    ::dlclose(self);
    return found;
}

}  // namespace

void RegisterResource(const char* name, const std::uint8_t* data, std::size_t size) {
    if (name == nullptr || data == nullptr) return;
    HMODULE module = GetModuleHandleOf(data);
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    // A module loaded again may come back at the same address: its new copy replaces
    // whatever the old one registered.
    t.Modules[module].insert_or_assign(name, TEntry{data, size});
}

std::optional<std::span<const std::uint8_t>> FindResource(HMODULE module, std::string_view name) {
    TTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Mutex);
    auto mod = t.Modules.find(module);
    if (mod == t.Modules.end())
        return module != nullptr && module == GetMainModule() ? FindProgramResource(name)
                                                              : std::nullopt;
    auto it = mod->second.find(std::string(name));
    if (it == mod->second.end())
        return module == GetMainModule() ? FindProgramResource(name) : std::nullopt;
    // The module may have been unloaded since it registered; its bytes are gone then.
    if (GetModuleHandleOf(it->second.Data) != module) {
        t.Modules.erase(mod);
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(it->second.Data, it->second.Size);
}

}  // namespace win
