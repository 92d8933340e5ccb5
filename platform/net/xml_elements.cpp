/*
 * Walks the text once with Qt's stream reader, turning each start tag into an XmlElement with its
 * depth and attributes. Any refusal (DTD, entity reference, parse error, too many elements)
 * discards everything read so far and gives nullopt.
 */
#include "platform/net/xml_elements.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace velunor::platform {

std::optional<std::vector<XmlElement>> readXmlElements(std::string_view text,
                                                       std::size_t maxElements) {
    // fromRawData wraps `text` without copying it, so the bytes must outlive the reader.
    QXmlStreamReader reader(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    std::vector<XmlElement> elements;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Checked before adding, so maxElements 3 refuses the fourth start tag.
            if (elements.size() == maxElements)
                return std::nullopt;
            XmlElement element;
            element.name = reader.name().toString().toStdString();
            element.namespaceUri = reader.namespaceUri().toString().toStdString();
            // Rises at each start and falls at each end, so a root's child gets 1.
            element.depth = depth++;
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element.attributes.emplace_back(attribute.name().toString().toStdString(),
                                                attribute.value().toString().toStdString());
            elements.push_back(std::move(element));
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        // A DTD could declare entities; none is read, and none expanded.
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::Invalid:
            return std::nullopt;
        default:
            break;
        }
    }
    // Text without any element is refused too.
    if (reader.hasError() || elements.empty())
        return std::nullopt;
    return elements;
}

} // namespace velunor::platform
