// Excel 97-2003 binary workbooks, read for what the system looks for in them: the
// custom document properties. Cells are not read; such a workbook opens read-only.

#include "platform/om/common/CompoundFile.h"
#include "platform/om/excel/ExcelObjects.h"

namespace om::excel {

namespace {

constexpr std::uint16_t RecordEof = 0x000A;
constexpr std::uint16_t RecordFilePass = 0x002F;

std::uint16_t U16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// The workbook globals carry FILEPASS when the file is encrypted.
bool Encrypted(std::string_view stream) {
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const std::uint16_t type = U16(stream, at), length = U16(stream, at + 2);
        if (type == RecordFilePass) return true;
        if (type == RecordEof) return false;
        at += 4 + static_cast<std::size_t>(length);
    }
    return false;
}

}  // namespace

void ReadExcelBinary(TExcelWorkbook& wb, const std::string& bytes) {
    const TCompoundFile file(bytes);
    if (file.Stream("EncryptedPackage"))
        throw EOmError("The password you supplied is not correct.");
    std::optional<std::string> book = file.Stream("Workbook");
    if (!book) book = file.Stream("Book");
    if (!book || book->size() < 4 || U16(*book, 0) != 0x0809)
        throw EOmError("The file is damaged: it holds no workbook.");
    if (Encrypted(*book)) throw EOmError("The password you supplied is not correct.");
    wb.Properties()->Custom.clear();
    if (const auto summary = file.Stream("\x05"
                                         "DocumentSummaryInformation"))
        for (auto& [name, value] : ReadUserDefinedProperties(*summary))
            wb.Properties()->Custom.push_back({name, msoPropertyTypeString, com::TVariant(value)});
}

}  // namespace om::excel
