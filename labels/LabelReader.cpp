#include "labels/LabelReader.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "labels/OoxmlPackage.h"
#include "labels/PdfLexer.h"
#include "labels/PdfMetadata.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Strings.h"

namespace sorvane {

namespace {

// PCRE2 counts its match limit afresh at every start position, so a pattern that scans
// to the end of the text from each of many starts is not stopped by it. Every search
// therefore also runs with automatic callouts that count the steps of all attempts
// together. Reading a real part of 16 MiB takes about one step per byte; a quadratic
// search stops within a second.
constexpr std::uint32_t kMatchLimit = 50000000;
constexpr std::uint64_t kSearchSteps = 50000000;
constexpr std::uint32_t kHeapLimitKiB = 32768;

struct TStepBudget {
    std::uint64_t Steps = 0;
};

int CountStep(pcre2_callout_block*, void* data) {
    auto* budget = static_cast<TStepBudget*>(data);
    return ++budget->Steps > kSearchSteps ? PCRE2_ERROR_MATCHLIMIT : 0;
}

// Any namespace prefix, also none: other producers may bind the usual namespaces to
// other prefixes.
constexpr std::string_view kPrefix = "(?:[A-Za-z_][\\w.-]*:)?";

struct TMatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct TMatchContextFree {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};

std::string Group(std::string_view subject, const TPartRegex::TGroups& groups, std::size_t index) {
    if (index >= groups.size() || groups[index].first == std::string_view::npos) return {};
    return std::string(subject.substr(groups[index].first, groups[index].second));
}

bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// A numeric character reference at text[pos] ("&#...;"): its length and character.
std::size_t NumericReference(std::string_view text, std::size_t pos, std::uint32_t& cp) {
    std::size_t i = pos + 2;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex) ++i;
    const std::size_t digitsStart = i;
    std::uint32_t value = 0;
    while (i < text.size() && i - digitsStart < 8) {
        const int d = hex ? HexDigitValue(static_cast<std::uint8_t>(text[i])) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0) break;
        value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
        ++i;
    }
    if (i == digitsStart || i >= text.size() || text[i] != ';' || !IsXmlChar(value)) return 0;
    cp = value;
    return i + 1 - pos;
}

// The label element's content; raises ELabelPattern when the search hits its limits.
std::string StanagLabelOf(std::string_view xml) {
    if (xml.find(StanagLabelNamespace) == std::string_view::npos) return {};
    static const std::string pattern = "<(?:\\w+:)?stanag4774\\b[^>]*>(.*?)</(?:\\w+:)?stanag4774\\s*>";
    const TPartRegex re(pattern, TPartRegex::rfDotAll);
    std::string content;
    if (!re.FirstGroup(xml, content)) return {};
    return rtl::Trim(XmlUnescape(content));
}

}  // namespace

// ---- regular expressions ----

TPartRegex::TPartRegex(std::string_view pattern, std::uint32_t flags) {
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT;
    if (flags & rfIgnoreCase) options |= PCRE2_CASELESS;
    if (flags & rfDotAll) options |= PCRE2_DOTALL;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &errorOffset,
                          nullptr);
    if (!FCode) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        throw rtl::Exception("invalid regular expression: " + std::string(reinterpret_cast<const char*>(text)));
    }
}

TPartRegex::~TPartRegex() { pcre2_code_free(FCode); }

bool TPartRegex::Match(std::string_view subject, std::size_t start, TGroups& groups) const {
    groups.clear();
    const std::unique_ptr<pcre2_match_data, TMatchDataFree> data(pcre2_match_data_create_from_pattern(FCode, nullptr));
    const std::unique_ptr<pcre2_match_context, TMatchContextFree> context(pcre2_match_context_create(nullptr));
    if (!data || !context) throw std::bad_alloc();
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_depth_limit(context.get(), kMatchLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
    TStepBudget budget;
    pcre2_set_callout(context.get(), CountStep, &budget);
    const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                               data.get(), context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_NOMEMORY)
        throw ELabelPattern("the XML text is too complex to search");
    if (rc < 0) throw ELabelPattern("the XML text cannot be searched");
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    for (std::uint32_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE from = ovector[2 * i];
        const PCRE2_SIZE to = ovector[2 * i + 1];
        if (from == PCRE2_UNSET || to < from)
            groups.emplace_back(std::string_view::npos, 0);
        else
            groups.emplace_back(from, to - from);
    }
    return true;
}

bool TPartRegex::FirstGroup(std::string_view subject, std::string& group) const {
    TGroups groups;
    group.clear();
    if (!Match(subject, 0, groups)) return false;
    group = Group(subject, groups, 1);
    return true;
}

std::string RegexEscapeLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

// ---- texts ----

std::string XmlUnescape(std::string_view AText) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    out.reserve(AText.size());
    std::size_t i = 0;
    while (i < AText.size()) {
        const std::size_t amp = AText.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(AText.substr(i, amp - i));
        i = amp;
        std::size_t used = 0;
        for (const auto& [entity, c] : kEntities) {
            if (AText.substr(i, entity.size()) == entity) {
                out += c;
                used = entity.size();
                break;
            }
        }
        if (used == 0 && i + 1 < AText.size() && AText[i + 1] == '#') {
            std::uint32_t cp = 0;
            used = NumericReference(AText, i, cp);
            if (used > 0) rtl::AppendUtf8(out, static_cast<char32_t>(cp));
        }
        if (used == 0) {
            out += '&';
            used = 1;
        }
        i += used;
    }
    out.append(AText.substr(i));
    return out;
}

bool IsCustomXmlItemPart(std::string_view APartName) {
    return rtl::StartsText("customXml/item", APartName) && rtl::EndsText(".xml", APartName) &&
           rtl::LowerCase(APartName).find("itemprops") == std::string::npos;
}

std::string ExtractStanagXmlLabel(std::string_view AXml) {
    try {
        return StanagLabelOf(AXml);
    } catch (...) {
        return {};
    }
}

std::string ExtractStatementValue(std::string_view AJSON) {
    if (AJSON.find("\"statement\"") == std::string_view::npos) return std::string(AJSON);
    try {
        const std::unique_ptr<rtl::TJSONValue> root = rtl::ParseJSONValue(AJSON);
        if (root && root->IsObject()) {
            const rtl::TJSONValue* statement = root->AsObject()->Get("statement");
            if (statement && statement->IsObject()) {
                const rtl::TJSONValue* value = statement->AsObject()->Get("value");
                if (value && value->IsObject()) return value->ToJSON();
            }
        }
    } catch (...) {
    }
    return std::string(AJSON);
}

// ---- package properties ----

std::string GetCustomProperty(std::string_view ACustomXml, const std::string& APropertyName) {
    if (APropertyName.empty() || ACustomXml.empty()) return {};
    // The value element may declare its own namespace; an empty one (self-closing) holds
    // no text.
    const std::string pattern = "<" + std::string(kPrefix) + "property\\b[^>]*\\bname=\"" +
                                RegexEscapeLiteral(APropertyName) + "\"[^>]*>\\s*<" + std::string(kPrefix) +
                                "lpw?str\\b(?:[^>/]|/(?!\\s*>))*>(.*?)</" + std::string(kPrefix) + "lpw?str>";
    const TPartRegex re(pattern, TPartRegex::rfDotAll);
    std::string value;
    if (!re.FirstGroup(ACustomXml, value)) return {};
    return XmlUnescape(value);
}

std::string GetPackageProperty(rtl::TZipReader& AArchive, const std::string& APropertyName) {
    if (APropertyName.empty()) return {};
    const std::string settings = ReadPartText(AArchive, "word/settings.xml");
    if (!settings.empty()) {
        // w:name must come before w:val in the element.
        const std::string pattern = "<" + std::string(kPrefix) + "docVar\\b[^>]*\\b" + std::string(kPrefix) + "name=\"" +
                                    RegexEscapeLiteral(APropertyName) + "\"[^>]*\\b" + std::string(kPrefix) +
                                    "val=\"([^\"]*)\"";
        const TPartRegex re(pattern, TPartRegex::rfNone);
        std::string value;
        if (re.FirstGroup(settings, value)) {
            value = XmlUnescape(value);
            if (!value.empty()) return value;
        }
    }
    return GetCustomProperty(ReadPartText(AArchive, "docProps/custom.xml"), APropertyName);
}

// ---- labels ----

std::string FindStanagLabelItem(rtl::TZipReader& AArchive, std::string& AItemName) {
    AItemName.clear();
    for (int i = 0; i < AArchive.FileCount(); ++i) {
        const std::string name = AArchive.FileName(i);
        if (!IsCustomXmlItemPart(name)) continue;
        std::string label = StanagLabelOf(ReadPartText(AArchive, name));
        if (!label.empty()) {
            AItemName = name;
            return label;
        }
    }
    return {};
}

// ---- files ----

std::string ReadClassificationProperty(const std::string& AFileName, const std::string& APropertyName) {
    if (APropertyName.empty()) return {};
    try {
        const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(AFileName));
        if (ext == ".pdf") return GetPdfMetadataValue(AFileName, APropertyName);
        if (!IsOfficePackageExt(ext)) return {};
        const std::unique_ptr<rtl::TZipReader> archive = OpenOfficePackage(AFileName);
        return GetPackageProperty(*archive, APropertyName);
    } catch (...) {
        return {};
    }
}

std::string ReadStanagLabel(const std::string& AFileName) {
    try {
        const std::string ext = rtl::LowerCase(rtl::ExtractFileExt(AFileName));
        if (ext == ".pdf") return ExtractStatementValue(GetPdfMetadataValue(AFileName, std::string(StanagPdfKey)));
        if (!IsOfficePackageExt(ext)) return {};
        const std::unique_ptr<rtl::TZipReader> archive = OpenOfficePackage(AFileName);
        for (int i = 0; i < archive->FileCount(); ++i) {
            const std::string name = archive->FileName(i);
            if (!IsCustomXmlItemPart(name)) continue;
            std::string label = ExtractStatementValue(ExtractStanagXmlLabel(ReadPartText(*archive, name)));
            if (!label.empty()) return label;
        }
    } catch (...) {
    }
    return {};
}

}  // namespace sorvane
