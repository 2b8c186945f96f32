// Fuzzes the registry's hive file: mounted under HKEY_USERS the way LoadKey mounts a
// user's file, every key and value read through the registry class, then the hive saved
// to a new file and mounted again, which must show the same keys and values. A hive the
// loader refuses is no finding; a crash, a leak, a hang or a changed copy is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Files.h"
#include "platform/win/Registry.h"

namespace {

constexpr int MaxKeysWalked = 256;  // keeps one input within the time limit

void ReadValues(win::TRegistry& reg) {
    for (const std::string& name : reg.GetValueNames()) {
        try {
            switch (reg.GetDataType(name)) {
                case win::rdString:
                    (void)reg.ReadString(name);
                    break;
                case win::rdExpandString:
                    (void)reg.ReadExpandString(name);
                    break;
                case win::rdInteger:
                    (void)reg.ReadInteger(name);
                    break;
                case win::rdBinary:
                    (void)reg.ReadBinaryData(name);
                    break;
                case win::rdMultiString:
                    (void)reg.ReadMultiString(name);
                    break;
                case win::rdUnknown:
                    break;
            }
        } catch (const std::exception&) {
            __builtin_trap();  // a value the loader accepted reads as its own type
        }
    }
}

void Walk(win::TRegistry& reg, const std::string& path, int& walked) {
    if (++walked > MaxKeysWalked || !reg.OpenKeyReadOnly("\\" + path)) return;
    ReadValues(reg);
    (void)reg.HasSubKeys();
    for (const std::string& sub : reg.GetKeyNames()) Walk(reg, path + "\\" + sub, walked);
}

std::string Dump(win::TRegistry& reg, const std::string& key) {
    if (!reg.OpenKeyReadOnly("\\" + key)) __builtin_trap();
    const std::string dump = win::RegistryDump(reg.CurrentKey());
    reg.CloseKey();
    return dump;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::ScratchFolder();
    win::UseInMemoryRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string hive = fuzz::WriteInput("hive.json", data, size);
    const std::string saved = fuzz::ScratchFolder() + "/saved.json";
    win::TRegistry reg(win::KEY_READ);
    reg.SetRootKey(win::HKEY_USERS);
    if (!reg.LoadKey("Fuzz", hive)) return 0;

    int walked = 0;
    Walk(reg, "Fuzz", walked);
    reg.CloseKey();
    const std::string dump = Dump(reg, "Fuzz");

    (void)rtl::TryDeleteFile(saved);
    if (!reg.SaveKey("\\Fuzz", saved)) __builtin_trap();
    if (!reg.LoadKey("Copy", saved)) __builtin_trap();
    if (Dump(reg, "Copy") != dump) __builtin_trap();
    reg.UnLoadKey("Copy");
    reg.UnLoadKey("Fuzz");
    return 0;
}
