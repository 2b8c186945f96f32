// Fuzzes the Excel stand-in's package reader: the bytes are opened as a workbook and,
// when they are accepted, written back and read again. Refusals are om::EOmError (or the
// runtime's exceptions); anything else, a crash, a leak or a hang is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/om/excel/ExcelObjects.h"
#include "platform/om/excel/ExcelOoxml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto app = com::MakeComObject<om::excel::TExcelApplication>();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto wb = com::MakeComObject<om::excel::TExcelWorkbook>(*app);
        om::excel::ReadWorkbookPackage(*wb, bytes);
        // A changed header makes the writer splice the worksheets.
        for (const auto& sheet : wb->Worksheets()) {
            sheet->Header.Center += "&";
            sheet->Header.Changed = true;
        }
        const std::string written = om::excel::BuildWorkbookPackage(*wb);
        auto again = com::MakeComObject<om::excel::TExcelWorkbook>(*app);
        om::excel::ReadWorkbookPackage(*again, written);
    } catch (const std::exception&) {
    }
    return 0;
}
