#pragma once
// The stored samples of an image: how its elements say its 16-bit words are to be read (rescale,
// sign, stored bits, padding) and the range of samples it holds, which the reader finds while
// the pixels are fresh from the file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvicon {

// What one image's elements say about its samples.
struct TImageRescale {
    double Slope = 1;
    double Intercept = 0;
    bool Signed = false; // Pixel Representation 1
    int BitsStored = 16; // 1..16; where the sign bit of a signed sample stands
    // Stored values (after the sign) from PaddingLow to PaddingHigh are padding, not body.
    std::optional<std::int32_t> PaddingLow;
    std::int32_t PaddingHigh = 0;

    bool operator==(const TImageRescale&) const = default;
    // The sample of a 16-bit word: an unsigned word as it stands (some writers put values beyond
    // their Bits Stored; masking would wrap them), a signed one's stored bits sign-extended.
    std::int32_t Sample(std::uint16_t word) const;
    bool IsPadding(std::int32_t sample) const {
        return PaddingLow && sample >= *PaddingLow && sample <= PaddingHigh;
    }
};

// Rescale Slope and Intercept (a missing, unreadable or zero slope is 1), Pixel Representation,
// Bits Stored, Pixel Padding Value and Pixel Padding Range Limit of an element list.
TImageRescale ImageRescaleOf(const std::vector<std::string>& elements);

// Lowest and highest sample of an image's 16-bit words, padding left out; no Low without body.
struct TSampleRange {
    bool Surveyed = false; // the words were read; else nothing below is known but Plain
    std::optional<std::int32_t> Low;
    std::int32_t High = 0;
    bool HasPadding = false;
    // Every word is its sample: no sign to extend (true of every unsigned image).
    bool Plain = true;
};
TSampleRange SampleRangeOf(std::span<const std::uint16_t> words, const TImageRescale& rescale);

// Whether the words must be read to know the image's samples: a signed image may hold negative
// ones, a padded image padding. An unsigned image without padding is plain as it stands; reading
// words fresh from a file costs as much as reading the file, so only a series that needs its
// range reads them.
bool NeedsSurvey(const TImageRescale& rescale);

} // namespace tarvicon
