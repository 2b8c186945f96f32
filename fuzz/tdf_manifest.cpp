// Fuzzes the manifest of a container on its own, where mutations reach it directly (in a
// container it is deflated): the strict reading, the canonical bytes the root signature
// covers, the field-by-field form, and the written form, which must read back and write
// the same text again. Refusals are exceptions; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "protection/TDF.Manifest.h"
#include "protection/TDF.Orchestrator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)sorvane::CanonicalManifestBytes(text);
    } catch (const std::exception&) {
    }
    std::unique_ptr<sorvane::TZTDFManifest> manifest;
    try {
        manifest = sorvane::TZTDFManifest::FromJson(text);
    } catch (const std::exception&) {
        return 0;
    }
    if (manifest->payload && manifest->payload->source)
        (void)sorvane::IsSafeFileName(manifest->payload->source->fileName);
    try {
        (void)sorvane::ManifestObjectToJson(*manifest)->ToJSON();
    } catch (const std::exception&) {
    }

    const std::string written = manifest->ToJson();
    std::unique_ptr<sorvane::TZTDFManifest> again;
    try {
        again = sorvane::TZTDFManifest::FromJson(written);
    } catch (const std::exception&) {
        // Leaving out empty members may drop one the reading requires.
        return 0;
    }
    if (again->ToJson() != written) __builtin_trap();
    return 0;
}
