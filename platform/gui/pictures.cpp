#include "platform/gui/pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>

namespace velunor::platform {

namespace {

bool endsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> tail) {
    return bytes.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(),
                      bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// Qt's JPEG reader makes a whole picture of a file cut short (libjpeg fills
// the missing lines with grey and warns); the file's own end marker tells.
// A PNG's last chunk is IEND.
bool hasItsEnd(std::span<const std::uint8_t> bytes, const QByteArray& format) {
    static constexpr std::uint8_t kJpegEnd[] = {0xFF, 0xD9};
    static constexpr std::uint8_t kPngEnd[] = {0x00, 0x00, 0x00, 0x00, 'I',  'E',
                                               'N',  'D',  0xAE, 0x42, 0x60, 0x82};
    if (format == "jpeg")
        return endsWith(bytes, kJpegEnd);
    if (format == "png")
        return endsWith(bytes, kPngEnd);
    return false;
}

} // namespace

bool isWholePicture(std::span<const std::uint8_t> bytes, int maxWidth, int maxHeight) {
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize claimed = reader.size();
    if ((format != "jpeg" && format != "png") || !claimed.isValid() || claimed.isEmpty() ||
        claimed.width() > maxWidth || claimed.height() > maxHeight || !hasItsEnd(bytes, format))
        return false;
    QImage picture;
    return reader.read(&picture) && !picture.isNull() && picture.size() == claimed;
}

} // namespace velunor::platform
