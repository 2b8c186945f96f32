#pragma once
// Writing the marking and the STANAG 4774 label into a copy of a file that is not open
// in Office. The source is never changed: a complete new file is written under the
// destination name, which must not exist yet. OOXML packages are rebuilt part by part
// (XML changed with regular expressions on the part text); PDF files are copied and
// extended by incremental updates.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/TempFiles.h"
#include "platform/rtl/Zip.h"

namespace sorvane {

// Marker properties the Office add-ins act on when the document is next opened there.
inline constexpr std::string_view LabelPendingProperty = "SorvaneLabelPending";
inline constexpr std::string_view ClassificationClearedProperty = "SorvaneClassificationCleared";

// A package cannot be rewritten as asked: nowhere to insert, a hostile relationship
// target, a part in an encoding that is not rewritten.
class ELabelWrite : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// ---- texts ----

// "&", "<", ">" and the double quote as entities (in that order); apostrophes stay.
std::string XmlEscape(std::string_view AText);

// The whole text of a label item holding the label (empty label: an empty element).
std::string WrapStanagXml(std::string_view ALabelJSON);

// The label with "ocl"."dcr" removed, as compact ASCII JSON; '' unless the label is an
// object with an object "ocl".
std::string LabelWithoutDate(std::string_view ALabelJSON);

// The label dated: '' for an empty label; a label without an "ocl" object unchanged;
// the previous label unchanged when it differs from the label only in its date;
// otherwise the label with "dcr" set to AUtcNow as the last member of "ocl".
std::string StampLabelDate(std::string_view ALabelJSON, std::string_view APreviousLabelJSON, rtl::TDateTime AUtcNow);

// The current UTC time.
rtl::TDateTime NowUtc();

// ---- package building blocks ----

// The custom-properties text with the property of that name replaced by a new one
// (value type text, pid one above the largest present, placed last). An empty text
// becomes the minimal part; a self-closing root is expanded. Raises ELabelWrite for an
// empty name and when the text has no root to insert into.
std::string UpsertCustomProperty(std::string_view ACustomXml, const std::string& AName, const std::string& AValue);

// New part texts by part name, in the archive's spelling where the part exists.
using TPartMap = std::map<std::string, std::string>;

// Puts the label into the first custom XML item that holds one (dated against it), or
// into a new item related from the main part, whose parts go into AParts and whose
// content types are added to AContentTypes. Nothing is added to a package without a
// main part.
void UpsertStanagCustomXml(rtl::TZipReader& AArchive, const std::string& ALabelJSON, TPartMap& AParts,
                           std::string& AContentTypes, std::string_view ARootRelationships);

// The main part named by the root relationships (leading '/' dropped); '' when none.
// Raises ELabelWrite for a qualifying relationship without a target, or one whose
// target is external, an absolute URI, or contains ".." or a backslash.
std::string MainDocumentPartName(std::string_view ARootRelationships);

// word/document.xml -> word/_rels/document.xml.rels.
std::string RelsPartName(std::string_view APartName);

// The XML without every element of that name (any prefix, case ignored, empty or with
// content) whose attribute (any prefix) equals the value, XML-escaped, in either quote.
std::string RemoveNamedXmlElements(std::string_view AXml, std::string_view AElement, std::string_view AAttribute,
                                   std::string_view AValue);

// ---- files ----

// Writes a copy of the source (PDF or Office package) in which the property holds the
// value and, for a non-empty label, the label is stored with its date. False when the
// destination exists, is the source, the name is empty, the type is not handled, or the
// package is refused at opening or lacks its content types or root relationships; a
// failing PDF metadata step also gives false. A failing PDF copy and errors while
// rebuilding a package raise. No destination is left behind by a failure.
bool WriteClassificationProperty(const std::string& ASource, const std::string& ADestination,
                                 const std::string& APropertyName, const std::string& AValue,
                                 const std::string& ALabelJSON);

// Writes a copy of the package in which the named part (looked up without regard to
// case) holds the bytes. False on every refusal and error.
bool ReplacePackagePart(const std::string& ASource, const std::string& ADestination, const std::string& APartName,
                        const std::vector<std::uint8_t>& ABytes);

// ---- shared with clearing ----

// The common refusals of the file writers: the destination exists, or source and
// destination expand to the same name (compared without regard to case).
bool DestinationRefused(const std::string& ASource, const std::string& ADestination);

// The part as UTF-8 text without a byte-order mark, '' when absent (at most 16 MiB).
// Raises ELabelWrite for a UTF-16 part, which is not rewritten.
std::string ReadXmlPartForRewrite(rtl::TZipReader& AArchive, std::string_view APartName);

// A new file that appears under its final name only when committed: written as a
// private temporary file in the destination's folder (one without a name where the
// file system allows), then linked to the destination, which must not exist (it is
// never overwritten). Discarded when not committed.
class TNewFile {
public:
    explicit TNewFile(const std::string& ADestination);
    ~TNewFile();
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    // A name that opens the temporary file.
    const std::string& TempName() const { return FTemp.Path(); }
    // A stream over the temporary file (opened on first use).
    rtl::TStream& Stream();
    // Closes the stream, flushes the file and puts it under the destination name.
    void Commit();

private:
    std::string FDestination;
    rtl::TTempFile FTemp;
    std::unique_ptr<rtl::TFileStream> FStream;
};

}  // namespace sorvane
