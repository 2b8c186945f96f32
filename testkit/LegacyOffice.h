#pragma once
// Legacy binary Office files built in code for tests: compound files ([MS-CFB] version
// 3, no mini stream: every stream is padded to the mini-stream cut-off), Word 97-2003
// documents with document variables, and Excel 97-2003 workbooks reduced to their
// workbook globals.

#include <string>
#include <utility>
#include <vector>

namespace testkit {

using TNamedStreams = std::vector<std::pair<std::string, std::string>>;

// A compound file whose root storage holds the streams (names in UTF-8).
std::string CompoundFileBytes(const TNamedStreams& streams);

// A Word binary document whose variables (StwUser) are the pairs; encrypted sets
// fEncrypted, as a password-protected document has it.
std::string WordBinaryDocument(const TNamedStreams& variables, bool encrypted = false);

// An Excel binary workbook with no sheet; encrypted adds FILEPASS.
std::string ExcelBinaryWorkbook(bool encrypted);

}  // namespace testkit
