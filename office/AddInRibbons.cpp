/*
 * Joins string fragments into the Office customUI XML of the Excel and PowerPoint ribbons.
 * WorkbookPresentationRibbonXml fixes their order; some fragments end with elements still open, so
 * the text is well formed only once the caller has added the items and the closing tags. No state
 * is kept between calls. The Excel add-in's OnAction compares the button ids literally, so an id
 * changed here must change there too.
 */
#include "office/AddInRibbons.h"

#include "core/NativeAddInBase.h"

namespace sorvane {

// Leaves the tab, the group, svClassifySplit and svClassifyMenu open. The caller ends the menu and
// split button after its own items, and the group and tab after the last control.
std::string ClassifyMenuStartXml() {
    return RibbonXmlHead() +
           "<tab idMso=\"TabHome\"><group id=\"svGroup\" label=\"Sorvane\">"
           "<splitButton id=\"svClassifySplit\" size=\"large\">"
           "<button id=\"svSorvane\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
           "screentip=\"Sor Vane\" image=\"Sorvane\" onAction=\"OnAction\"/>"
           "<menu id=\"svClassifyMenu\">" +
           QuickSelectMenuXml();
}

std::string MetadataItemsXml() {
    return "<menuSeparator id=\"svMetadataSep\" title=\"Metadata\"/>"
           "<button id=\"svAssignMetadata\" label=\"Assign Metadata\" image=\"Properties\" "
           "onAction=\"OnAction\"/>";
}

// Closes only the button: the caller must add the menu and the end tag of svKelvaroSplit.
// getVisible sits on the split button, so one answer shows or hides the button and its menu
// together.
std::string KelvaroButtonXml() {
    return "<splitButton id=\"svKelvaroSplit\" size=\"large\" getVisible=\"GetVisible\">"
           "<button id=\"svKelvaro\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
           "image=\"Kelvaro\" getScreentip=\"GetScreentip\" getSupertip=\"GetSupertip\" "
           "onAction=\"OnAction\"/>";
}

std::string PdfExportButtonXml() {
    return "<button id=\"svPdfExport\" label=\"PDF Export\" image=\"ExportToPdf\" "
           "screentip=\"Export to PDF\" onAction=\"OnAction\"/>";
}

// app is joined into the supertip attribute unescaped, so it must hold no quote, ampersand or
// angle bracket.
std::string ProtectedCopyItemsXml(const std::string& app) {
    return "<menuSeparator id=\"svTdfExportSep\" title=\"Export TDF\"/>"
           "<button id=\"svTdfExport\" label=\"Create protected copy...\" "
           "image=\"ExportToSVTDF\" screentip=\"Export to SV-TDF\" supertip=\"Asks which "
           "encryption mode to use, then exports.\" onAction=\"OnAction\"/>"
           "<menuSeparator id=\"svTdfImportSep\" title=\"Import TDF\"/>"
           "<button id=\"svTdfImport\" label=\"Open protected file...\" "
           "image=\"ImportFromSVTDF\" screentip=\"Import from a SV-TDF container\" "
           "supertip=\"Decrypt a SV-TDF file and open it in " +
           app + ", restoring its classification.\" onAction=\"OnAction\"/>" +
           CertificateManagementXml("svCertificateManagement");
}

std::string WorkbookPresentationRibbonXml(bool powerPoint) {
    std::string xml = ClassifyMenuStartXml();
    // Excel's OnAction has no branch for the two ids added here; offering them in Excel needs
    // branches there as well.
    if (powerPoint) {
        xml += "<menuSeparator id=\"svStandardSep\" title=\"Standard Classification\"/>";
        xml +=
            "<button id=\"svStandardClassification\" label=\"Standard Classification\" "
            "image=\"SetDefaultClassification\" onAction=\"OnAction\"/>";
        xml += "<menuSeparator id=\"svCheckSep\" title=\"Check Classification\"/>";
        xml +=
            "<button id=\"svCheckClassification\" label=\"CheckClass\" "
            "image=\"CheckClassification\" "
            "onAction=\"OnAction\"/>";
    }
    xml += MetadataItemsXml();
    // Ends svClassifyMenu and svClassifySplit; the group stays open for the second split button.
    xml += "</menu></splitButton>";
    xml += KelvaroButtonXml();
    xml += "<menu id=\"svKelvaroMenu\">";
    xml += "<menuSeparator id=\"svPdfSep\" title=\"Export PDF\"/>";
    if (powerPoint) {
        xml +=
            "<menu id=\"svPdfExportMenu\" label=\"PDF Export\" image=\"PdfExport\" "
            "screentip=\"Export to PDF\">";
        // The output type becomes part of the id, so {8, "Four Slides per page"} gives
        // "svPdfOutput8". The types in the table must stay distinct, because customUI ids must be
        // unique.
        for (const TPdfOutputButton& b : PdfOutputButtons)
            xml += "<button id=\"svPdfOutput" + std::to_string(b.OutputType) + "\" label=\"" +
                   b.Label + "\" onAction=\"OnAction\"/>";
        xml += "</menu>";
    } else {
        xml += PdfExportButtonXml();
    }
    xml += ProtectedCopyItemsXml(powerPoint ? "PowerPoint" : "Excel");
    xml += "</menu></splitButton></group></tab>";
    xml += RibbonXmlTail();
    return xml;
}

}  // namespace sorvane
