#pragma once
// Windows-1252, the ANSI code page of the log file and of the text fallbacks.

#include <string>
#include <string_view>

namespace rtl {

// UTF-8 to Windows-1252; characters it cannot represent become '?'.
std::string Utf8ToCp1252(std::string_view utf8);
// Windows-1252 to UTF-8; the five undefined bytes map to U+0081 etc. as the platform does.
std::string Cp1252ToUtf8(std::string_view ansi);

}  // namespace rtl
