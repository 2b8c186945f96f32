#pragma once
// Minimal Office Open XML packages for tests: a Word document, an Excel workbook or a
// PowerPoint presentation that Office and the usual libraries open, with optional
// document variables (Word settings), custom document properties and custom XML items.
// Parts can be replaced, added or removed to shape the package a test needs; the
// package is written through ZipBuilder, independent of the ZIP code under test.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/ZipBuilder.h"

namespace testkit {

enum class OoxmlKind { okWord, okExcel, okPowerPoint };

struct OoxmlPart {
    std::string name;
    std::string content;
};

class OoxmlBuilder {
public:
    explicit OoxmlBuilder(OoxmlKind kind);

    // A Word document variable (w:docVar in word/settings.xml); Word packages only.
    OoxmlBuilder& DocVariable(std::string name, std::string value);
    // A text custom property (vt:lpwstr in docProps/custom.xml).
    OoxmlBuilder& CustomProperty(std::string name, std::string value);
    // A custom XML item customXml/itemN.xml with its properties part, related from the
    // main part.
    OoxmlBuilder& CustomXml(std::string xml);
    // Replaces the generated part of that exact name, or adds the part at the end; a
    // content type registers an override for it. Naming "[Content_Types].xml" replaces
    // the generated content types.
    OoxmlBuilder& Part(std::string name, std::string content, std::string contentType = {});
    // PowerPoint packages: a slide with a title placeholder and, when body is not empty,
    // a body placeholder, in place of the generated text-box slide (slides in call order).
    OoxmlBuilder& TitleSlide(std::string title, std::string body = {});
    // Leaves a generated part (or an added one) out.
    OoxmlBuilder& RemovePart(std::string_view name);
    // Stored entries instead of deflated ones.
    OoxmlBuilder& Stored(bool on = true);

    // The parts in archive order, content types first.
    std::vector<OoxmlPart> Parts() const;
    // The package as a ZipBuilder, for shapes beyond well-formed packages.
    ZipBuilder Zip() const;
    Bytes Build() const;
    void WriteFile(const std::string& path) const;

    // The main part of the kind: word/document.xml, xl/workbook.xml, ppt/presentation.xml.
    std::string MainPart() const;

    // Escapes the five predefined entities.
    static std::string XmlEscape(std::string_view s);

private:
    struct Override {
        std::string name;
        std::string content;
        std::string contentType;
    };
    OoxmlKind FKind;
    std::vector<std::pair<std::string, std::string>> FDocVars;
    std::vector<std::pair<std::string, std::string>> FCustomProps;
    std::vector<std::string> FCustomXml;
    std::vector<std::pair<std::string, std::string>> FTitleSlides;
    std::vector<Override> FParts;
    std::vector<std::string> FRemoved;
    bool FStored = false;
};

// The entries of a package file in directory order, each read whole and checked
// against its CRC (a failure is a test failure).
std::vector<OoxmlPart> ReadPackage(const std::string& path);

// What xmllint, a namespace-aware parser independent of the code under test, reports
// on the XML text, written to scratchFile first; "" when it parses cleanly. The report
// is what tells: xmllint exits 0 on namespace errors such as an unbound prefix.
std::string XmlLintReport(std::string_view xml, const std::string& scratchFile);

// How often what occurs in text, overlapping occurrences included.
std::size_t CountOccurrences(std::string_view text, std::string_view what);

}  // namespace testkit
