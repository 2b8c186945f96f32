// Fuzzes the readers of legacy binary Office files: the compound file with every stream
// of its root storage, the user-defined property set, Word's variables and Excel's
// custom properties. Refusals are om::EOmError (or the runtime's exceptions); anything
// else, a crash, a leak or a hang is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/om/common/CompoundFile.h"
#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/word/WordObjects.h"
#include "platform/om/word/WordOoxml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const om::TCompoundFile file(bytes);
        for (const std::string& name : file.StreamNames()) (void)file.Stream(name);
        if (const auto summary = file.Stream("\x05"
                                             "DocumentSummaryInformation"))
            (void)om::ReadUserDefinedProperties(*summary);
    } catch (const std::exception&) {
    }
    try {
        auto app = com::MakeComObject<om::word::TWordApplication>();
        auto doc = app->NewDetachedDocument();
        om::word::ReadWordBinary(*doc, bytes);
    } catch (const std::exception&) {
    }
    try {
        auto app = com::MakeComObject<om::excel::TExcelApplication>();
        auto wb = com::MakeComObject<om::excel::TExcelWorkbook>(*app);
        om::excel::ReadExcelBinary(*wb, bytes);
    } catch (const std::exception&) {
    }
    return 0;
}
