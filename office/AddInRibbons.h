#pragma once
// The ribbon of the Excel and PowerPoint add-ins: one Sorvane group on the Home tab,
// which the two applications share but for a few buttons; Word's ribbon is made of the
// same pieces.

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

// ---- pieces the three ribbons share ----

// From the customUI start tag through the Home tab's Sorvane group to the classify
// menu's quick-select block; the menu's own items follow.
std::string ClassifyMenuStartXml();
// The "Metadata" separator and the "svAssignMetadata" button; for the classify menu.
std::string MetadataItemsXml();
// The encryption split button's start tag and its main button "svKelvaro"; its menu
// follows.
std::string KelvaroButtonXml();
// The "svPdfExport" button of Word and Excel.
std::string PdfExportButtonXml();
// The protected copy's export and import items (the import's tip names app) and the
// certificate management; for the encryption menu.
std::string ProtectedCopyItemsXml(const std::string& app);

// The whole customUI XML of the Excel (powerPoint false) or PowerPoint ribbon.
std::string WorkbookPresentationRibbonXml(bool powerPoint);

}  // namespace sorvane
