// A library that a test program loads: it looks up the program's icon through its own
// copy of the resource table, as the tool's library looks up the launcher's.
#include <cstddef>
#include <cstdint>

#include "platform/win/Resources.h"

extern "C" __attribute__((visibility("default"))) bool ProbeProgramResource(
    const char* name, const std::uint8_t** data, std::size_t* size) {
    const auto found = win::FindResource(win::GetMainModule(), name);
    if (!found) return false;
    *data = found->data();
    *size = found->size();
    return true;
}
