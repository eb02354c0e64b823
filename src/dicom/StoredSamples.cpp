/*
 * Reads an image's element list into the rules for its 16-bit words and surveys a buffer of those
 * words for its lowest and highest sample. ImageRescaleOf gathers slope, intercept, sign, stored
 * bits and padding once per image. SampleRangeOf then takes the cheapest scan those rules allow: a
 * vector scan of unsigned words, a vector scan of full 16-bit signed words, or a word-by-word loop
 * that sign-extends narrower samples and leaves padding out. NeedsSurvey tells the caller whether
 * any scan is needed.
 */
#include "dicom/StoredSamples.h"

#include "dicom/Dicoms.h"
#include "util/CpuClones.h"
#include "util/Strings.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvicon {

namespace {

// The first backslash-separated value of the element, trimmed and parsed as a real; nothing when
// ParseReal cannot read it.
std::optional<double> FirstNumber(const std::vector<std::string>& elements, const char* key) {
    std::string text = LookupValue(elements, key);
    return ParseReal(Trim(SplitFirst(text, '\\')));
}

// A padding element as a sample: its 16-bit word read with the image's sign.
std::optional<std::int32_t> PaddingSample(const std::vector<std::string>& elements, const char* key,
                                          bool isSigned) {
    std::string text = LookupValue(elements, key);
    const std::optional<long long> number = ParseInteger(Trim(SplitFirst(text, '\\')));
    // A padding word may be written as a signed value (down to -32768) or as an unsigned one (up
    // to 65535); anything outside that span is not a 16-bit word and is dropped. For example, -1
    // and 65535 both become word 0xFFFF, which a signed image reads as -1 and an unsigned one as
    // 65535.
    if (!number || *number < -32768 || *number > 65535) return std::nullopt;
    const auto word = static_cast<std::uint16_t>(*number);
    return isSigned ? std::int32_t(static_cast<std::int16_t>(word)) : std::int32_t(word);
}

// The lowest and highest word as signed numbers (after flipping the top bit of each: unsigned
// order becomes signed order, which every x86 core compares sixteen at a time).
using TVecS16 = std::int16_t __attribute__((vector_size(32)));
// Sixteen int16 lanes fill the 32-byte vector type above.
constexpr std::size_t kLanes = 16;

// Each word is XORed with flip before the signed compare. Flip 0 keeps signed order; flip -32768
// (top bit) maps unsigned order onto it, so 0 becomes -32768 and 65535 becomes 32767. Whole blocks
// of 16 go through the lane-wise min/max, the lanes are folded, and the count % 16 leftover words
// are scanned one by one. With count 0 the result stays (32767, -32768), low above high.
[[gnu::always_inline]] inline std::pair<std::int32_t, std::int32_t>
SignedWordRange(const std::uint16_t* words, std::size_t count, std::int16_t flip) {
    TVecS16 lo, hi, bias;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        lo[lane] = 32767;
        hi[lane] = -32768;
        bias[lane] = flip;
    }
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        TVecS16 w;
        std::memcpy(&w, words + i, sizeof w);
        w ^= bias;
        // Vector comparisons yield lane masks, so these selects take the minimum and maximum lane
        // by lane.
        lo = w < lo ? w : lo;
        hi = w > hi ? w : hi;
    }
    std::int32_t low = 32767, high = -32768;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        low = std::min<std::int32_t>(low, lo[lane]);
        high = std::max<std::int32_t>(high, hi[lane]);
    }
    for (; i < count; ++i) {
        const auto w = static_cast<std::int16_t>(words[i] ^ std::uint16_t(flip));
        low = std::min<std::int32_t>(low, w);
        high = std::max<std::int32_t>(high, w);
    }
    return {low, high};
}

// Lowest and highest of words read as unsigned, and as signed: a series' every sample passes one
// of these once.
TARVICON_AVX2_CLONES std::pair<std::int32_t, std::int32_t> UnsignedRange(const std::uint16_t* words,
                                                                         std::size_t count) {
    // Adding 32768 undoes the flip, e.g. a flipped -32768 is word 0 again.
    const auto [low, high] = SignedWordRange(words, count, std::int16_t(-32768));
    return {low + 32768, high + 32768};
}

TARVICON_AVX2_CLONES std::pair<std::int32_t, std::int32_t> SignedRange(const std::uint16_t* words,
                                                                       std::size_t count) {
    return SignedWordRange(words, count, 0);
}

} // namespace

// With BitsStored 12, word 0x0FFF masks to 4095; bit 11 is set, so the sample is 4095 - 4096 = -1,
// while 0x07FF stays 2047. Bits above BitsStored are dropped only for signed images.
std::int32_t TImageRescale::Sample(std::uint16_t word) const {
    if (!Signed) return word;
    if (BitsStored >= 16) return static_cast<std::int16_t>(word);
    const std::uint32_t bits = word & ((1u << BitsStored) - 1);
    if ((bits >> (BitsStored - 1)) != 0) return std::int32_t(bits) - (std::int32_t(1) << BitsStored);
    return std::int32_t(bits);
}

bool NeedsSurvey(const TImageRescale& rescale) {
    return rescale.Signed || rescale.PaddingLow.has_value();
}

TImageRescale ImageRescaleOf(const std::vector<std::string>& elements) {
    TImageRescale rescale;
    // A zero slope is ignored, so Slope keeps its default of 1.
    if (const auto slope = FirstNumber(elements, "0028.1053"); slope && *slope != 0) rescale.Slope = *slope;
    if (const auto intercept = FirstNumber(elements, "0028.1052")) rescale.Intercept = *intercept;
    rescale.Signed = FirstNumber(elements, "0028.0103").value_or(0) == 1;
    const double bits = FirstNumber(elements, "Bits Stored").value_or(16);
    // A Bits Stored outside 1..16 falls back to 16; int() truncates a fractional value such as
    // 12.5 to 12.
    rescale.BitsStored = bits >= 1 && bits <= 16 ? int(bits) : 16;
    if (const auto low = PaddingSample(elements, "0028.0120", rescale.Signed)) {
        // Without a Range Limit the padding is the single value; the two are ordered, so
        // PaddingLow never exceeds PaddingHigh whichever the file wrote first.
        const std::int32_t limit = PaddingSample(elements, "0028.0121", rescale.Signed).value_or(*low);
        rescale.PaddingLow = std::min(*low, limit);
        rescale.PaddingHigh = std::max(*low, limit);
    }
    return rescale;
}

TSampleRange SampleRangeOf(std::span<const std::uint16_t> words, const TImageRescale& rescale) {
    TSampleRange range;
    // No words: Surveyed stays false and Low stays empty.
    if (words.empty()) return range;
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    range.Surveyed = true;
    // Unsigned without padding: every word is its own sample, so Plain stays true and no padding
    // is possible.
    if (!rescale.PaddingLow && !rescale.Signed) {
        const auto [lo, hi] = UnsignedRange(words.data(), words.size());
        range.Low = lo;
        range.High = hi;
        return range;
    }
    // Signed at 16 bits with no padding: the sign bit is the word's own top bit, so the vector
    // scan applies, and no word is changed by the sign exactly when the lowest sample is not
    // negative.
    if (!rescale.PaddingLow && rescale.BitsStored >= 16) {
        const auto [lo, hi] = SignedRange(words.data(), words.size());
        range.Low = lo;
        range.High = hi;
        range.Plain = lo >= 0;
        return range;
    }
    for (const std::uint16_t w : words) {
        const std::int32_t sample = rescale.Sample(w);
        // Plain turns false at the first word whose sample differs from it, i.e. a signed word
        // whose sign bit is set; padding words still take part in that check.
        range.Plain = range.Plain && sample == std::int32_t(w);
        if (rescale.IsPadding(sample)) {
            range.HasPadding = true;
            continue;
        }
        low = std::min(low, sample);
        high = std::max(high, sample);
    }
    // When every word is padding, low stays above high, so Low stays empty while Surveyed is true.
    if (low <= high) {
        range.Low = low;
        range.High = high;
    }
    return range;
}

} // namespace tarvicon
