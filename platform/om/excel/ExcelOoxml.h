#pragma once
// Excel workbooks as OOXML packages, both ways. The model holds the sheet list (with
// chart sheets and other sheet kinds), each worksheet's odd-page header and footer (the
// centre section; the left and right sections are kept as read) and whether it is
// protected, core, app and custom properties and custom XML items. Everything else is
// written back byte for byte: worksheets whose header and footer did not change are
// written as read, and a changed one only gets its headerFooter element replaced.

#include <string>

#include "platform/om/excel/ExcelObjects.h"

namespace om::excel {

// Fills a new workbook from a package's bytes. Raises EOmError when the bytes are not a
// workbook or break its limits.
void ReadWorkbookPackage(TExcelWorkbook& wb, const std::string& bytes);

// The workbook as a complete package.
std::string BuildWorkbookPackage(TExcelWorkbook& wb);

// A header or footer text as stored ("&L", "&C", "&R" sections, "&&" for "&"): the
// centre section decoded, and the stored text with the centre section replaced.
std::string DecodeCenterSection(const std::string& stored);
std::string EncodeWithCenter(const std::string& stored, const std::string& center);

}  // namespace om::excel
