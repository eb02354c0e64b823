#pragma once
// The fixed table of element names the reader knows, searched from its first row to its last.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvicon {

// How an element without a recognised explicit VR is read.
enum class TReadRule : std::uint8_t {
    None,  // text whose 16-bit length stood where the VR would be
    US,    // one unsigned 16-bit value
    Pixel, // pixel data running to the end of the file
};

struct TTagEntry {
    std::uint16_t Group;
    std::uint16_t Element;
    std::string_view Name;
    TReadRule Rule;
};

// Elements outside the table whose implicit value is one 16-bit number, read as such: Pixel
// Representation (0028,0103), Pixel Padding Value (0028,0120) and its Range Limit (0028,0121).
bool IsImplicitWord(std::uint16_t group, std::uint16_t element);

// All rows in table order.
std::span<const TTagEntry> TagDictionary();

// The first row whose group and element both match, or nullptr.
const TTagEntry* FindTag(std::uint16_t group, std::uint16_t element);

} // namespace tarvicon
