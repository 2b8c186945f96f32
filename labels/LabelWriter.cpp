#include "labels/LabelWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <set>
#include <unistd.h>

#include "labels/LabelReader.h"
#include "labels/OoxmlPackage.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Numbers.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/TempFiles.h"

namespace sorvane {

namespace {

constexpr std::string_view kCustomPropsNs = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
constexpr std::string_view kVTypesNs = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
constexpr std::string_view kDataStoreNs = "http://schemas.openxmlformats.org/officeDocument/2006/customXml";
constexpr std::string_view kPackageRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kCustomXmlPropsRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps";
constexpr std::string_view kCustomXmlRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml";
constexpr std::string_view kCustomPropsRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
constexpr std::string_view kDeclStandalone = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr std::string_view kPrefix = "(?:[A-Za-z_][\\w.-]*:)?";

const std::string kCustomPart = "docProps/custom.xml";
const std::string kContentTypesPart = "[Content_Types].xml";
const std::string kRootRelsPart = "_rels/.rels";
const std::string kSettingsPart = "word/settings.xml";

bool ContainsText(std::string_view text, std::string_view needle) {
    return rtl::LowerCase(text).find(rtl::LowerCase(needle)) != std::string::npos;
}

// Inserts before every occurrence of the end tag; a text without it has nowhere to put
// the insertion, which must not read as success.
std::string InsertBeforeEvery(std::string_view text, std::string_view endTag, std::string_view insertion) {
    if (text.find(endTag) == std::string_view::npos)
        throw ELabelWrite("the XML part has no " + std::string(endTag) + " to insert into");
    return rtl::StringReplaceAll(text, endTag, std::string(insertion) + std::string(endTag));
}

// Every non-empty match removed.
std::string RemoveMatches(std::string_view text, const TPartRegex& re) {
    std::string out;
    TPartRegex::TGroups groups;
    std::size_t start = 0;
    while (start <= text.size() && re.Match(text, start, groups) && groups[0].second > 0) {
        out.append(text.substr(start, groups[0].first - start));
        start = groups[0].first + groups[0].second;
    }
    if (start < text.size()) out.append(text.substr(start));
    return out;
}

// The attributes of an element up to its end: a '/' is taken only when it does not
// close the element, so a self-closing element is never read as one with content that
// runs on to a later end tag.
constexpr std::string_view kTagRest = "(?:[^>/]|/(?!\\s*>))*";

// ---- the custom-properties root, found by namespace ----

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t SkipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsXmlSpace(text[pos])) ++pos;
    return pos;
}

struct TXmlAttribute {
    std::string Name;
    std::string Value;  // unescaped
};

// The attributes of a start tag from pos up to (not including) its "/>" or ">"; pos is
// left there, and attrEnd after the last attribute. False when the tag is malformed.
bool ScanAttributes(std::string_view text, std::size_t& pos, std::vector<TXmlAttribute>& attributes,
                    std::size_t& attrEnd) {
    attrEnd = pos;
    for (;;) {
        pos = SkipSpace(text, pos);
        if (pos >= text.size()) return false;
        if (text[pos] == '>' || text.substr(pos, 2) == "/>") return true;
        if (pos == attrEnd) return false;  // attributes are separated by white space
        const std::size_t nameStart = pos;
        while (pos < text.size() && !IsXmlSpace(text[pos]) && text[pos] != '=' && text[pos] != '>' && text[pos] != '/')
            ++pos;
        if (pos == nameStart) return false;
        TXmlAttribute a;
        a.Name = std::string(text.substr(nameStart, pos - nameStart));
        pos = SkipSpace(text, pos);
        if (pos >= text.size() || text[pos] != '=') return false;
        pos = SkipSpace(text, pos + 1);
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
        const std::size_t close = text.find(text[pos], pos + 1);
        if (close == std::string_view::npos) return false;
        a.Value = XmlUnescape(text.substr(pos + 1, close - pos - 1));
        attributes.push_back(std::move(a));
        pos = close + 1;
        attrEnd = pos;
    }
}

// The namespace an attribute list binds to a prefix ("" for the default namespace), or
// nothing.
const std::string* BoundNamespace(const std::vector<TXmlAttribute>& attributes, std::string_view prefix) {
    const std::string name = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    for (const TXmlAttribute& a : attributes)
        if (a.Name == name) return &a.Value;
    return nullptr;
}

std::string_view PrefixOf(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view LocalNameOf(std::string_view qname) {
    const std::size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The root element of a custom-properties part: its start tag and the namespaces it binds.
struct TPropertiesRoot {
    std::string QName;  // as written, e.g. "Properties" or "op:Properties"
    std::string Prefix;
    std::vector<TXmlAttribute> Attributes;
    std::size_t AttrEnd = 0;  // after the last attribute (or the name)
    std::size_t TagEnd = 0;   // after the start tag's ">"
    bool SelfClosing = false;
};

[[noreturn]] void NoRoot() {
    throw ELabelWrite("the custom properties have no root to insert into");
}

// The document element, after the prolog (declaration, comments, processing
// instructions, a document type without internal subset); it must be a Properties
// element in the custom-properties namespace, under whatever prefix.
TPropertiesRoot FindPropertiesRoot(std::string_view text) {
    std::size_t pos = 0;
    for (;;) {
        pos = SkipSpace(text, pos);
        std::size_t end = std::string_view::npos;
        if (text.substr(pos, 2) == "<?") {
            end = text.find("?>", pos + 2);
            if (end != std::string_view::npos) end += 2;
        } else if (text.substr(pos, 4) == "<!--") {
            end = text.find("-->", pos + 4);
            if (end != std::string_view::npos) end += 3;
        } else if (text.substr(pos, 9) == "<!DOCTYPE") {
            end = text.find('>', pos);
            if (end != std::string_view::npos && text.substr(pos, end - pos).find('[') != std::string_view::npos)
                end = std::string_view::npos;
            if (end != std::string_view::npos) ++end;
        } else {
            break;
        }
        if (end == std::string_view::npos) NoRoot();
        pos = end;
    }
    if (pos >= text.size() || text[pos] != '<') NoRoot();
    const std::size_t nameStart = ++pos;
    while (pos < text.size() && !IsXmlSpace(text[pos]) && text[pos] != '>' && text[pos] != '/') ++pos;
    TPropertiesRoot root;
    root.QName = std::string(text.substr(nameStart, pos - nameStart));
    root.Prefix = std::string(PrefixOf(root.QName));
    if (LocalNameOf(root.QName) != "Properties" || !ScanAttributes(text, pos, root.Attributes, root.AttrEnd)) NoRoot();
    root.SelfClosing = text[pos] == '/';
    root.TagEnd = pos + (root.SelfClosing ? 2 : 1);
    const std::string* ns = BoundNamespace(root.Attributes, root.Prefix);
    if (!ns || *ns != kCustomPropsNs) NoRoot();
    return root;
}

// The prefix under which the root binds the value-types namespace: "vt" when it is
// bound so, else another prefix that is, else "" when it is the default namespace of
// the property elements' content. Nothing when the part binds it nowhere on the root.
std::optional<std::string> VTypesPrefix(const TPropertiesRoot& root) {
    const std::string* vt = BoundNamespace(root.Attributes, "vt");
    if (vt && *vt == kVTypesNs) return std::string("vt");
    for (const TXmlAttribute& a : root.Attributes)
        if (a.Name.starts_with("xmlns:") && a.Value == kVTypesNs) return a.Name.substr(6);
    // Unprefixed content of a prefixed property element is in the default namespace.
    const std::string* def = BoundNamespace(root.Attributes, "");
    if (!root.Prefix.empty() && def && *def == kVTypesNs) return std::string();
    return std::nullopt;
}

// A prefix the root leaves free, for declaring the value-types namespace.
std::string FreePrefix(const TPropertiesRoot& root) {
    std::string prefix = "vt";
    for (int n = 1; BoundNamespace(root.Attributes, prefix) || prefix == root.Prefix; ++n) prefix = "vt" + std::to_string(n);
    return prefix;
}

// Removes every property element of that name that is in the custom-properties
// namespace, whatever its prefix: bound by the element itself or by the root.
std::string RemoveProperties(std::string_view text, const TPropertiesRoot& root, const std::string& name) {
    const TPartRegex re("<(" + std::string(kPrefix) + ")property\\b([^>]*?\\bname=\"" + RegexEscapeLiteral(XmlEscape(name)) +
                            "\"" + std::string(kTagRest) + ")(?:/\\s*>|>.*?</\\1property\\s*>)",
                        TPartRegex::rfDotAll);
    std::string out;
    TPartRegex::TGroups groups;
    std::size_t copied = 0;
    std::size_t start = root.TagEnd;
    while (start <= text.size() && re.Match(text, start, groups)) {
        const std::string_view prefixed = text.substr(groups[1].first, groups[1].second);
        const std::string_view prefix = prefixed.empty() ? prefixed : prefixed.substr(0, prefixed.size() - 1);
        // The element's own declarations come first.
        const std::string tag = std::string(text.substr(groups[2].first, groups[2].second)) + ">";
        std::vector<TXmlAttribute> own;
        std::size_t pos = 0;
        std::size_t attrEnd = 0;
        const std::string* ns = nullptr;
        if (ScanAttributes(tag, pos, own, attrEnd)) ns = BoundNamespace(own, prefix);
        if (!ns) ns = BoundNamespace(root.Attributes, prefix);
        const std::size_t matchEnd = groups[0].first + groups[0].second;
        if (ns && *ns == kCustomPropsNs) {
            out.append(text.substr(copied, groups[0].first - copied));
            copied = matchEnd;
        }
        start = matchEnd;
    }
    out.append(text.substr(copied));
    return out;
}

std::string MinimalCustomProperties() {
    return std::string(kDeclStandalone) + "\r\n<Properties xmlns=\"" + std::string(kCustomPropsNs) + "\" xmlns:vt=\"" +
           std::string(kVTypesNs) + "\"></Properties>";
}

std::string ItemPropsText() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><ds:datastoreItem ds:itemID=\"" +
           rtl::NewGuidText() + "\" xmlns:ds=\"" + std::string(kDataStoreNs) + "\"><ds:schemaRefs><ds:schemaRef ds:uri=\"" +
           std::string(StanagLabelNamespace) + "\"/></ds:schemaRefs></ds:datastoreItem>";
}

std::string ItemRelsText(const std::string& propsName) {
    return std::string(kDeclStandalone) + "<Relationships xmlns=\"" + std::string(kPackageRelsNs) +
           "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kCustomXmlPropsRel) + "\" Target=\"" + propsName +
           "\"/></Relationships>";
}

std::string OverrideElement(std::string_view partName, std::string_view contentType) {
    return "<Override PartName=\"" + std::string(partName) + "\" ContentType=\"" + std::string(contentType) + "\"/>";
}

// The archive's own spelling of a part, or the name as given when it is absent.
std::string ArchiveSpelling(const rtl::TZipReader& archive, const std::string& name) {
    const int index = archive.IndexOf(name);
    return index < 0 ? name : archive.FileName(index);
}

bool PartExists(const rtl::TZipReader& archive, const std::string& name) {
    return archive.IndexOf(name) >= 0;
}

void AddText(rtl::TZipWriter& zip, std::string_view text, const std::string& name) {
    zip.Add(text, name, rtl::TZipCompression::zcDeflate);
}

std::string LowerName(std::string_view name) {
    return rtl::LowerCase(name);
}

bool WritePdf(const std::string& source, const std::string& destination, const std::string& name,
              const std::string& value, const std::string& label) {
    TNewFile out(destination);
    rtl::CopyFile(source, out.TempName(), false);
    try {
        SetPdfMetadataValue(out.TempName(), name, value);
        if (!label.empty()) {
            const std::string previous = ExtractStatementValue(GetPdfMetadataValue(source, std::string(StanagPdfKey)));
            SetPdfMetadataValue(out.TempName(), std::string(StanagPdfKey), StampLabelDate(label, previous, NowUtc()));
        }
    } catch (...) {
        return false;
    }
    out.Commit();
    return true;
}

bool WritePackage(const std::string& source, const std::string& destination, const std::string& name,
                  const std::string& value, const std::string& label) {
    std::unique_ptr<rtl::TZipReader> archive;
    try {
        archive = OpenOfficePackage(source);
    } catch (...) {
        return false;
    }
    const std::string oldCustom = ReadXmlPartForRewrite(*archive, kCustomPart);
    std::string custom = UpsertCustomProperty(oldCustom, name, value);
    custom = UpsertCustomProperty(custom, std::string(LabelPendingProperty), "yes");

    std::string contentTypes = ReadXmlPartForRewrite(*archive, kContentTypesPart);
    std::string rootRels = ReadXmlPartForRewrite(*archive, kRootRelsPart);
    if (contentTypes.empty() || rootRels.empty()) return false;

    if (oldCustom.empty()) {
        if (!ContainsText(contentTypes, "/docProps/custom.xml"))
            contentTypes = InsertBeforeEvery(
                contentTypes, "</Types>",
                OverrideElement("/docProps/custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml"));
        if (rootRels.find(kCustomPropsRel) == std::string::npos)
            rootRels = InsertBeforeEvery(rootRels, "</Relationships>",
                                         "<Relationship Id=\"rIdSorvaneCustom\" Type=\"" + std::string(kCustomPropsRel) +
                                             "\" Target=\"docProps/custom.xml\"/>");
    }

    TPartMap parts;
    if (!label.empty()) UpsertStanagCustomXml(*archive, label, parts, contentTypes, rootRels);

    std::set<std::string> replaced;
    for (const auto& [part, text] : parts) replaced.insert(LowerName(part));
    const std::string customName = ArchiveSpelling(*archive, kCustomPart);
    const bool word = IsWordPackageExt(rtl::LowerCase(rtl::ExtractFileExt(source)));

    TNewFile out(destination);
    rtl::TZipWriter zip(out.Stream());
    for (int i = 0; i < archive->FileCount(); ++i) {
        const std::string& entry = archive->FileName(i);
        if (rtl::SameText(entry, kCustomPart) || replaced.count(LowerName(entry))) continue;
        if (rtl::SameText(entry, kContentTypesPart)) {
            AddText(zip, contentTypes, entry);
        } else if (rtl::SameText(entry, kRootRelsPart)) {
            AddText(zip, rootRels, entry);
        } else if (word && rtl::SameText(entry, kSettingsPart)) {
            AddText(zip, RemoveNamedXmlElements(ReadXmlPartForRewrite(*archive, entry), "docVar", "name", name), entry);
        } else {
            CopyZipEntry(*archive, i, zip);
        }
    }
    AddText(zip, custom, customName);
    for (const auto& [part, text] : parts) AddText(zip, text, part);
    zip.Close();
    out.Commit();
    return true;
}

}  // namespace

// ---- texts ----

std::string XmlEscape(std::string_view AText) {
    std::string out;
    out.reserve(AText.size());
    for (const char c : AText) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string WrapStanagXml(std::string_view ALabelJSON) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><stanag4774 xmlns=\"" + std::string(StanagLabelNamespace) + "\">" +
           XmlEscape(ALabelJSON) + "</stanag4774>";
}

namespace {

// The parsed label with "dcr" removed from its "ocl" object; nullptr unless the label
// is an object with an object "ocl".
std::unique_ptr<rtl::TJSONValue> UndatedLabel(std::string_view label) {
    std::unique_ptr<rtl::TJSONValue> root = rtl::ParseJSONValue(label);
    if (!root || !root->IsObject()) return nullptr;
    rtl::TJSONValue* ocl = root->AsObject()->Get("ocl");
    if (!ocl || !ocl->IsObject()) return nullptr;
    rtl::TJSONObject* oclObject = ocl->AsObject();
    for (int i = oclObject->IndexOf("dcr"); i >= 0; i = oclObject->IndexOf("dcr")) oclObject->Delete(i);
    return root;
}

}  // namespace

std::string LabelWithoutDate(std::string_view ALabelJSON) {
    const std::unique_ptr<rtl::TJSONValue> root = UndatedLabel(ALabelJSON);
    return root ? root->ToJSON() : std::string();
}

std::string StampLabelDate(std::string_view ALabelJSON, std::string_view APreviousLabelJSON, rtl::TDateTime AUtcNow) {
    if (ALabelJSON.empty()) return {};
    const std::unique_ptr<rtl::TJSONValue> root = UndatedLabel(ALabelJSON);
    if (!root) return std::string(ALabelJSON);
    const std::string undated = root->ToJSON();
    if (!APreviousLabelJSON.empty() && LabelWithoutDate(APreviousLabelJSON) == undated)
        return std::string(APreviousLabelJSON);
    root->AsObject()->Get("ocl")->AsObject()->Add("dcr", std::make_unique<rtl::TJSONString>(rtl::DateToISO8601(AUtcNow)));
    return root->ToJSON();
}

rtl::TDateTime NowUtc() {
    return rtl::NowUtc();
}

// ---- package building blocks ----

std::string UpsertCustomProperty(std::string_view ACustomXml, const std::string& AName, const std::string& AValue) {
    if (AName.empty()) throw ELabelWrite("a custom property needs a name");
    std::string text = ACustomXml.empty() ? MinimalCustomProperties() : std::string(ACustomXml);
    text = RemoveProperties(text, FindPropertiesRoot(text), AName);

    std::int64_t highest = 1;
    const TPartRegex pid("\\bpid=\"(\\d+)\"", TPartRegex::rfNone);
    TPartRegex::TGroups groups;
    for (std::size_t start = 0; pid.Match(text, start, groups); start = groups[0].first + groups[0].second) {
        const auto n = rtl::TryStrToInt64(std::string_view(text).substr(groups[1].first, groups[1].second));
        if (!n || *n >= INT32_MAX) throw ELabelWrite("a custom property has an unusable pid");
        if (*n > highest) highest = *n;
    }

    // The new element takes the prefixes the part binds; the value-types namespace is
    // declared on the root where the part binds it nowhere there.
    const TPropertiesRoot root = FindPropertiesRoot(text);
    std::string vt;
    std::string declaration;
    if (const std::optional<std::string> bound = VTypesPrefix(root)) {
        vt = *bound;
    } else {
        vt = FreePrefix(root);
        declaration = " xmlns:" + vt + "=\"" + std::string(kVTypesNs) + "\"";
    }
    const std::string p = root.Prefix.empty() ? std::string() : root.Prefix + ":";
    const std::string v = vt.empty() ? std::string() : vt + ":";
    const std::string element = "<" + p + "property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" +
                                std::to_string(highest + 1) + "\" name=\"" + XmlEscape(AName) + "\"><" + v + "lpwstr>" +
                                XmlEscape(AValue) + "</" + v + "lpwstr></" + p + "property>";
    const std::string endTag = "</" + root.QName;

    if (root.SelfClosing)
        return text.substr(0, root.AttrEnd) + declaration + ">" + element + endTag + ">" + text.substr(root.TagEnd);
    // The root's end tag is the last one of its name.
    std::size_t end = text.rfind(endTag);
    while (end != std::string::npos && end >= root.TagEnd) {
        const std::size_t after = SkipSpace(text, end + endTag.size());
        if (after < text.size() && text[after] == '>') break;
        end = end == 0 ? std::string::npos : text.rfind(endTag, end - 1);
    }
    if (end == std::string::npos || end < root.TagEnd) NoRoot();
    return text.substr(0, root.AttrEnd) + declaration + text.substr(root.AttrEnd, end - root.AttrEnd) + element +
           text.substr(end);
}

void UpsertStanagCustomXml(rtl::TZipReader& AArchive, const std::string& ALabelJSON, TPartMap& AParts,
                           std::string& AContentTypes, std::string_view ARootRelationships) {
    std::string itemName;
    const std::string stored = FindStanagLabelItem(AArchive, itemName);
    if (!itemName.empty()) {
        // The item's text must be one we may rewrite.
        ReadXmlPartForRewrite(AArchive, itemName);
        AParts[itemName] = WrapStanagXml(StampLabelDate(ALabelJSON, ExtractStatementValue(stored), NowUtc()));
        return;
    }

    const std::string mainPart = MainDocumentPartName(ARootRelationships);
    if (mainPart.empty()) return;

    // The smallest number none of whose three parts exists, so that no new part takes
    // the name of an existing one.
    int n = 1;
    for (;; ++n) {
        const std::string s = std::to_string(n);
        if (!PartExists(AArchive, "customXml/item" + s + ".xml") &&
            !PartExists(AArchive, "customXml/itemProps" + s + ".xml") &&
            !PartExists(AArchive, "customXml/_rels/item" + s + ".xml.rels"))
            break;
    }
    const std::string s = std::to_string(n);
    const std::string item = "customXml/item" + s + ".xml";
    const std::string props = "customXml/itemProps" + s + ".xml";
    AParts[item] = WrapStanagXml(StampLabelDate(ALabelJSON, {}, NowUtc()));
    AParts[props] = ItemPropsText();
    AParts["customXml/_rels/item" + s + ".xml.rels"] = ItemRelsText("itemProps" + s + ".xml");

    AContentTypes = InsertBeforeEvery(
        AContentTypes, "</Types>",
        OverrideElement("/" + props, "application/vnd.openxmlformats-officedocument.customXmlProperties+xml"));
    const TPartRegex xmlDefault("<Default\\b[^>]*\\bExtension=\"xml\"", TPartRegex::rfIgnoreCase);
    TPartRegex::TGroups groups;
    if (!xmlDefault.Match(AContentTypes, 0, groups))
        AContentTypes = InsertBeforeEvery(AContentTypes, "</Types>", OverrideElement("/" + item, "application/xml"));

    const std::string relsName = ArchiveSpelling(AArchive, RelsPartName(mainPart));
    std::string rels = ReadXmlPartForRewrite(AArchive, relsName);
    if (rels.empty())
        rels = std::string(kDeclStandalone) + "<Relationships xmlns=\"" + std::string(kPackageRelsNs) + "\"></Relationships>";
    AParts[relsName] = InsertBeforeEvery(rels, "</Relationships>",
                                         "<Relationship Id=\"rIdSorvaneStanag" + s + "\" Type=\"" +
                                             std::string(kCustomXmlRel) + "\" Target=\"../" + item + "\"/>");
}

std::string MainDocumentPartName(std::string_view ARootRelationships) {
    const TPartRegex element("<Relationship\\b[^>]*>", TPartRegex::rfNone);
    const TPartRegex target("\\bTarget=\"/?([^\"]+)\"", TPartRegex::rfNone);
    TPartRegex::TGroups groups;
    for (std::size_t start = 0; element.Match(ARootRelationships, start, groups);
         start = groups[0].first + groups[0].second) {
        const std::string_view tag = ARootRelationships.substr(groups[0].first, groups[0].second);
        if (!ContainsText(tag, "/relationships/officeDocument\"")) continue;
        std::string name;
        if (!target.FirstGroup(tag, name)) throw ELabelWrite("the main document relationship has no target");
        // Only a part inside this package may be written to.
        // A colon before the first '/' starts a URI scheme (or a drive letter).
        const std::size_t colon = name.find(':');
        const bool absolute = name.front() == '/' || (colon != std::string::npos && colon < name.find('/'));
        const bool hostile = absolute || ContainsText(tag, "TargetMode=\"External\"") ||
                             name.find("..") != std::string::npos || name.find('\\') != std::string::npos;
        if (hostile) throw ELabelWrite("the main document relationship names no part of the package");
        return name;
    }
    return {};
}

std::string RelsPartName(std::string_view APartName) {
    const std::size_t slash = APartName.rfind('/');
    const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(APartName.substr(0, cut)) + "_rels/" + std::string(APartName.substr(cut)) + ".rels";
}

std::string RemoveNamedXmlElements(std::string_view AXml, std::string_view AElement, std::string_view AAttribute,
                                   std::string_view AValue) {
    const std::string element = RegexEscapeLiteral(AElement);
    const std::string value = RegexEscapeLiteral(XmlEscape(AValue));
    const std::string pattern = "<" + std::string(kPrefix) + element + "\\b(?=[^>]*\\s" + std::string(kPrefix) +
                                RegexEscapeLiteral(AAttribute) + "\\s*=\\s*(?:\"" + value + "\"|'" + value + "'))" +
                                std::string(kTagRest) + "(?:/\\s*>|>.*?</" + std::string(kPrefix) + element + "\\s*>)";
    const TPartRegex re(pattern, TPartRegex::rfIgnoreCase | TPartRegex::rfDotAll);
    return RemoveMatches(AXml, re);
}

// ---- files ----

bool DestinationRefused(const std::string& ASource, const std::string& ADestination) {
    if (ADestination.empty() || rtl::FileExists(ADestination) || rtl::DirectoryExists(ADestination)) return true;
    return rtl::SameText(rtl::ExpandFileName(ASource), rtl::ExpandFileName(ADestination));
}

bool WriteClassificationProperty(const std::string& ASource, const std::string& ADestination,
                                 const std::string& APropertyName, const std::string& AValue,
                                 const std::string& ALabelJSON) {
    if (DestinationRefused(ASource, ADestination)) return false;
    // Nothing is ever written under an empty name.
    if (APropertyName.empty()) return false;
    const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(ASource));
    if (ext == ".pdf") return WritePdf(ASource, ADestination, APropertyName, AValue, ALabelJSON);
    if (!IsOfficePackageExt(ext)) return false;
    return WritePackage(ASource, ADestination, APropertyName, AValue, ALabelJSON);
}

bool ReplacePackagePart(const std::string& ASource, const std::string& ADestination, const std::string& APartName,
                        const std::vector<std::uint8_t>& ABytes) {
    if (DestinationRefused(ASource, ADestination)) return false;
    try {
        const std::unique_ptr<rtl::TZipReader> archive = OpenOfficePackage(ASource);
        const int target = archive->IndexOf(APartName);
        if (target < 0) return false;
        TNewFile out(ADestination);
        rtl::TZipWriter zip(out.Stream());
        for (int i = 0; i < archive->FileCount(); ++i) {
            if (i == target)
                zip.Add(ABytes, archive->FileName(i), rtl::TZipCompression::zcDeflate);
            else
                CopyZipEntry(*archive, i, zip);
        }
        zip.Close();
        out.Commit();
        return true;
    } catch (...) {
        return false;
    }
}

// ---- shared with clearing ----

std::string ReadXmlPartForRewrite(rtl::TZipReader& AArchive, std::string_view APartName) {
    const int index = AArchive.IndexOf(APartName);
    if (index < 0) return {};
    const std::vector<std::uint8_t> bytes = ReadZipEntryBytes(AArchive, index, MaxPartTextBytes);
    const bool utf16 = (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) ||
                       (bytes.size() >= 2 && (bytes[0] == 0 || bytes[1] == 0));
    if (utf16) throw ELabelWrite("the package part " + std::string(APartName) + " is not UTF-8");
    std::size_t skip = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    if (!rtl::IsValidUtf8(text)) text = rtl::CodePointsToUtf8(rtl::Utf8ToCodePoints(text));
    return text;
}

TNewFile::TNewFile(const std::string& ADestination) : FDestination(ADestination), FTemp(ADestination) {}

TNewFile::~TNewFile() { FStream.reset(); }

rtl::TStream& TNewFile::Stream() {
    if (!FStream) FStream = std::make_unique<rtl::TFileStream>(FTemp.Path(), rtl::TFileMode::fmOpenReadWrite);
    return *FStream;
}

void TNewFile::Commit() {
    if (FStream) {
        FStream->Flush();
        FStream.reset();
    }
    // Linked in only where the destination does not exist: it is never overwritten.
    rtl::TPlaceOptions place;
    place.Place = rtl::TPlace::CreateOnly;
    FTemp.Commit(place);
}

}  // namespace sorvane
