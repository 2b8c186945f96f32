#pragma once
// The file commands of the tool.

#include <array>
#include <string_view>

namespace sorvane {

// The file types the tool classifies and clears and the registration hooks, compared
// without regard to case. The order is fixed: the first 14 are the Office package
// types, the last is ".pdf".
inline constexpr std::array<std::string_view, 15> MarkableFileTypes{
    ".docx", ".docm", ".dotx", ".dotm", ".xlsx", ".xlsm", ".xltx", ".xltm",
    ".pptx", ".pptm", ".potx", ".potm", ".ppsx", ".ppsm", ".pdf"};

}  // namespace sorvane
