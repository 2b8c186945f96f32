#include "office/AddInRibbons.h"

#include "core/NativeAddInBase.h"

namespace sorvane {

std::string WorkbookPresentationRibbonXml(bool powerPoint) {
    const std::string app = powerPoint ? "PowerPoint" : "Excel";
    std::string xml = RibbonXmlHead();
    xml += "<tab idMso=\"TabHome\"><group id=\"svGroup\" label=\"Sorvane\">";
    xml += "<splitButton id=\"svClassifySplit\" size=\"large\">";
    xml +=
        "<button id=\"svSorvane\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
        "screentip=\"Sor Vane\" "
        "image=\"Sorvane\" onAction=\"OnAction\"/>";
    xml += "<menu id=\"svClassifyMenu\">";
    xml += QuickSelectMenuXml();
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
    xml += "<menuSeparator id=\"svMetadataSep\" title=\"Metadata\"/>";
    xml +=
        "<button id=\"svAssignMetadata\" label=\"Assign Metadata\" image=\"Properties\" "
        "onAction=\"OnAction\"/>";
    xml += "</menu></splitButton>";
    xml += "<splitButton id=\"svKelvaroSplit\" size=\"large\" getVisible=\"GetVisible\">";
    xml +=
        "<button id=\"svKelvaro\" getLabel=\"GetLabel\" getShowLabel=\"GetShowLabel\" "
        "image=\"Kelvaro\" "
        "getScreentip=\"GetScreentip\" getSupertip=\"GetSupertip\" onAction=\"OnAction\"/>";
    xml += "<menu id=\"svKelvaroMenu\">";
    xml += "<menuSeparator id=\"svPdfSep\" title=\"Export PDF\"/>";
    if (powerPoint) {
        xml +=
            "<menu id=\"svPdfExportMenu\" label=\"PDF Export\" image=\"PdfExport\" "
            "screentip=\"Export to PDF\">";
        for (const TPdfOutputButton& b : PdfOutputButtons)
            xml += "<button id=\"svPdfOutput" + std::to_string(b.OutputType) + "\" label=\"" +
                   b.Label + "\" onAction=\"OnAction\"/>";
        xml += "</menu>";
    } else {
        xml +=
            "<button id=\"svPdfExport\" label=\"PDF Export\" image=\"ExportToPdf\" "
            "screentip=\"Export to PDF\" "
            "onAction=\"OnAction\"/>";
    }
    xml += "<menuSeparator id=\"svTdfExportSep\" title=\"Export TDF\"/>";
    xml +=
        "<button id=\"svTdfExport\" label=\"Create protected copy...\" image=\"ExportToSVTDF\" "
        "screentip=\"Export to SV-TDF\" supertip=\"Asks which encryption mode to use, then "
        "exports.\" "
        "onAction=\"OnAction\"/>";
    xml += "<menuSeparator id=\"svTdfImportSep\" title=\"Import TDF\"/>";
    xml +=
        "<button id=\"svTdfImport\" label=\"Open protected file...\" image=\"ImportFromSVTDF\" "
        "screentip=\"Import from a SV-TDF container\" supertip=\"Decrypt a SV-TDF file and open it "
        "in " +
        app + ", restoring its classification.\" onAction=\"OnAction\"/>";
    xml += CertificateManagementXml("svCertificateManagement");
    xml += "</menu></splitButton></group></tab>";
    xml += RibbonXmlTail();
    return xml;
}

}  // namespace sorvane
