#pragma once
// What the targets that read files share: a scratch folder of their own (also the
// runtime folder, so the private temporary files of the code under test land there),
// removed when the process ends, and the test-only keys under fuzz/keys.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// Made on the first call; every later call gives the same folder. Kept until the
// process ends, when the folder is removed (after every static object is gone).
inline const std::string& ScratchFolder() {
    static const std::string* const folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                                     "/sorvane-fuzz-XXXXXX");
        if (::mkdtemp(path->data()) == nullptr) std::abort();
        ::setenv("XDG_RUNTIME_DIR", path->c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return path;
    }();
    return *folder;
}

// A file of the scratch folder holding the input, replaced on every call.
inline std::string WriteInput(std::string_view name, const std::uint8_t* data, std::size_t size) {
    const std::string path = ScratchFolder() + "/" + std::string(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return path;
}

// A test-only key file of fuzz/keys (made for the seeds; it protects nothing).
inline std::string KeyFile(std::string_view name) {
    return std::string(SORVANE_SOURCE_DIR) + "/fuzz/keys/" + std::string(name);
}

}  // namespace fuzz
