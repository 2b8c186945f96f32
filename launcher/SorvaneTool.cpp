// SorvaneTool: the program behind the desktop tool's command lines. It holds no logic
// of its own: it loads the add-in library from its own folder, runs the library's
// RunTool and exits with RunTool's status. The command line is left untouched for
// RunTool to read.
//
// The library is only ever loaded by the absolute path of the file beside the real
// program (links resolved), never through a search path, LD_LIBRARY_PATH or the loader's
// cache, so no other folder can slip another library in. The library stays loaded until
// the process ends.
//
// This program links no project library: it must run even when the library beside it
// is missing, to say so.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* LibraryName = "libSorvane64.so";
constexpr const char* EntryName = "RunTool";
// The longest library path, in UTF-16 code units, as the tool's other paths count.
constexpr std::size_t MaxPathUnits = 260;
constexpr int ExitNotLoaded = 1;

using TRunTool = int (*)();

// UTF-16 code units of a UTF-8 path: four-byte sequences take two, every other
// sequence (and every stray byte) one.
std::size_t Utf16Units(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;  // ASCII, and bytes that start no sequence
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        std::size_t n = 1;
        while (n < length && i + n < text.size() &&
               (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        if (n < length) n = 1, length = 1;  // a broken sequence: its lead counts alone
        units += length == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// The program's own file as the kernel knows it (a link it was started through is
// resolved); '' when it cannot be read.
std::string ProgramPath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The message of a library that cannot be used, with the reason below it. The
// library's message box would break its line at the CR; on standard error a line feed
// does that.
int NotLoaded(const std::string& library, const std::string& reason) {
    const std::string text =
        "The Sorvane add-in could not be loaded from\n" + library + "\n" + reason + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return ExitNotLoaded;
}

std::string LoaderError() {
    const char* reason = ::dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

int main() {
    const std::string program = ProgramPath();
    if (program.empty())
        return NotLoaded(LibraryName,
                         std::string("the program's own path is unknown: ") + std::strerror(errno));
    const std::string library = program.substr(0, program.rfind('/') + 1) + LibraryName;
    // A cut name could name another file; a path that does not fit is refused whole.
    if (Utf16Units(library) > MaxPathUnits)
        return NotLoaded(library,
                         "the path is longer than " + std::to_string(MaxPathUnits) + " characters");

    // An absolute path: the loader opens this file and no other.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return NotLoaded(library, LoaderError());
    ::dlerror();
    void* entry = ::dlsym(handle, EntryName);
    if (entry == nullptr) return NotLoaded(library, LoaderError());
    // Never unloaded: whatever the library left running ends with the process.
    return reinterpret_cast<TRunTool>(entry)();
}
