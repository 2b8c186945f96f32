// Fuzzes the PowerPoint stand-in's package reader: the bytes are opened as a presentation
// and, when they are accepted, written back (every shape and master rewritten) and read
// again. Refusals are om::EOmError (or the runtime's exceptions); anything else, a crash,
// a leak or a hang is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/om/ppt/PptObjects.h"
#include "platform/om/ppt/PptOoxml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto app = com::MakeComObject<om::ppt::TPptApplication>();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto pres = com::MakeComObject<om::ppt::TPptPresentation>(*app, false);
        om::ppt::ReadPresentationPackage(*pres, bytes);
        for (const auto& slide : pres->Slides()) {
            slide->Tags.emplace_back("FUZZ", "1");
            for (const auto& shape : slide->Shapes) shape->Changed = true;
        }
        pres->NotesMaster.Changed = pres->HandoutMaster.Changed = true;
        const std::string written = om::ppt::BuildPresentationPackage(*pres);
        auto again = com::MakeComObject<om::ppt::TPptPresentation>(*app, false);
        om::ppt::ReadPresentationPackage(*again, written);
    } catch (const std::exception&) {
    }
    return 0;
}
