// Draws the four images the program carries and writes them as Windows
// files into the folder given as the only argument:
//
//   image0.bmp  no-disc picture, German, 630 x 400, 24 bits per pixel
//   image3.bmp  no-disc picture, English, laid out the same way
//   image1.ico  Refresh: a ticked check box, 21 x 20, 256 colours, with mask
//   image2.ico  Settings: a grey gear wheel, 16 x 16, 256 colours, with mask
//
// Everything is drawn from the data below, with no font or library of the
// build machine, so every build carries the same bytes.
#include "platform/text/byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velunor::platform::appendLittleEndian;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kTextColour{32, 32, 32};

// ---------------------------------------------------------------------------
// The pixel font of the two messages: capitals and ascenders ten rows high,
// lower case seven, baseline on the last row. Only the letters the messages
// use are here.
const std::map<char, std::vector<std::string_view>>& glyphs() {
    static const std::map<char, std::vector<std::string_view>> table = {
        {'A',
         {"..##..", ".#..#.", "#....#", "#....#", "#....#", "######", "#....#", "#....#", "#....#",
          "#....#"}},
        {'C',
         {".####.", "#....#", "#.....", "#.....", "#.....", "#.....", "#.....", "#.....", "#....#",
          ".####."}},
        {'D',
         {"#####.", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#",
          "#####."}},
        {'E',
         {"######", "#.....", "#.....", "#.....", "#####.", "#.....", "#.....", "#.....", "#.....",
          "######"}},
        {'L',
         {"#.....", "#.....", "#.....", "#.....", "#.....", "#.....", "#.....", "#.....", "#.....",
          "######"}},
        {'a',
         {"......", "......", "......", ".####.", ".....#", ".#####", "#....#", "#....#", "#...##",
          ".###.#"}},
        {'b',
         {"#.....", "#.....", "#.....", "#.###.", "##...#", "#....#", "#....#", "#....#", "##...#",
          "#.###."}},
        {'c',
         {".....", ".....", ".....", ".###.", "#...#", "#....", "#....", "#....", "#...#",
          ".###."}},
        {'d',
         {".....#", ".....#", ".....#", ".###.#", "#...##", "#....#", "#....#", "#....#", "#...##",
          ".###.#"}},
        {'e',
         {"......", "......", "......", ".####.", "#....#", "#....#", "######", "#.....", "#....#",
          ".####."}},
        {'f', {"..##", ".#..", ".#..", "####", ".#..", ".#..", ".#..", ".#..", ".#..", ".#.."}},
        {'h',
         {"#.....", "#.....", "#.....", "#.###.", "##...#", "#....#", "#....#", "#....#", "#....#",
          "#....#"}},
        {'i', {".", "#", ".", "#", "#", "#", "#", "#", "#", "#"}},
        {'k',
         {"#....", "#....", "#....", "#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.",
          "#...#"}},
        {'l', {"#", "#", "#", "#", "#", "#", "#", "#", "#", "#"}},
        {'m',
         {".......", ".......", ".......", "###.##.", "#..#..#", "#..#..#", "#..#..#", "#..#..#",
          "#..#..#", "#..#..#"}},
        {'n',
         {"......", "......", "......", "#.###.", "##...#", "#....#", "#....#", "#....#", "#....#",
          "#....#"}},
        {'o',
         {"......", "......", "......", ".####.", "#....#", "#....#", "#....#", "#....#", "#....#",
          ".####."}},
        {'r', {"....", "....", "....", "#.##", "##..", "#...", "#...", "#...", "#...", "#..."}},
        {'s',
         {"......", "......", "......", ".####.", "#.....", "#.....", ".####.", ".....#", ".....#",
          "#####."}},
        {'t', {"....", ".#..", ".#..", "####", ".#..", ".#..", ".#..", ".#..", ".#..", "..##"}},
        {'u',
         {"......", "......", "......", "#....#", "#....#", "#....#", "#....#", "#....#", "#...##",
          ".###.#"}},
        {'w',
         {".......", ".......", ".......", "#.....#", "#.....#", "#.....#", "#.....#", "#..#..#",
          "#.#.#.#", ".#...#."}},
        {'-', {"....", "....", "....", "....", "....", "....", "####", "....", "....", "...."}},
        {' ', {"...", "...", "...", "...", "...", "...", "...", "...", "...", "..."}},
    };
    return table;
}

class Canvas {
  public:
    Canvas(int width, int height, Rgb background)
        : width_(width), height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), background) {}

    int width() const { return width_; }
    int height() const { return height_; }

    void set(int x, int y, Rgb colour) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[index(x, y)] = colour;
    }
    Rgb at(int x, int y) const { return pixels_[index(x, y)]; }

    // Writes `text` with its top left corner at (x, y), each font pixel
    // `scale` pixels square. Returns false for a letter the font lacks.
    bool drawText(int x, int y, std::string_view text, int scale, Rgb colour) {
        for (const char letter : text) {
            const auto found = glyphs().find(letter);
            if (found == glyphs().end())
                return false;
            const std::vector<std::string_view>& rows = found->second;
            for (std::size_t row = 0; row < rows.size(); ++row) {
                for (std::size_t column = 0; column < rows[row].size(); ++column) {
                    if (rows[row][column] != '#')
                        continue;
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx)
                            set(x + static_cast<int>(column) * scale + dx,
                                y + static_cast<int>(row) * scale + dy, colour);
                    }
                }
            }
            x += (static_cast<int>(rows.front().size()) + 1) * scale;
        }
        return true;
    }

  private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }

    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

// BITMAPINFOHEADER without compression.
void putInfoHeader(std::vector<std::uint8_t>& out, int width, int height, int bitCount,
                   std::uint32_t imageBytes, std::uint32_t coloursUsed) {
    appendLittleEndian(out, 40, 4);
    appendLittleEndian(out, static_cast<std::uint32_t>(width), 4);
    appendLittleEndian(out, static_cast<std::uint32_t>(height), 4);
    appendLittleEndian(out, 1, 2);
    appendLittleEndian(out, static_cast<std::uint32_t>(bitCount), 2);
    appendLittleEndian(out, 0, 4);
    appendLittleEndian(out, imageBytes, 4);
    appendLittleEndian(out, 2835, 4); // 72 dots per inch
    appendLittleEndian(out, 2835, 4);
    appendLittleEndian(out, coloursUsed, 4);
    appendLittleEndian(out, 0, 4);
}

std::size_t paddedRow(std::size_t bytes) {
    return (bytes + 3) / 4 * 4;
}

// A 24-bit Windows bitmap, rows bottom up.
std::vector<std::uint8_t> bitmapFile(const Canvas& canvas) {
    const std::size_t row = paddedRow(static_cast<std::size_t>(canvas.width()) * 3);
    const auto imageBytes =
        static_cast<std::uint32_t>(row * static_cast<std::size_t>(canvas.height()));
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    appendLittleEndian(out, 14 + 40 + imageBytes, 4);
    appendLittleEndian(out, 0, 4);
    appendLittleEndian(out, 14 + 40, 4);
    putInfoHeader(out, canvas.width(), canvas.height(), 24, imageBytes, 0);
    for (int y = canvas.height() - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        for (int x = 0; x < canvas.width(); ++x) {
            const Rgb pixel = canvas.at(x, y);
            out.push_back(pixel.blue);
            out.push_back(pixel.green);
            out.push_back(pixel.red);
        }
        out.resize(start + row, 0);
    }
    return out;
}

// An icon: a palette of up to 256 colours and a picture of palette indexes,
// with kClear for transparent pixels.
constexpr int kClear = -1;

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;
    std::vector<int> pixels; // row by row, top first

    int& at(int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    int at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// A Windows icon file of one 8-bit image: the colour picture, then the
// transparency mask, both bottom up.
std::vector<std::uint8_t> iconFile(const Icon& icon) {
    const std::size_t colourRow = paddedRow(static_cast<std::size_t>(icon.width));
    const std::size_t maskRow = paddedRow((static_cast<std::size_t>(icon.width) + 7) / 8);
    const std::size_t height = static_cast<std::size_t>(icon.height);
    const auto imageBytes = static_cast<std::uint32_t>((colourRow + maskRow) * height);
    const std::uint32_t bitmapBytes = 40 + 256 * 4 + imageBytes;

    std::vector<std::uint8_t> out;
    appendLittleEndian(out, 0, 2); // reserved
    appendLittleEndian(out, 1, 2); // icon
    appendLittleEndian(out, 1, 2); // one image
    out.push_back(static_cast<std::uint8_t>(icon.width));
    out.push_back(static_cast<std::uint8_t>(icon.height));
    out.push_back(0); // 256 colours
    out.push_back(0);
    appendLittleEndian(out, 1, 2);
    appendLittleEndian(out, 8, 2);
    appendLittleEndian(out, bitmapBytes, 4);
    appendLittleEndian(out, 6 + 16, 4);

    // The height counts the colour picture and the mask together.
    putInfoHeader(out, icon.width, icon.height * 2, 8, imageBytes, 256);
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb colour = i < icon.palette.size() ? icon.palette[i] : Rgb{};
        out.push_back(colour.blue);
        out.push_back(colour.green);
        out.push_back(colour.red);
        out.push_back(0);
    }
    for (int y = icon.height - 1; y >= 0; --y) {
        const std::size_t start = out.size();
        for (int x = 0; x < icon.width; ++x) {
            const int index = icon.at(x, y);
            out.push_back(static_cast<std::uint8_t>(index == kClear ? 0 : index));
        }
        out.resize(start + colourRow, 0);
    }
    for (int y = icon.height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskRow, 0);
        for (int x = 0; x < icon.width; ++x) {
            if (icon.at(x, y) == kClear)
                row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// A white area with the message in dark letters near its top left corner.
Canvas noDiscPicture(std::string_view message) {
    Canvas canvas(630, 400, kWhite);
    if (!canvas.drawText(12, 12, message, 2, kTextColour)) {
        std::fprintf(stderr, "make_images: a letter of \"%.*s\" is missing from the font\n",
                     static_cast<int>(message.size()), message.data());
        std::exit(1);
    }
    return canvas;
}

// A check box with a green tick that runs out over its top right corner.
Icon refreshIcon() {
    enum : int { Border = 0, Face = 1, Tick = 2, TickEdge = 3 };
    Icon icon{21, 20, {{96, 96, 96}, {255, 255, 255}, {0, 150, 40}, {0, 90, 25}}, {}};
    icon.pixels.assign(21 * 20, kClear);
    for (int y = 5; y <= 18; ++y) {
        for (int x = 1; x <= 14; ++x)
            icon.at(x, y) = (x == 1 || x == 14 || y == 5 || y == 18) ? Border : Face;
    }
    // The tick: a short stroke down to its bottom, then a long one up to the
    // right, three pixels thick.
    const auto stroke = [&icon](int x0, int y0, int x1, int y1) {
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i) {
            const int x = x0 + (x1 - x0) * i / steps;
            const int y = y0 + (y1 - y0) * i / steps;
            for (int t = 0; t < 3; ++t) {
                if (y + t < icon.height)
                    icon.at(x, y + t) = Tick;
            }
            if (y + 3 < icon.height && icon.at(x, y + 3) != Tick)
                icon.at(x, y + 3) = TickEdge;
        }
    };
    stroke(4, 9, 8, 13);
    stroke(8, 13, 19, 2);
    return icon;
}

// A gear of six teeth round a hole, in greys.
Icon settingsIcon() {
    enum : int { Body = 0, Edge = 1, Light = 2 };
    Icon icon{16, 16, {{150, 150, 150}, {80, 80, 80}, {200, 200, 200}}, {}};
    icon.pixels.assign(16 * 16, kClear);
    const double centre = 8.0;
    // Whether a point lies on the gear: outside the hole, inside an outline
    // that rises from the root circle to the teeth with sloped flanks.
    const auto onGear = [centre](double x, double y) {
        const double dx = x - centre;
        const double dy = y - centre;
        const double radius = std::sqrt(dx * dx + dy * dy);
        if (radius < 2.6)
            return false;
        const double wave = std::cos(std::atan2(dy, dx) * 6.0);
        const double rise = std::clamp((wave + 0.1) * 2.5, 0.0, 1.0);
        return radius <= 5.4 + 2.4 * rise;
    };
    // A pixel belongs to the gear when most of it does, sampled 4 × 4.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            int covered = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx)
                    covered += onGear(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) ? 1 : 0;
            }
            if (covered >= 8)
                icon.at(x, y) = Body;
        }
    }
    // Pixels with a transparent neighbour draw the outline; the upper left
    // part of the body catches the light.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (icon.at(x, y) == kClear)
                continue;
            const bool edge = x == 0 || y == 0 || x == 15 || y == 15 ||
                              icon.at(x - 1, y) == kClear || icon.at(x + 1, y) == kClear ||
                              icon.at(x, y - 1) == kClear || icon.at(x, y + 1) == kClear;
            if (edge)
                icon.at(x, y) = Edge;
            else if (x + y < 13)
                icon.at(x, y) = Light;
        }
    }
    return icon;
}

bool writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images OUTPUT-FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const bool written =
        writeFile(folder / "image0.bmp",
                  bitmapFile(noDiscPicture("Es befindet sich keine Audio-CD im Laufwerk"))) &&
        writeFile(folder / "image3.bmp",
                  bitmapFile(noDiscPicture("Could not find an inserted Audio-CD"))) &&
        writeFile(folder / "image1.ico", iconFile(refreshIcon())) &&
        writeFile(folder / "image2.ico", iconFile(settingsIcon()));
    if (!written) {
        std::fprintf(stderr, "make_images: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
