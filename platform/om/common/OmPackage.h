#pragma once
// OOXML packages of the Excel and PowerPoint stand-ins, both ways (Word shares the
// names, the relationship parts and the core properties' reading): reading a package from
// outside within fixed limits (entries, sizes, UTF-8 parts only, relationship targets
// inside the package), the properties and custom XML items every document type shares,
// and writing a package whole with the parts the model does not hold kept byte for byte.
// Part names are compared without regard to case; the archive's spelling is kept.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/om/common/OmDocumentParts.h"
#include "platform/om/common/OmXml.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"

namespace om {

namespace ns {
inline constexpr std::string_view R =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view PR =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view CT =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view RelBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
}  // namespace ns

inline constexpr std::string_view XmlDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// The relationship type of that name under the officeDocument relationships namespace.
std::string RelType(std::string_view name);

struct TRel {
    std::string Id, Type, Target;
    bool External = false;
    std::string Raw() const;  // the <Relationship .../> element
};

// "folder/_rels/file.rels" of a part.
std::string RelsNameOf(std::string_view part);

// A package read from outside. Every failure raises EOmError "<refusal>: <why>.".
class TPackageReader {
  public:
    TPackageReader(const std::string& bytes, std::string refusal);
    [[noreturn]] void Refuse(const std::string& why) const;

    int Count() const { return FZip.FileCount(); }
    const std::string& Name(int index) const { return FZip.FileName(index); }
    // The entry of that name, case ignored, or -1.
    int IndexOf(std::string_view name) const { return FZip.IndexOf(name); }
    bool Has(std::string_view name) const { return IndexOf(name) >= 0; }
    // The archive's spelling of a name that exists.
    std::string Spelling(std::string_view name) const;
    std::string Bytes(int index);
    // An XML part's text ('' when absent); UTF-16 parts are refused.
    std::string Xml(std::string_view name);
    // A part parsed; refused when absent or malformed.
    std::unique_ptr<TXmlNode> Parse(std::string_view name, const std::string& text);

    // The part a relationship of source names; refuses targets that are external,
    // absolute beyond the package, hold ".." or "\" or a scheme.
    std::string Resolve(std::string_view sourcePart, const TRel& rel) const;
    // The relationships of a part ('' source: the package's own).
    std::vector<TRel> Rels(std::string_view sourcePart);

    // Content types: <Default> elements as read and overrides by lower-case part name.
    std::vector<std::string> Defaults;
    std::map<std::string, std::string> Overrides;  // lower-case name -> content type
    void ReadContentTypes();

  private:
    std::string FRefusal;
    rtl::TMemoryStream FStream;
    rtl::TZipReader FZip;
};

// What every document keeps of its package besides its model.
struct TKeptPackage {
    std::vector<std::pair<std::string, std::string>> Parts;  // name as read, bytes
    std::map<std::string, std::string> ContentTypes;         // lower-case name -> type, kept parts
    std::vector<std::string> Defaults;                       // <Default .../> as read
    std::vector<std::string> RootRelationships;              // unmodelled, raw
    const std::string* Find(std::string_view name) const;    // a kept part, case ignored
    void Drop(std::string_view name);                        // forgets a kept part
};

// The core properties part's title, subject, author, keywords, comments, last author
// and category into props.
void ReadCoreProperties(const TXmlNode& root, TPropertyStore& props);

// Reads the package's own relationships: the main part (returned, '' when none), core,
// app and custom properties into props; other relationships are kept.
std::string ReadPackageRoot(TPackageReader& pkg, TPropertyStore& props, TKeptPackage& keep,
                            std::set<std::string>& modelled);
// A custom XML item related from a part, with its properties part; names go to modelled.
TCustomXmlItemRef ReadCustomXmlItem(TPackageReader& pkg, const std::string& itemPart,
                                    std::set<std::string>& modelled);
// Parts not in modelled (lower-case names) go to keep with their content types.
void KeepUnmodelledParts(TPackageReader& pkg, const std::set<std::string>& modelled,
                         TKeptPackage& keep);

// A package written whole.
class TPackageWriter {
  public:
    explicit TPackageWriter(const TKeptPackage& keep);
    // True when the name is written or kept (case ignored).
    bool Taken(std::string_view name) const;
    // The first "<prefix><n><suffix>" not taken, n from 1.
    std::string FreeName(std::string_view prefix, std::string_view suffix) const;
    void Add(const std::string& name, std::string_view data, std::string_view contentType = {});
    // Custom XML items as customXml/itemN.xml with their properties, each related from
    // the main part by a relationship appended to mainRels (ids from nextId).
    void AddCustomXml(const TCustomXmlStore& store, const std::function<std::string()>& nextId,
                      std::string& mainRels);
    // Core, app (with that application name) and custom properties, the package's
    // relationships to mainPart and them, the kept parts and the content types; returns
    // the package's bytes.
    std::string Finish(const std::string& mainPart, const TPropertyStore& props,
                       std::string_view appName);

  private:
    const TKeptPackage& FKeep;
    rtl::TMemoryStream FOut;
    rtl::TZipWriter FZip;
    std::set<std::string> FWritten;
    std::string FOverrides;
};

// A <Relationship/> element.
std::string RelationshipXml(std::string_view id, std::string_view type, std::string_view target);
// The Relationships part of those elements.
std::string RelationshipsPart(std::string_view elements);
// A relationship id "rIdSv<n>" that no raw element in used mentions.
std::string FreeRelId(const std::vector<std::string>& used, int& counter);
// The id preferred when no raw element in used mentions it, else FreeRelId's: the
// relationships written anew never take the id of one that is kept.
std::string PreferredRelId(const std::vector<std::string>& used, const std::string& preferred,
                           int& counter);

}  // namespace om
