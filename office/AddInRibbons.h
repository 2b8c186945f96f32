#pragma once
// The ribbon of the Excel and PowerPoint add-ins: one Sorvane group on the Home tab,
// which the two applications share but for a few buttons.

#include <array>
#include <cstdint>
#include <string>

namespace sorvane {

// One layout of the PDF export menu: PowerPoint's print output type, handed through
// unchanged, and the button's label.
struct TPdfOutputButton {
    std::int32_t OutputType;
    const char* Label;
};
inline constexpr std::array<TPdfOutputButton, 7> PdfOutputButtons{{
    {1, "One Slide per page"},
    {2, "Two Slides per page"},
    {8, "Four Slides per page"},
    {4, "Six Slides per page"},
    {9, "Nine Slides per page"},
    {5, "Notes"},
    {6, "Outline"},
}};

// The whole customUI XML of the Excel (powerPoint false) or PowerPoint ribbon.
std::string WorkbookPresentationRibbonXml(bool powerPoint);

}  // namespace sorvane
