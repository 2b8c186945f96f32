/*
 * Builds a tree of TXmlNode from XML text and escapes text for writing back. ParseXml runs expat
 * over the whole input in one call; the handlers share one TParseState, whose Stack holds the open
 * elements from the root down, so OnStart and OnText attach to its top and OnEnd pops it. A
 * handler that refuses the input records a reason through Fail, and ParseXml turns that into an
 * EOmError once the parser is freed. The escaping functions do not use the parser and work byte by
 * byte.
 */
#include "platform/om/common/OmXml.h"

#include <expat.h>
#include <limits>

namespace om {

namespace {

// The root opens with an empty stack, so 256 nested elements pass and the 257th is refused. This
// also bounds the recursion of InnerText over a parsed tree.
constexpr int MaxDepth = 256;

struct TParseState {
    XML_Parser Parser = nullptr;
    std::unique_ptr<TXmlNode> Root;
    std::vector<TXmlNode*> Stack;
    std::string Error;
};

// Keeps the first reason only. Expat may still deliver a callback after XML_StopParser, such as
// the end of an empty-element tag, so the handlers must bear being called after a failure.
void Fail(TParseState& st, std::string reason) {
    if (st.Error.empty()) st.Error = std::move(reason);
    XML_StopParser(st.Parser, XML_FALSE);
}

// Expat joins URI and local name with the separator given to XML_ParserCreateNS, a space: "urn:a
// item" gives ns "urn:a" and local "item".
void SplitName(const XML_Char* name, std::string& ns, std::string& local) {
    const std::string_view n(name);
    const std::size_t sep = n.find(' ');
    if (sep == std::string_view::npos) {
        ns.clear();
        local = n;
    } else {
        ns = n.substr(0, sep);
        local = n.substr(sep + 1);
    }
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& st = *static_cast<TParseState*>(data);
    if (static_cast<int>(st.Stack.size()) >= MaxDepth) return Fail(st, "nested too deeply");
    auto node = std::make_unique<TXmlNode>();
    SplitName(name, node->Ns, node->Local);
    // Take a 3-byte start tag of a, a 4-byte empty-element tag b and a 4-byte end tag: a gets
    // Begin 0, StartEnd 3 and finally End 11, while b gets 3, 7 and 7.
    node->Begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(st.Parser));
    node->StartEnd = node->Begin + static_cast<std::size_t>(XML_GetCurrentByteCount(st.Parser));
    node->End = node->StartEnd;
    for (int i = 0; attrs[i]; i += 2) node->Attrs.emplace_back(attrs[i], attrs[i + 1]);
    // The stack's plain pointer stays valid as Children grows, since only the unique_ptr moves and
    // not the node.
    TXmlNode* raw = node.get();
    if (st.Stack.empty())
        st.Root = std::move(node);
    else
        st.Stack.back()->Children.push_back(std::move(node));
    st.Stack.push_back(raw);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
    auto& st = *static_cast<TParseState*>(data);
    if (st.Stack.empty()) return;
    // An empty-element tag reports its end with no bytes of its own.
    if (const int count = XML_GetCurrentByteCount(st.Parser); count > 0)
        st.Stack.back()->End = static_cast<std::size_t>(XML_GetCurrentByteIndex(st.Parser)) +
                               static_cast<std::size_t>(count);
    st.Stack.pop_back();
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
    auto& st = *static_cast<TParseState*>(data);
    if (st.Stack.empty()) return;
    auto& children = st.Stack.back()->Children;
    // Expat may split one run of text over several calls, for instance around an entity, so a
    // piece joins the text node just before it.
    if (!children.empty() && children.back()->IsText()) {
        children.back()->Text.append(s, static_cast<std::size_t>(len));
        return;
    }
    auto node = std::make_unique<TXmlNode>();
    node->Text.assign(s, static_cast<std::size_t>(len));
    children.push_back(std::move(node));
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Fail(*static_cast<TParseState*>(data), "a document type declaration is not allowed");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
    Fail(*static_cast<TParseState*>(data), "an entity declaration is not allowed");
}

}  // namespace

// The key is built in the form expat reports. A missing attribute and an empty one both give '';
// HasAttr tells them apart.
std::string TXmlNode::Attr(std::string_view ns, std::string_view local) const {
    const std::string key =
        ns.empty() ? std::string(local) : std::string(ns) + " " + std::string(local);
    for (const auto& [k, v] : Attrs)
        if (k == key) return v;
    return {};
}

bool TXmlNode::HasAttr(std::string_view ns, std::string_view local) const {
    const std::string key =
        ns.empty() ? std::string(local) : std::string(ns) + " " + std::string(local);
    for (const auto& kv : Attrs)
        if (kv.first == key) return true;
    return false;
}

const TXmlNode* TXmlNode::Child(std::string_view ns, std::string_view local) const {
    for (const auto& c : Children)
        if (c->Is(ns, local)) return c.get();
    return nullptr;
}

std::string TXmlNode::InnerText() const {
    if (IsText()) return Text;
    std::string out;
    for (const auto& c : Children) out += c->InnerText();
    return out;
}

std::unique_ptr<TXmlNode> ParseXml(std::string_view xml) {
    // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
    if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw EOmError("The XML is not well formed: too large");
    TParseState st;
    st.Parser = XML_ParserCreateNS(nullptr, ' ');
    if (!st.Parser) throw std::bad_alloc();
    XML_SetUserData(st.Parser, &st);
    XML_SetElementHandler(st.Parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(st.Parser, OnText);
    XML_SetStartDoctypeDeclHandler(st.Parser, OnDoctype);
    XML_SetEntityDeclHandler(st.Parser, OnEntityDecl);
    const XML_Status status =
        XML_Parse(st.Parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // After Fail, expat reports only that parsing was aborted, so its own message is used just
    // when no handler left a reason.
    if (status != XML_STATUS_OK && st.Error.empty())
        st.Error = XML_ErrorString(XML_GetErrorCode(st.Parser));
    XML_ParserFree(st.Parser);
    if (!st.Error.empty() || !st.Root)
        throw EOmError("The XML is not well formed: " +
                       (st.Error.empty() ? std::string("no root element") : st.Error));
    return std::move(st.Root);
}

// Does not look for entities already there, so text must come in raw and pass once: an escaped
// ampersand would have its "&" escaped again.
std::string XmlEscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

std::string Safe(std::string_view text, bool attr) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // With a signed char, UTF-8 bytes from 0x80 up would compare as below 0x20 and be dropped.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // A parser turns a literal TAB or line break in an attribute value into a space; a
        // character reference is exempt from that.
        if (attr && (c == '\t' || c == '\n' || c == '\r')) {
            out += c == '\t' ? "&#x9;" : c == '\n' ? "&#xA;" : "&#xD;";
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string XmlSafeText(std::string_view text) {
    return Safe(text, false);
}

std::string XmlSafeAttr(std::string_view text) {
    return Safe(text, true);
}

}  // namespace om
