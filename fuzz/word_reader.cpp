// Fuzzes the Word stand-in's package reader: the bytes are opened as a document and, when
// they are accepted, written back and read again. Refusals are om::EOmError (or the
// runtime's exceptions); anything else, a crash, a leak or a hang is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/om/word/WordObjects.h"
#include "platform/om/word/WordOoxml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto app = com::MakeComObject<om::word::TWordApplication>();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto doc = com::MakeComObject<om::word::TWordDocument>(*app, false);
        om::word::ReadWordPackage(*doc, bytes);
        const std::string written = om::word::BuildWordPackage(*doc);
        auto again = com::MakeComObject<om::word::TWordDocument>(*app, false);
        om::word::ReadWordPackage(*again, written);
    } catch (const std::exception&) {
    }
    return 0;
}
