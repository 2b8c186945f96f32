#include "labels/LabelClear.h"

#include <memory>

#include "labels/LabelReader.h"
#include "labels/LabelWriter.h"
#include "labels/OoxmlPackage.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"

namespace sorvane {

namespace {

bool IsTagPart(std::string_view name) {
    return rtl::StartsText("ppt/tags/", name) && rtl::EndsText(".xml", name);
}

void ClearPdf(const std::string& source, const std::string& destination, const std::string& name) {
    TNewFile out(destination);
    rtl::CopyFile(source, out.TempName(), false);
    SetPdfMetadataValue(out.TempName(), name, "");
    SetPdfMetadataValue(out.TempName(), std::string(LabelPendingProperty), "");
    if (!GetPdfMetadataValue(out.TempName(), std::string(StanagPdfKey)).empty())
        SetPdfMetadataValue(out.TempName(), std::string(StanagPdfKey), "");
    out.Commit();
}

// The carrier's text without the marking and the marker elements; the element kind
// follows the part.
std::string ClearCarrier(const std::string& text, std::string_view part, const std::string& name) {
    const std::string_view element = rtl::SameText(part, "docProps/custom.xml") ? "property"
                                     : rtl::SameText(part, "word/settings.xml")  ? "docVar"
                                                                                 : "tag";
    const std::string once = RemoveNamedXmlElements(text, element, "name", name);
    return RemoveNamedXmlElements(once, element, "name", LabelPendingProperty);
}

bool ClearPackage(const std::string& source, const std::string& destination, const std::string& name) {
    const std::unique_ptr<rtl::TZipReader> archive = OpenOfficePackage(source);
    if (archive->IndexOf("[Content_Types].xml") < 0 || archive->IndexOf("_rels/.rels") < 0) return false;
    for (int i = 0; i < archive->FileCount(); ++i)
        if (IsMarkingCarrierPart(archive->FileName(i)) &&
            archive->FileInfo(i).UncompressedSize > static_cast<std::uint64_t>(MaxPartTextBytes))
            return false;

    TNewFile out(destination);
    rtl::TZipWriter zip(out.Stream());
    const std::string emptied = WrapStanagXml({});
    for (int i = 0; i < archive->FileCount(); ++i) {
        const std::string& entry = archive->FileName(i);
        if (IsMarkingCarrierPart(entry)) {
            zip.Add(ClearCarrier(ReadXmlPartForRewrite(*archive, entry), entry, name), entry,
                    rtl::TZipCompression::zcDeflate);
            continue;
        }
        if (IsCustomXmlItemPart(entry)) {
            const std::vector<std::uint8_t> bytes = ReadZipEntryBytes(*archive, i, MaxPartBytes);
            if (!ExtractStanagXmlLabel(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).empty()) {
                zip.Add(emptied, entry, rtl::TZipCompression::zcDeflate);
                continue;
            }
        }
        CopyZipEntry(*archive, i, zip);
    }
    zip.Close();
    out.Commit();
    return true;
}

}  // namespace

bool IsMarkingCarrierPart(std::string_view APartName) {
    return rtl::SameText(APartName, "docProps/custom.xml") || rtl::SameText(APartName, "word/settings.xml") ||
           IsTagPart(APartName);
}

bool ClearClassification(const std::string& ASource, const std::string& ADestination, const std::string& APropertyName) {
    try {
        if (DestinationRefused(ASource, ADestination) || APropertyName.empty()) return false;
        const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(ASource));
        if (ext == ".pdf") {
            ClearPdf(ASource, ADestination, APropertyName);
            return true;
        }
        if (!IsOfficePackageExt(ext)) return false;
        return ClearPackage(ASource, ADestination, APropertyName);
    } catch (...) {
        return false;
    }
}

bool ClearClassificationFile(const std::string& ASource, const std::string& ADestination,
                             const std::string& APropertyName) {
    const std::string value = ReadClassificationProperty(ASource, APropertyName);
    if (value.empty()) return ClearClassification(ASource, ADestination, APropertyName);
    if (DestinationRefused(ASource, ADestination)) return false;
    const std::string temp = ADestination + "." + rtl::NewGuidText() + rtl::ExtractFileExt(ASource);
    struct TDeleteTemp {
        const std::string& Name;
        ~TDeleteTemp() { rtl::TryDeleteFile(Name); }
    } deleteTemp{temp};
    if (!WriteClassificationProperty(ASource, temp, std::string(ClassificationClearedProperty), value, {})) return false;
    return ClearClassification(temp, ADestination, APropertyName);
}

}  // namespace sorvane
