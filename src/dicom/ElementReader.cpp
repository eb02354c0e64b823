/*
 * Walks the bytes of a DICOM file from its DICM marker, turning each element into a "key=value"
 * text line in the caller's vector and collecting the pixel data as views. Walk reads meta
 * elements as they come; the first element of another group starts the data set, which may switch
 * to big endian or to an inflated copy. ReadElement tells explicit from implicit VRs by looking up
 * the two bytes after the tag, then hands the value to text, number, tag, sequence or pixel
 * readers. Sequences become one text value, and the first item of one tag's sequence is read by a
 * nested reader and listed after it. Pixel pieces view the walked bytes, the inflated copy or
 * ownedValues_.
 */
#include "dicom/ElementReader.h"

#include "dicom/Dicoms.h"
#include "dicom/Inflate.h"
#include "dicom/TagDictionary.h"
#include "dicom/TransferSyntaxes.h"
#include "util/Errors.h"
#include "util/Strings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace tarvicon {

namespace {

// A length with this value means the value runs on to a delimiter.
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr std::uint32_t kItemTag = 0xE000FFFE;              // (FFFE,E000)
constexpr std::uint32_t kItemDelimiterTag = 0xE00DFFFE;     // (FFFE,E00D)
constexpr std::uint32_t kSequenceDelimiterTag = 0xE0DDFFFE; // (FFFE,E0DD)
// Longer values are listed as "<N bytes>" instead of their text.
constexpr std::size_t kLongestStoredValue = 1024;
// A text value this long (16777216 bytes) or longer fails the read.
constexpr std::uint32_t kLongestText = 0x1000000;
// A sequence delimitation item with length 0: where an undefined-length item ends.
constexpr std::string_view kDelimitationPattern{"\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 8};
// The same delimitation item as it is laid out in a big endian data set.
constexpr std::string_view kBigEndianDelimitationPattern{"\xFF\xFE\xE0\xDD\x00\x00\x00\x00", 8};
// The most a deflated data set may inflate to.
constexpr std::size_t kLargestInflatedDataSet = std::size_t(1) << 30;

// Short is a 2-byte length right after the VR; Long is 2 reserved bytes followed by a 4-byte
// length.
enum class TLengthField { Short, Long };

// How a value is read; Numbers takes the binary type of each item from TVrInfo::Number.
enum class TValueKind { Text, UN, OB, Sequence, Pixel, Numbers, Tags };
enum class TNumber { U16, S16, U32, S32, F32, F64, None };

struct TVrInfo {
    TLengthField Length;
    TValueKind Kind;
    TNumber Number = TNumber::None;
};

// The VR table; nullptr for a pair that is no VR of it (the element is implicit).
const TVrInfo* LookupVr(char a, char b) {
    using enum TValueKind;
    static constexpr TVrInfo text{TLengthField::Short, Text};
    // The later VRs with the long length field (OD to UV); their values are kept as text.
    static constexpr TVrInfo longText{TLengthField::Long, Text};
    static constexpr TVrInfo un{TLengthField::Long, UN};
    static constexpr TVrInfo ob{TLengthField::Long, OB};
    static constexpr TVrInfo ow{TLengthField::Long, Pixel};
    static constexpr TVrInfo sq{TLengthField::Long, Sequence};
    static constexpr TVrInfo us{TLengthField::Short, Numbers, TNumber::U16};
    static constexpr TVrInfo ss{TLengthField::Short, Numbers, TNumber::S16};
    static constexpr TVrInfo ul{TLengthField::Short, Numbers, TNumber::U32};
    static constexpr TVrInfo sl{TLengthField::Short, Numbers, TNumber::S32};
    static constexpr TVrInfo fl{TLengthField::Short, Numbers, TNumber::F32};
    static constexpr TVrInfo fd{TLengthField::Short, Numbers, TNumber::F64};
    static constexpr TVrInfo at{TLengthField::Short, Tags};
    // A linear scan of 34 two-letter names. A byte pair matching none is taken as the first half
    // of an implicit length.
    static constexpr struct {
        char Name[3];
        const TVrInfo* Info;
    } kTable[] = {
        {"AE", &text},     {"AS", &text},     {"CS", &text},     {"DA", &text},     {"DS", &text},
        {"DT", &text},     {"IS", &text},     {"LO", &text},     {"LT", &text},     {"PN", &text},
        {"SH", &text},     {"ST", &text},     {"TM", &text},     {"UI", &text},     {"UN", &un},
        {"OB", &ob},       {"OW", &ow},       {"SQ", &sq},       {"US", &us},       {"SS", &ss},
        {"UL", &ul},       {"SL", &sl},       {"FL", &fl},       {"FD", &fd},       {"AT", &at},
        {"OD", &longText}, {"OF", &longText}, {"OL", &longText}, {"OV", &longText}, {"SV", &longText},
        {"UC", &longText}, {"UR", &longText}, {"UT", &longText}, {"UV", &longText}};
    for (const auto& row : kTable)
        if (row.Name[0] == a && row.Name[1] == b) return row.Info;
    return nullptr;
}

// Four uppercase hex digits, most significant first: 0x7FE0 gives "7FE0".
void AppendHex16(std::string& out, std::uint16_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// A 9-character key such as "0028.0008" for group 0x0028, element 0x0008.
std::string TagText(std::uint16_t group, std::uint16_t element) {
    std::string text;
    text.reserve(9);
    AppendHex16(text, group);
    text += '.';
    AppendHex16(text, element);
    return text;
}

template <typename T>
void AppendDecimal(std::string& out, T value) {
    // 24 characters hold any 64-bit integer in decimal, with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// A float's text: truncated toward zero to 64 bits, low 32 bits as signed; 2147483647 when no
// such integer exists.
std::int32_t FloatToInt32(double value) {
    // ±2^63 is the range a cast to a 64-bit signed integer accepts; values outside it, infinities
    // and NaN give 2147483647.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return 2147483647;
    const auto whole = static_cast<std::int64_t>(value);
    // Going through unsigned types keeps the low 32 bits well defined: 4294967297.9 truncates to
    // 4294967297 and reads as 1, and -1.5 gives -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

} // namespace

std::size_t TPixelPieces::Size() const {
    std::size_t size = 0;
    for (const auto piece : Pieces) size += piece.size();
    return size;
}

// Reserves the total first, so all pieces are copied into one allocation.
std::string TPixelPieces::Joined() const {
    std::string joined;
    joined.reserve(Size());
    for (const auto piece : Pieces) joined.append(piece);
    return joined;
}

// Replace and Append both clear Encapsulated, so a value read as plain pieces is never taken as
// items.
void TPixelPieces::Replace(std::string_view bytes) {
    Pieces.assign(1, bytes);
    Encapsulated = false;
}

void TPixelPieces::Append(std::string_view bytes) {
    Pieces.push_back(bytes);
    Encapsulated = false;
}

long long WholeNumberOr(std::string_view text, long long fallback) {
    return ParseWholeNumber(text).value_or(fallback);
}

long long IntegerOr(std::string_view text, long long fallback) {
    return ParseInteger(text).value_or(fallback);
}

// Raises unless bits allocated is a multiple of 8 and bits stored is one more than the high bit.
// Missing lines read as 0, 0 and -1, which pass and give max(0, 1) = 1. With 16 allocated, 12
// stored, high bit 11 and one sample the result is 2; with 8 allocated and 3 samples it is 3.
int BytesPerPixelOf(const std::vector<std::string>& elements) {
    const long long allocated = IntegerOr(LookupValue(elements, "Bits allocated"), 0);
    const long long stored = IntegerOr(LookupValue(elements, "Bits Stored"), 0);
    const long long highBit = IntegerOr(LookupValue(elements, "High Bit"), -1);
    if (allocated % 8 != 0 || stored != highBit + 1) RaiseError("Illegal pixel size 1");
    const long long samples = IntegerOr(LookupValue(elements, "Samples per pixel"), 1);
    return static_cast<int>(std::max(allocated / 8, samples));
}

TElementReader::TElementReader(std::string_view data, std::vector<std::string>& elements)
    : data_(data), elements_(elements) {}

// Checks the bytes left and raises before touching memory; memcpy avoids an unaligned read, and
// big endian data has its two bytes swapped.
std::uint16_t TElementReader::Read16() {
    if (Left() < 2) RaiseError("Input stream overflow 2");
    std::uint16_t value;
    std::memcpy(&value, data_.data() + pos_, 2);
    pos_ += 2;
    return bigEndian_ ? static_cast<std::uint16_t>(value << 8 | value >> 8) : value;
}

std::uint32_t TElementReader::Read32() {
    if (Left() < 4) RaiseError("Input stream overflow 4");
    std::uint32_t value;
    std::memcpy(&value, data_.data() + pos_, 4);
    pos_ += 4;
    return bigEndian_ ? __builtin_bswap32(value) : value;
}

// Group in the low half and element in the high half, the same layout as kItemTag and the
// delimiter tags.
std::uint32_t TElementReader::ReadTag() {
    const std::uint32_t group = Read16();
    return group | std::uint32_t{Read16()} << 16;
}

// Clamped to the bytes left, so a length past the end yields a shorter value rather than an error.
std::string_view TElementReader::ReadText(std::uint32_t length) {
    const std::size_t count = std::min<std::size_t>(length, Left());
    const std::string_view text = data_.substr(pos_, count);
    pos_ += count;
    return text;
}

void TElementReader::Walk() {
    // The first "DICM" anywhere in the bytes is taken as the marker, and the walk starts right
    // after it.
    const std::size_t marker = data_.find("DICM");
    if (marker == std::string_view::npos) RaiseError("Invalid DICOM file format 1");
    pos_ = marker + 4;
    // Fewer than 6 bytes cannot hold a tag and the two VR bytes, so the walk ends there quietly.
    while (Left() >= 6) {
        // The group is read in the host's order without moving the cursor. The first group other
        // than 0002 starts the data set, and it starts only once.
        if (!dataSetStarted_) {
            std::uint16_t group;
            std::memcpy(&group, data_.data() + pos_, 2);
            if (group != 0x0002) StartDataSet();
        }
        ReadElement();
    }
}

void TElementReader::StartDataSet() {
    dataSetStarted_ = true;
    // The syntax comes from the meta lines already read; with an unknown or missing one the data
    // set is walked as it is, little endian and not inflated.
    const TTransferSyntax* syntax = FindTransferSyntax(LookupValue(elements_, "Transfer syntax uid"));
    if (!syntax) return;
    if (syntax->Encoding == TDataSetEncoding::BigEndian) {
        bigEndian_ = true;
    } else if (syntax->Encoding == TDataSetEncoding::Deflated) {
        // Everything after the meta group is inflated into inflated_, at most
        // kLargestInflatedDataSet bytes, and walked from its start. Views taken before this still
        // point into the original bytes.
        inflated_ = InflateRaw(data_.substr(pos_), kLargestInflatedDataSet);
        data_ = inflated_;
        pos_ = 0;
    }
}

void TElementReader::AddLine(std::string_view value) {
    AddLine(value, value.size());
}

// A value over kLongestStoredValue bytes is listed by size only, as in "Pixel data=<524288bytes>";
// shorter values are trimmed.
void TElementReader::AddLine(std::string_view value, std::size_t size) {
    std::string line = key_;
    line += '=';
    if (size > kLongestStoredValue) {
        line += '<';
        AppendDecimal(line, size);
        line += "bytes>";
    } else {
        line += Trim(value);
    }
    elements_.push_back(std::move(line));
}

void TElementReader::ReadElement() {
    const std::uint16_t group = Read16();
    const std::uint16_t element = Read16();
    // Item and delimiter tags met at element level are skipped by their length; an undefined
    // length skips only the 8-byte header.
    if (group == 0xFFFE) {
        const std::uint32_t length = Read32();
        if (length != kUndefinedLength) pos_ += std::min<std::size_t>(length, Left());
        return;
    }
    group_ = group;
    element_ = element;
    // The hex key stands until the dictionary supplies a name.
    key_ = TagText(group, element);
    // The walk loops require 6 bytes before each element, so these two bytes exist after the
    // 4-byte tag.
    const char vrA = data_[pos_];
    const char vrB = data_[pos_ + 1];
    // Read as a number as well, because in an implicit element these bytes are the first half of
    // the length.
    const std::uint16_t vrAsLength = Read16();
    const TVrInfo* vr = LookupVr(vrA, vrB);
    // A known tag gets its dictionary name and, when implicit, its read rule; an unknown implicit
    // tag is read with no rule.
    if (const TTagEntry* tag = FindTag(group, element)) {
        key_ = std::string(tag->Name);
        if (!vr) {
            ReadImplicit(tag->Rule, vrAsLength);
            return;
        }
    } else if (!vr) {
        ReadImplicit(TReadRule::None, vrAsLength);
        return;
    }

    std::uint32_t length;
    if (vr->Length == TLengthField::Long) {
        Read16(); // reserved
        length = Read32();
    } else {
        length = Read16();
    }

    switch (vr->Kind) {
    case TValueKind::UN:
        // A value of unknown VR and undefined length can only be a sequence.
        if (length == kUndefinedLength && group != 0x7FE0) {
            StoreOwnedValue(ReadSequence(length));
            return;
        }
        ReadTextValue(length);
        return;
    case TValueKind::OB:
        // Only OB of undefined length in group 7FE0 is read as encapsulated pixels. Defined-length
        // OB falls through to text, where StoreValue takes it up as pixels.
        if (group == 0x7FE0 && length == kUndefinedLength) {
            ReadPixelData(length, TPixelVr::OB);
            return;
        }
        [[fallthrough]];
    case TValueKind::Text:
        ReadTextValue(length);
        return;
    case TValueKind::Sequence:
        StoreOwnedValue(ReadSequence(length));
        return;
    case TValueKind::Pixel:
        ReadPixelData(length, TPixelVr::OW);
        return;
    case TValueKind::Numbers:
        // The number type is passed as an int and cast back in ReadNumbers.
        StoreOwnedValue(ReadNumbers(static_cast<int>(vr->Number), length));
        return;
    case TValueKind::Tags:
        StoreOwnedValue(ReadTags(length));
        return;
    }
}

void TElementReader::ReadImplicit(TReadRule rule, std::uint16_t firstHalf) {
    // The candidate VR was the first half of the 32-bit length; the next two bytes are the other.
    const std::uint32_t secondHalf = Read16();
    // Little endian halves 0x0010 and 0x0000 give 16; big endian puts the first half high.
    const std::uint32_t length =
        bigEndian_ ? std::uint32_t{firstHalf} << 16 | secondHalf : firstHalf | secondHalf << 16;
    switch (rule) {
    // Reads exactly one 16-bit word and ignores the length; any further bytes are read as the next
    // element.
    case TReadRule::US: {
        std::string value;
        AppendDecimal(value, Read16());
        StoreOwnedValue(std::move(value));
        return;
    }
    case TReadRule::Pixel:
        // Takes all remaining bytes, capped one below kUndefinedLength so the length is never
        // mistaken for undefined.
        ReadPixelData(static_cast<std::uint32_t>(std::min<std::size_t>(Left(), kUndefinedLength - 1)),
                      TPixelVr::Implicit);
        return;
    case TReadRule::None:
        // Undefined length means a sequence. One group and element pair is read as a sequence even
        // with a defined length, and that pair's items are the ones ReadSequence expands.
        if (length == kUndefinedLength || (group_ == 0x0054 && element_ == 0x0016)) {
            StoreOwnedValue(ReadSequence(length));
        } else if (length == 2 && IsImplicitWord(group_, element_)) {
            std::string value;
            AppendDecimal(value, Read16());
            StoreOwnedValue(std::move(value));
        } else {
            ReadTextValue(length);
        }
        return;
    }
}

void TElementReader::ReadTextValue(std::uint32_t length) {
    // Checked before any byte is read, so an oversized length fails even when fewer bytes are
    // left.
    if (length >= kLongestText) RaiseError("Item size out of mind");
    const std::string_view value = ReadText(length);
    // The value of element (7FE0,0001) is kept as extended offsets, which are later used to cut
    // encapsulated frames.
    if (group_ == 0x7FE0 && element_ == 0x0001) extendedOffsets_ = value;
    StoreValue(value);
}

void TElementReader::StoreValue(std::string_view value) {
    // Only the first pixel value found is kept; pixel data already set by another path is not
    // replaced.
    AddLine(value);
    // Pixel data stored as OB with a defined length arrives here as text.
    if (key_ == "Pixel data" && pixels_.Empty()) pixels_.Replace(value);
}

void TElementReader::StoreOwnedValue(std::string value) {
    // Owned values are strings built here (numbers, tags, sequences), unlike the views StoreValue
    // receives.
    AddLine(value);
    // The elements of an item listed after their sequence, once.
    for (std::string& line : itemLines_) elements_.push_back(std::move(line));
    itemLines_.clear();
    // A built pixel value is moved into ownedValues_, and pixels_ then views that stored string
    // rather than the local one.
    if (key_ == "Pixel data" && pixels_.Empty() && !value.empty()) {
        ownedValues_.push_back(std::move(value));
        pixels_.Replace(ownedValues_.back());
    }
}

std::string TElementReader::ReadNumbers(int number, std::uint32_t length) {
    const auto kind = static_cast<TNumber>(number);
    // The item size is 2 for US and SS, 8 for FD and 4 otherwise. A length that is not a multiple
    // of it fails, so 6 bytes of UL raise.
    const std::uint32_t itemSize = kind == TNumber::U16 || kind == TNumber::S16 ? 2
                                   : kind == TNumber::F64                       ? 8
                                                                                : 4;
    if (length % itemSize != 0) RaiseError("Invalid item size");
    std::string value;
    for (std::uint32_t i = 0; i < length / itemSize; ++i) {
        // Values are joined with '|': three US values 1, 2 and 3 give "1|2|3".
        if (i > 0) value += '|';
        switch (kind) {
        case TNumber::U16:
            AppendDecimal(value, Read16());
            break;
        case TNumber::S16:
            AppendDecimal(value, static_cast<std::int16_t>(Read16()));
            break;
        case TNumber::U32:
            AppendDecimal(value, Read32());
            break;
        case TNumber::S32:
            AppendDecimal(value, static_cast<std::int32_t>(Read32()));
            break;
        case TNumber::F32: {
            const std::uint32_t bits = Read32();
            float number32;
            std::memcpy(&number32, &bits, 4);
            // Floats are shown as whole numbers through FloatToInt32: 2.75 becomes "2" and -0.5
            // becomes "0".
            AppendDecimal(value, FloatToInt32(number32));
            break;
        }
        case TNumber::F64: {
            // Read by hand, with its own bounds check and 8-byte swap, as there is no 64-bit read.
            if (Left() < 8) RaiseError("Input stream overflow 4a");
            std::uint64_t bits;
            std::memcpy(&bits, data_.data() + pos_, 8);
            pos_ += 8;
            if (bigEndian_) bits = __builtin_bswap64(bits);
            double number64;
            std::memcpy(&number64, &bits, 8);
            AppendDecimal(value, FloatToInt32(number64));
            break;
        }
        case TNumber::None:
            break;
        }
    }
    return value;
}

std::string TElementReader::ReadTags(std::uint32_t length) {
    if (length % 4 != 0) RaiseError("Invalid item size");
    std::string value;
    // Each 4 bytes become "GGGG.EEEE", group first, joined by '|'.
    for (std::uint32_t i = 0; i < length / 4; ++i) {
        const std::uint16_t group = Read16();
        const std::uint16_t element = Read16();
        if (i > 0) value += '|';
        value += TagText(group, element);
    }
    return value;
}

// Reads an item's bytes with a second reader into separate lines. It keeps the current byte order,
// and the data set counts as started, so no transfer syntax switch happens.
std::vector<std::string> TElementReader::ItemElements(std::string_view item) const {
    std::vector<std::string> lines;
    TElementReader nested(item, lines);
    nested.dataSetStarted_ = true;
    nested.nested_ = true; // one level: a sequence nested in itself must not recurse without end
    nested.bigEndian_ = bigEndian_;
    try {
        while (nested.Left() >= 6) nested.ReadElement();
    } catch (const std::exception&) {
        // A damaged item keeps the lines read before the damage; the data set goes on.
    }
    // Pixel data lines are blanked and then erased in one pass, so only the item's other elements
    // reach the list.
    for (std::string& line : lines)
        if (line.starts_with("Pixel data=")) line.clear();
    std::erase(lines, std::string());
    return lines;
}

// An undefined-length item runs to the next zero-length sequence delimitation item, and the cursor
// stops on that delimiter for the caller to read next. With none found, the item is empty and the
// cursor stays where it was.
std::string_view TElementReader::UndefinedItem() {
    const std::size_t end =
        data_.find(bigEndian_ ? kBigEndianDelimitationPattern : kDelimitationPattern, pos_);
    if (end == std::string_view::npos) return {};
    const std::string_view item = data_.substr(pos_, end - pos_);
    pos_ = end;
    return item;
}

std::string TElementReader::ReadSequence(std::uint32_t length) {
    // Items are expanded into lines only for one tag, only at the top level, and only while no
    // item lines are pending.
    const bool expand = group_ == 0x0054 && element_ == 0x0016 && itemLines_.empty() && !nested_;
    std::string value;
    // The sequence ends at its defined length, clamped to the data, or, for an undefined length,
    // at the end of the data or at a delimiter the loop stops on.
    const std::size_t end =
        length == kUndefinedLength ? data_.size() : pos_ + std::min<std::size_t>(length, Left());
    while (pos_ + 4 <= end) {
        const std::uint32_t tag = ReadTag();
        if (tag == kItemTag) {
            // Items are separated by CR LF within the value.
            if (!value.empty()) value += "\r\n";
            const std::uint32_t itemLength = Read32();
            const std::string_view item =
                itemLength == kUndefinedLength ? UndefinedItem() : ReadText(itemLength);
            // The first item that yields any lines is expanded; later items are not.
            if (expand && itemLines_.empty()) itemLines_ = ItemElements(item);
            // Each item's text stops at its first NUL byte.
            value.append(item.substr(0, item.find('\0')));
        } else if (tag == kSequenceDelimiterTag) {
            if (Read32() != 0) RaiseError("Invalid item size");
            // The sequence goes on only where another item's group FFFE follows.
            const std::string_view group =
                bigEndian_ ? std::string_view("\xFF\xFE", 2) : std::string_view("\xFE\xFF", 2);
            if (data_.substr(pos_, 2) != group) break;
        } else if (tag == kItemDelimiterTag) {
            if (Read32() != 0) RaiseError("Invalid item size");
        } else {
            break;
        }
    }
    return value;
}

void TElementReader::ReadPixelData(std::uint32_t length, TPixelVr vr) {
    // Explicit pixel data records the frame count line, defaulting to 1. Implicit data leaves
    // frameCountSeen_ unset, so Run counts one frame.
    if (vr != TPixelVr::Implicit) frameCountSeen_ = WholeNumberOr(LookupValue(elements_, "0028.0008"), 1);
    // An undefined length, or a length of 0 with an explicit VR, is read as items.
    if (length == kUndefinedLength || (length == 0 && vr != TPixelVr::Implicit)) {
        ReadEncapsulated();
        return;
    }

    long long expected = 0;
    if (vr != TPixelVr::Implicit) {
        const long long columns = WholeNumberOr(LookupValue(elements_, "columns"), 0);
        const long long rows = WholeNumberOr(LookupValue(elements_, "rows"), 0);
        // OW with no columns or no rows fails at once.
        if (vr == TPixelVr::OW && (columns == 0 || rows == 0)) RaiseError("Invalid image size 1");
        const long long bytesPerPixel = BytesPerPixelOf(elements_);
        const long long frames = *frameCountSeen_;
        // A factor out of its range fails the read at its end; until then the size is not needed.
        const auto within = [](long long value, long long high) { return value >= 0 && value <= high; };
        // With every factor in range, 512 × 512 × 2 bytes × 1 frame expects 524288 bytes.
        if (within(columns, 65535) && within(rows, 65535) && within(bytesPerPixel, 4) &&
            within(frames, 65535))
            expected = columns * rows * bytesPerPixel * frames;
    }
    const std::string_view bytes = ReadText(length);
    // A value shorter than the expected image is added as a further piece, so pixel data split
    // over several elements is joined; a full-size value replaces what came before.
    if (static_cast<long long>(bytes.size()) < expected)
        pixels_.Append(bytes);
    else
        pixels_.Replace(bytes);
    // Listed by size when longer than kLongestStoredValue.
    AddLine(bytes);
}

void TElementReader::ReadEncapsulated() {
    TPixelPieces items;
    items.Encapsulated = true;
    // Each pass needs 8 bytes: a tag and its length.
    while (Left() >= 8) {
        const std::uint32_t tag = ReadTag();
        if (tag == kItemTag) {
            const std::uint32_t length = Read32();
            // Each item becomes one piece viewing the data; an undefined-length item runs to the
            // next delimitation item.
            items.Pieces.push_back(length == kUndefinedLength ? UndefinedItem() : ReadText(length));
        } else if (tag == kSequenceDelimiterTag || tag == kItemDelimiterTag) {
            if (Read32() != 0) RaiseError("Invalid item size");
            break;
        } else {
            // Not part of the pixel data: leave the tag to the next element.
            pos_ -= 4;
            break;
        }
    }
    // Replaces any earlier pieces, so the last encapsulated pixel data read is the one kept.
    pixels_ = std::move(items);
    const std::size_t size = pixels_.Size();
    // The items are joined only for a line short enough to keep them.
    AddLine(size > kLongestStoredValue ? std::string() : pixels_.Joined(), size);
}

} // namespace tarvicon
