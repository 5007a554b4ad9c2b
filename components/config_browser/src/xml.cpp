// The configuration tree as XML: element names escaped to valid XML names, values as attributes.
#include <sstream>

#include <pugixml.hpp>

#include <qor/os/file.h>
#include <qor/os/paths.h>

#include "zqcb/config_browser.h"

namespace zqcb {

namespace {

bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An attribute name written as it stands must be a plain XML name (no namespace prefix).
bool IsPlainXmlName(std::string_view name) {
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

namespace {
constexpr std::string_view kNumberPrefix = "XMLnum_";
} // namespace

// Names that hold none of the escape words come out as they always did. A '_' that starts
// "_XML" in the name is written as its byte value, and an escaped name that begins with
// "XMLnum_" gets the prefix too, so the reading (the prefix once, then one pass from the left)
// gives back every name exactly.
std::string EscapeElementName(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool escapeWord = c == '_' && name.substr(i + 1, 3) == "XML";
        if (c == ' ')
            out += "_XMLw_";
        else if (c == '+')
            out += "_XMLplus_";
        else if (IsNameChar(c) && !escapeWord)
            out += static_cast<char>(c);
        else {
            // Everything else XML does not allow in a name (and ':' and non-ASCII bytes, which
            // would depend on namespaces and encodings) as its byte value.
            out += "_XMLx";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            out += '_';
        }
    }
    // A first character below ':' (taken as a signed byte: digits, blanks, punctuation and every
    // byte of 128 or more) cannot start a name.
    if (name.empty() || static_cast<signed char>(name[0]) < ':' || out.starts_with(kNumberPrefix))
        out.insert(0, kNumberPrefix);
    return out;
}

std::string UnescapeElementName(std::string_view name) {
    std::string_view s = name;
    if (s.starts_with(kNumberPrefix)) s.remove_prefix(kNumberPrefix.size());
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const std::string_view rest = s.substr(i);
        if (rest.starts_with("_XMLw_")) {
            out += ' ';
            i += 6;
            continue;
        }
        if (rest.starts_with("_XMLplus_")) {
            out += '+';
            i += 9;
            continue;
        }
        if (rest.starts_with("_XMLx") && rest.size() >= 8 && rest[7] == '_') {
            const int hi = HexDigit(rest[5]), lo = HexDigit(rest[6]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 8;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

namespace {

void WriteNode(pugi::xml_node parent, const ConfigNode& root) {
    // Iterative, so that no depth of tree can exhaust the stack.
    std::vector<std::pair<const ConfigNode*, pugi::xml_node>> stack{{&root, parent}};
    while (!stack.empty()) {
        auto [node, into] = stack.back();
        stack.pop_back();
        pugi::xml_node element = into.append_child(EscapeElementName(node->Name()).c_str());
        for (const auto& [name, value] : node->Values())
            if (IsPlainXmlName(name))
                element.append_attribute(name.c_str()).set_value(VariantText(value).c_str());
        const auto& children = node->Children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(it->get(), element);
    }
}

pugi::xml_document BuildDocument(ConfigNode* root) {
    pugi::xml_document doc;
    pugi::xml_node top = doc.append_child("Vantrel");
    if (root) WriteNode(top, *root);
    return doc;
}

} // namespace

std::string SerializeXml(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // Empty elements as "<name/>". Attribute texts escape '>', so " />" only ends a tag.
    std::string text = out.str();
    ReplaceAll(text, " />", "/>");
    return text;
}

namespace {

// Nesting depth of the elements (iterative), or -1 past `limit`.
int ElementDepth(pugi::xml_node top, int limit) {
    int depth = 0, max = 0;
    pugi::xml_node n = top.first_child();
    if (!n) return 0;
    depth = 1;
    while (n) {
        if (n.type() == pugi::node_element) {
            if (depth > max) max = depth;
            if (max > limit) return -1;
        }
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
            if (n == top) return max;
        }
        if (n) n = n.next_sibling();
    }
    return max;
}

pugi::xml_node FirstElement(pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return c;
    return {};
}

} // namespace

std::string ConfigBrowser::ToXml() {
    return SerializeXml(BuildDocument(root_.get()));
}

bool ConfigBrowser::WriteToFile(const std::string& path) {
    if (path.empty()) return false;
    const std::string text = ToXml();
    // Written whole or not at all.
    return !qor::os::WriteFileAtomic(qor::os::NativePath(path), text);
}

void ConfigBrowser::ImportElement(const void* element, ConfigNode* node, int) {
    const pugi::xml_node top = *static_cast<const pugi::xml_node*>(element);
    for (pugi::xml_attribute a = top.first_attribute(); a; a = a.next_attribute())
        node->AddValue(a.name(), CComVariant(a.value()));
    // Pre-order, in document order, as a recursive reading would create the nodes (the device and
    // configuration lists keep that order), without a recursion as deep as the file.
    std::vector<std::pair<pugi::xml_node, ConfigNode*>> stack;
    auto pushChildren = [&](pugi::xml_node el, ConfigNode* into) {
        std::vector<pugi::xml_node> elements;
        for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) elements.push_back(c); // text, comments: skipped
        for (auto it = elements.rbegin(); it != elements.rend(); ++it)
            stack.emplace_back(*it, into);
    };
    pushChildren(top, node);
    while (!stack.empty()) {
        auto [el, parent] = stack.back();
        stack.pop_back();
        ConfigNode* child = parent->AddChild(MakeChild(parent, UnescapeElementName(el.name())));
        for (pugi::xml_attribute a = el.first_attribute(); a; a = a.next_attribute())
            child->AddValue(a.name(), CComVariant(a.value()));
        pushChildren(el, child);
    }
}

bool ConfigBrowser::LoadFromFile(const std::string& path) {
    if (path.empty()) return false;
    std::string bytes;
    if (qor::os::ReadWholeFile(qor::os::NativePath(path), bytes)) return false;
    pugi::xml_document doc;
    // The document type declaration is kept as a node only to refuse the file: no DTD, no entity
    // of its own, nothing read from elsewhere.
    const auto result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype,
                                        pugi::encoding_utf8);
    if (!result) return false;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype) return false;
    pugi::xml_node top = doc.document_element();
    if (!top) return false;
    pugi::xml_node rootElement = FirstElement(top);
    if (!rootElement) return false;
    if (ElementDepth(rootElement, kMaxXmlDepth) < 0) return false;

    Unload();
    root_ = std::make_unique<ConfigNode>("ZQConfigBrowser", NodeKind::Plain);
    ImportElement(&rootElement, root_.get(), 0);
    return true;
}

} // namespace zqcb
