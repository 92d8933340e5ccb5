// An XML answer from a server read with a real XML reader (Qt's stream
// reader), as the elements it holds: what a comment, a CDATA section or a
// processing instruction holds is no element, whatever it looks like. A
// document with a DTD or an entity reference is refused whole, so that no
// entity is ever expanded; so is one that is not well-formed or holds more
// elements than the caller takes.
//
// Any thread; no state. The element itself is a plain struct, so that code
// without Qt (accurate/) reads what this gives.
#ifndef VELUNOR_PLATFORM_NET_XML_ELEMENTS_H
#define VELUNOR_PLATFORM_NET_XML_ELEMENTS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velunor::platform {

struct XmlElement {
    std::string name; // the local name, without a prefix
    std::string namespaceUri;
    int depth = 0; // 0 for the document's root
    // Local names and values, the predefined entities and character
    // references resolved.
    std::vector<std::pair<std::string, std::string>> attributes;

    // The value of the attribute of this local name; nullopt without one.
    std::optional<std::string> attribute(std::string_view wanted) const {
        for (const auto& [key, value] : attributes) {
            if (key == wanted)
                return value;
        }
        return std::nullopt;
    }
};

// The elements in document order; nullopt for a refused document.
std::optional<std::vector<XmlElement>> readXmlElements(std::string_view text,
                                                       std::size_t maxElements);

} // namespace velunor::platform

#endif
