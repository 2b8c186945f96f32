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
};

// Raises EOmError "The XML is not well formed: <reason>" for malformed input, a
// DOCTYPE, a nesting deeper than 256 or text that is not UTF-8.
std::unique_ptr<TXmlNode> ParseXml(std::string_view xml);

// "&", "<", ">", '"' as entities.
std::string XmlEscapeText(std::string_view text);

}  // namespace om
