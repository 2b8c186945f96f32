#pragma once
// A small XML tree for the object models' file readers and custom XML parts, parsed
// with expat with namespaces resolved. Document type declarations are refused (no
// entity expansion from outside input), as are documents nested too deep.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/om/common/OmDispatch.h"

namespace om {

struct TXmlNode {
    std::string Ns;                                          // namespace URI, '' for none
    std::string Local;                                       // local name; '' for a text node
    std::string Text;                                        // text nodes only
    std::vector<std::pair<std::string, std::string>> Attrs;  // "uri local" or "local" -> value
    std::vector<std::unique_ptr<TXmlNode>> Children;
    // Elements: where they lie in the parsed text, in bytes: the start tag's first byte,
    // the byte after the start tag and the byte after the end tag (after the start tag
    // for an empty-element tag). Writers splice parts by them.
    std::size_t Begin = 0, StartEnd = 0, End = 0;

    bool IsText() const { return Local.empty(); }
    bool Is(std::string_view ns, std::string_view local) const {
        return Ns == ns && Local == local;
    }
    // The attribute in namespace ns ('' for none), or ''.
    std::string Attr(std::string_view ns, std::string_view local) const;
    bool HasAttr(std::string_view ns, std::string_view local) const;
    // The first child element of that name, or nullptr.
    const TXmlNode* Child(std::string_view ns, std::string_view local) const;
    // The concatenated text of all descendant text nodes.
    std::string InnerText() const;
    // The element's own text in the parsed source, from its start tag to its end tag.
    std::string_view Source(std::string_view xml) const { return xml.substr(Begin, End - Begin); }
};

// Raises EOmError "The XML is not well formed: <reason>" for malformed input, a
// DOCTYPE, a nesting deeper than 256 or text that is not UTF-8.
std::unique_ptr<TXmlNode> ParseXml(std::string_view xml);

// "&", "<", ">", '"' as entities.
std::string XmlEscapeText(std::string_view text);
// For writers of text the model took from callers: as XmlEscapeText, without the
// control characters XML cannot hold (all below 32 but TAB, LF and CR); for attribute
// values TAB, LF and CR are written as character references so that they read back.
std::string XmlSafeText(std::string_view text);
std::string XmlSafeAttr(std::string_view text);

}  // namespace om
