/*
 * Reads a DICOM data set from a local file, an HTTP address or bytes in memory into text element
 * lines and a pixel buffer, and derives from those lines the numbers a viewer needs. Load clears
 * the object and lets a TElementReader walk the bytes into elements_ and pixel pieces. A TFinisher
 * then turns the lines into width, height, frame count, pixel format, slice position and lossy
 * marks, and fills pixelData_ by adopting handed-over bytes, copying the pieces or decoding
 * compressed frames. Any failure empties the pixel buffer, appends an ERROR line and a hex DUMP
 * line, and rethrows with the tag being read. SetRescale and SurveySampleRange keep the rescale
 * and the surveyed range in step.
 */
#include "dicom/Dicoms.h"

#include "dicom/ColourSpaces.h"
#include "dicom/ElementReader.h"
#include "dicom/EncapsulatedFrames.h"
#include "dicom/FrameCodecs.h"
#include "dicom/JpegLs.h"
#include "dicom/LosslessJpeg.h"
#include "dicom/TransferSyntaxes.h"
#include "dicom/WebStreams.h"
#include "util/Errors.h"
#include "util/Files.h"
#include "util/Folders.h"
#include "util/Host.h"
#include "util/Strings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <new>

namespace tarvicon {

namespace {

// Views the characters as unsigned bytes without copying, so the span is valid only while the
// text's storage lives.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A syntax whose name the reader can tell: digits and dots.
bool LooksLikeUid(std::string_view text) {
    // An empty text is no uid, so a missing transfer syntax line never turns an error into
    // "Unsupported transfer syntax".
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

void WriteDumpFile(const std::string& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    // The stream state is checked only after close, so a failure to open, write or flush all end
    // in this one error, with errno's text appended.
    if (!file) RaiseError("Cannot create file \"" + path + "\". " + std::strerror(errno));
}

} // namespace

const char* PixelFormatName(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf8bit:
        return "pf8bit";
    case TPixelFormat::pf16bit:
        return "pf16bit";
    case TPixelFormat::pf24bit:
        return "pf24bit";
    case TPixelFormat::pf32bit:
        return "pf32bit";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// A line matches only when exactly key.size() characters are followed by '='. With key "rows",
// "ROWS=512" gives "512", while "rowsX=1" and "row=1" are skipped. The first match wins, so when
// item lines repeat a key, the earlier line answers.
std::string LookupValue(const std::vector<std::string>& elements, std::string_view key) {
    for (const std::string& line : elements) {
        // The length test comes first so that line[key.size()] is always in range.
        if (line.size() <= key.size() || line[key.size()] != '=') continue;
        if (EqualNoCase(std::string_view(line).substr(0, key.size()), key))
            return line.substr(key.size() + 1);
    }
    return {};
}

TLossyCompression LossyCompressionOf(const std::vector<std::string>& elements) {
    const TTransferSyntax* syntax = FindTransferSyntax(LookupValue(elements, "Transfer syntax uid"));
    const std::string said = LookupValue(elements, "0028.2110");
    // With no known syntax the data counts as never lossy, unless (0028,2110) says "01".
    const TLossiness lossiness = syntax ? syntax->Lossiness : TLossiness::Never;
    TLossyCompression lossy;
    // Lossy when the syntax always is, when it possibly is and the data set does not say "00", or
    // when the data set says "01" whatever the syntax. A Possibly syntax with no (0028,2110) line
    // leaves said empty and so counts as lossy.
    lossy.Lossy = lossiness == TLossiness::Always || (lossiness == TLossiness::Possibly && said != "00") ||
                  said == "01";
    if (!lossy.Lossy) return lossy;
    // Values of several steps of compression: the first is shown.
    const auto first = [](std::string value) { return value.substr(0, value.find('\\')); };
    // With "10\5", first gives "10"; a value without a backslash is kept whole.
    lossy.Ratio = first(LookupValue(elements, "0028.2112"));
    lossy.Method = first(LookupValue(elements, "0028.2114"));
    // The syntax's own method name is used only when the data set gives none.
    if (lossy.Method.empty() && syntax) lossy.Method = syntax->Method;
    return lossy;
}

namespace {

// A compression ratio as a reader takes it in: one decimal at most ("2.89048648171834" is "2.9").
std::string RatioText(std::string_view ratio) {
    ratio = Trim(ratio);
    double value = 0;
    const auto [end, error] = std::from_chars(ratio.data(), ratio.data() + ratio.size(), value);
    // Text that is not one whole, finite, positive number is shown as it stands after trimming,
    // for example "abc" or "0".
    if (error != std::errc() || end != ratio.data() + ratio.size() || !std::isfinite(value) || value <= 0)
        return std::string(ratio);
    char buffer[32];
    // Rounds to one decimal, so "2.89048648171834" becomes "2.9" and "10" becomes "10.0".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    std::string text(buffer, written.ptr);
    // A trailing ".0" is dropped: "10.0" shows as "10", while "2.9" stays.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

} // namespace

std::string LossyMarkText(const TLossyCompression& lossy) {
    if (!lossy.Lossy) return {};
    std::string text = "LOSSY";
    // For Ratio "2.89048648171834" and a method M the text is "LOSSY 2.9:1 M"; an empty ratio or
    // method is left out with its space.
    if (!lossy.Ratio.empty()) text += " " + RatioText(lossy.Ratio) + ":1";
    if (!lossy.Method.empty()) text += " " + lossy.Method;
    return text;
}

std::string SlicePositionText(const std::vector<std::string>& elements) {
    std::string text = LookupValue(elements, "Slice Location");
    if (!text.empty()) return text;
    const std::string position = LookupValue(elements, "Image Position Patient");
    const std::size_t first = position.find('\\');
    // With "-120.5\-98\42.25" the part after the second backslash is "42.25". A value with fewer
    // than two backslashes gives no position, and then MillimetresToMicrometres yields 0.
    if (first == std::string::npos) return {};
    const std::size_t second = position.find('\\', first + 1);
    if (second == std::string::npos) return {};
    return position.substr(second + 1);
}

std::int32_t MillimetresToMicrometres(std::string_view text) {
    text = Trim(text);
    // std::from_chars rejects a leading plus sign, so it is removed here and "+1.5" reads as 1.5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double millimetres = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), millimetres);
    // Empty, partly numeric ("1.5mm"), infinite or NaN text gives 0 rather than an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(millimetres))
        return 0;
    double micrometres = millimetres * 1000.0;
    // A decimal text such as "1.005" means 1005 exactly; binary rounding must not make it 1004.
    const double nearest = std::nearbyint(micrometres);
    // The tolerance grows with the value. For "1.005" the product is just under 1005, lies within
    // 1e-9 × 1005 of it, and snaps to 1005.
    if (std::fabs(micrometres - nearest) <= 1e-9 * std::max(1.0, std::fabs(nearest))) micrometres = nearest;
    // Truncates toward zero, so "-0.0015" gives -1.5 and then -1.
    const double truncated = std::trunc(micrometres);
    // Checked on the truncated value, so 2147483.6479 mm (2147483647 µm) fits, while 2147483.648
    // mm raises.
    if (truncated < INT32_MIN || truncated > INT32_MAX) RaiseRangeError();
    return static_cast<std::int32_t>(truncated);
}

// The final steps of a read: numbers, diagnostic dump, decompression and the full-size buffer.
class TDicomFile::TFinisher {
public:
    // owned: the file's bytes when the caller hands them over, so that uncompressed pixels can
    // stay where they are.
    TFinisher(TDicomFile& file, TElementReader& reader, TByteBuffer* owned, TReadContext& context)
        : file_(file), reader_(reader), owned_(owned), context_(context) {}

    // Derives the numbers first, then writes the dump if asked, and only then checks the size and
    // picks a path by codec. A dump is therefore written even when the size check or the decoding
    // fails.
    void Run() {
        const auto& elements = file_.elements_;
        // An image number that IntegerOr cannot read counts as 0.
        file_.imageNumber_ = static_cast<std::int32_t>(IntegerOr(LookupValue(elements, "Image number"), 0));
        file_.slicePosition_ = MillimetresToMicrometres(SlicePositionText(elements));

        // BytesPerPixel raises for inconsistent bit counts before any format is set; a result
        // outside 1 to 4 is refused just below.
        const int bytesPerPixel = file_.BytesPerPixel();
        switch (bytesPerPixel) {
        case 1:
            file_.pixelFormat_ = TPixelFormat::pf8bit;
            break;
        case 2:
            file_.pixelFormat_ = TPixelFormat::pf16bit;
            break;
        case 3:
            file_.pixelFormat_ = TPixelFormat::pf24bit;
            break;
        case 4:
            file_.pixelFormat_ = TPixelFormat::pf32bit;
            break;
        default:
            RaiseError("Invalid pixel size");
        }
        // Columns and rows go through CheckedRange to 16 bits; a missing line counts as 0.
        file_.width_ = CheckedRange<std::uint16_t>(WholeNumberOr(LookupValue(elements, "columns"), 0));
        file_.height_ = CheckedRange<std::uint16_t>(WholeNumberOr(LookupValue(elements, "rows"), 0));
        const std::optional<long long> frames = reader_.FrameCountSeen();
        // No frame count seen, or a count of 0, still means one frame, so a missing count never
        // makes the image size below zero.
        file_.frameCount_ = !frames || *frames == 0 ? 1 : CheckedRange<std::uint16_t>(*frames);

        if (context_.DumpRequested) Dump();

        const std::uint64_t frameSize =
            std::uint64_t(bytesPerPixel) * std::uint64_t(file_.width_) * std::uint64_t(file_.height_);
        const std::uint64_t imageSize = frameSize * file_.frameCount_;
        // Worked in 64 bits because 4 × 65535 × 65535 × 65535 frames far exceeds 32 bits. An image
        // over UINT32_MAX bytes is refused, because PixelDataSize reports 32 bits.
        if (imageSize > UINT32_MAX) RaiseRangeError();

        const std::string uid = LookupValue(elements, "Transfer syntax uid");
        const TTransferSyntax* syntax = FindTransferSyntax(uid);
        // A uid missing from the table fails here, after the dump, with the uid in the message.
        if (!syntax) RaiseError("Unsupported transfer syntax " + uid);
        file_.lossy_ = LossyCompressionOf(elements);
        switch (syntax->Codec) {
        case TPixelCodec::Native:
            StoreNative(imageSize);
            return;
        case TPixelCodec::LosslessJpeg:
        case TPixelCodec::JpegLs:
            // The flag selects the lossless JPEG decoder; false selects JPEG-LS.
            Decode(syntax->Codec == TPixelCodec::LosslessJpeg, bytesPerPixel, frameSize, imageSize);
            return;
        default:
            DecodeFrames(syntax->Codec, frameSize, imageSize);
        }
    }

private:
    // Writes every element line to the cache folder under the program's name with ".txt", and the
    // raw pixel bytes, joined from all pieces, with ".dat". Each dump overwrites the last.
    void Dump() {
        const std::string base = CacheFolder() + ProgramName();
        std::string lines;
        for (const std::string& line : file_.elements_) lines += line + '\n';
        WriteDumpFile(base + ".txt", lines);
        WriteDumpFile(base + ".dat", reader_.Pixels().Joined());
    }

    // Reads the frame layout from the element lines, falling back to one sample, 8 bits allocated
    // and stored, unsigned samples and planar configuration 0. Columns and rows are taken from
    // width_ and height_, so Layout is valid only after Run has set them. BytesPerSample counts
    // whole bytes: 16 bits allocated gives 2.
    TFrameLayout Layout() const {
        const auto& elements = file_.elements_;
        TFrameLayout layout;
        layout.Columns = file_.width_;
        layout.Rows = file_.height_;
        layout.Samples = static_cast<int>(IntegerOr(LookupValue(elements, "Samples per pixel"), 1));
        layout.BytesPerSample = static_cast<int>(IntegerOr(LookupValue(elements, "Bits allocated"), 8) / 8);
        layout.BitsStored = static_cast<int>(IntegerOr(LookupValue(elements, "Bits stored"), 8));
        layout.Signed = IntegerOr(LookupValue(elements, "0028.0103"), 0) == 1;
        layout.Photometric = std::string(Trim(LookupValue(elements, "Photometric Interpretation")));
        layout.PlanarConfiguration = static_cast<int>(IntegerOr(LookupValue(elements, "0028.0006"), 0));
        return layout;
    }

    // Uncompressed pixels: words to the host's order, colour planes interleaved, YBR to RGB.
    void StoreNative(std::uint64_t imageSize) {
        // Store runs first, so every later step edits pixelData_ in place, whether it adopted the
        // handed-over bytes or copied the pieces.
        Store(reader_.Pixels(), imageSize);
        const TFrameLayout layout = Layout();
        TByteBuffer& pixels = file_.pixelData_;
        // Each sample of BytesPerSample bytes is reversed; one-byte samples have no order to
        // change.
        if (reader_.BigEndian() && layout.BytesPerSample > 1) SwapWords(pixels.span(), layout.BytesPerSample);
        // Only three-sample colour with 1 or 2 bytes a sample is converted further; grey and wider
        // samples stay as stored.
        if (layout.Samples != 3 || layout.BytesPerSample > 2) return;
        const std::size_t frameBytes = layout.FrameBytes();
        if (frameBytes == 0) return;
        // A buffer shorter than frameCount_ frames converts only the whole frames it holds.
        const std::size_t frames = std::min<std::size_t>(file_.frameCount_, pixels.size() / frameBytes);
        if (layout.Photometric == "YBR_FULL_422" && layout.BytesPerSample == 1) {
            // Two luma samples share one pair of chroma samples: 2 bytes a pixel, in pairs per row.
            const std::size_t packed = Ybr422FrameBytes(layout.Columns, layout.Rows);
            // The packed frames are copied out first, because the RGB result (3 bytes a pixel) is
            // written back into the same buffer and would overrun the 2-byte-a-pixel source.
            const std::string source(reinterpret_cast<const char*>(pixels.data()),
                                     std::min(pixels.size(), packed * frames));
            // The loop stops at the first frame whose packed bytes are not all present.
            for (std::size_t f = 0; f < frames && (f + 1) * packed <= source.size(); ++f)
                Ybr422ToRgb(Bytes(source).subspan(f * packed, packed), layout.Columns, layout.Rows,
                            pixels.span().subspan(f * frameBytes, frameBytes));
            return;
        }
        // Each frame is interleaved and converted in its own frameBytes slice of the buffer.
        for (std::size_t f = 0; f < frames; ++f)
            FinishColour(layout, pixels.span().subspan(f * frameBytes, frameBytes));
    }

    // A stored colour frame: planes interleaved, YBR_FULL to RGB.
    static void FinishColour(const TFrameLayout& layout, std::span<std::uint8_t> frame) {
        // Interleaving runs before the colour conversion, so the conversion sees the frame in
        // interleaved order; 16-bit YBR_FULL is left unconverted.
        if (layout.Samples != 3) return;
        if (layout.PlanarConfiguration == 1) PlanarToInterleaved(frame, layout.BytesPerSample);
        if (layout.Photometric == "YBR_FULL" && layout.BytesPerSample == 1) YbrFullToRgb(frame);
    }

    // Samples of a big endian data set to the host's order.
    static void SwapWords(std::span<std::uint8_t> bytes, int size) {
        const std::size_t step = static_cast<std::size_t>(size);
        // Steps by the sample size: with size 2, bytes AB CD become BA DC. A trailing part shorter
        // than one sample is left alone.
        for (std::size_t i = 0; i + step <= bytes.size(); i += step)
            std::reverse(&bytes[i], &bytes[i] + step);
    }

    // Makes pixelData_ at least imageSize bytes. Pieces shorter than the image leave the rest of
    // the buffer as TByteBuffer(size) made it; longer pieces are kept whole.
    void Store(const TPixelPieces& pixels, std::uint64_t imageSize) {
        const std::size_t size = std::max<std::size_t>(pixels.Size(), imageSize);
        if (size > UINT32_MAX) RaiseRangeError();
        // Pixels that fill the image in one piece of bytes handed over become the buffer as
        // they are: no copy, no second allocation. This is the last step of a read, so nothing
        // looks at the bytes through the reader afterwards.
        if (owned_ && owned_->size() > 64 && pixels.Pieces.size() == 1 && pixels.Size() == size && size > 0) {
            const auto begin = reinterpret_cast<std::uintptr_t>(owned_->data());
            const auto piece = reinterpret_cast<std::uintptr_t>(pixels.Pieces.front().data());
            // Pixels of an inflated data set lie elsewhere and may be larger than the file.
            if (piece >= begin && size <= owned_->size() && piece - begin <= owned_->size() - size) {
                file_.pixelData_ = TByteBuffer::Narrow(std::move(*owned_), piece - begin, size);
                // Cleared so that no later Store in the same read can hand the same bytes over a
                // second time.
                owned_ = nullptr;
                return;
            }
        }
        TByteBuffer buffer(size);
        std::size_t at = 0;
        // Pieces are copied end to end. Their total is at most size by the max above, so at never
        // runs past the buffer.
        for (const std::string_view piece : pixels.Pieces) {
            if (piece.empty()) continue;
            std::memcpy(buffer.data() + at, piece.data(), piece.size());
            at += piece.size();
        }
        file_.pixelData_ = std::move(buffer);
    }

    template <typename Decoded>
    void CopyFrame(TByteBuffer& buffer, std::size_t at, const Decoded& frame) {
        // A frame that starts past the buffer or decoded to nothing is dropped, and a longer one
        // is cut at the buffer's end, so a decoder's extra bytes never reach beyond the image.
        if (at >= buffer.size() || frame.size() == 0) return;
        std::memcpy(buffer.data() + at, frame.data(),
                    std::min<std::size_t>(frame.size(), buffer.size() - at));
    }

    // The frames of encapsulated pixel data; of pixel data read as one value, when that value holds
    // items; else nothing.
    std::vector<std::string_view> FrameStreams(std::deque<std::string>& joined) const {
        const TPixelPieces& pixels = reader_.Pixels();
        // The returned views may point into strings the caller keeps in joined, so joined must
        // outlive their use; a deque does not move its earlier strings when more are added.
        if (pixels.Encapsulated)
            return CutEncapsulatedFrames({pixels.Pieces, reader_.ExtendedOffsets()}, file_.frameCount_,
                                         joined);
        // Pixel data read as one plain value is searched for items. Fewer than two items counts as
        // no frames, which leaves a single plain codestream to the caller.
        std::vector<std::string_view> items = ItemsOfValue(pixels.Pieces.size() == 1 ? pixels.Pieces[0] : "");
        if (items.size() < 2) return {};
        return CutEncapsulatedFrames({std::move(items), reader_.ExtendedOffsets()}, file_.frameCount_,
                                     joined);
    }

    // Lossless JPEG and JPEG-LS, whose decoders also take the pixel data as one stream.
    void Decode(bool lossless, int bytesPerPixel, std::uint64_t frameSize, std::uint64_t imageSize) {
        const TPixelPieces& pixels = reader_.Pixels();
        const int columns = file_.width_;
        const int rows = file_.height_;
        const int frames = file_.frameCount_;
        // With fewer than two encapsulated items, the stream is decoded whole, all frames in one
        // call.
        if (!pixels.Encapsulated || pixels.Pieces.size() < 2) {
            // Not cut into items: the whole buffer, for lossless JPEG behind a 4-byte offset table.
            std::string joined = pixels.Joined();
            std::span<const std::uint8_t> stream = Bytes(joined);
            TPixelPieces decoded;
            if (lossless) {
                // At most four bytes are skipped, so a shorter stream becomes empty rather than
                // out of range.
                stream = stream.subspan(std::min<std::size_t>(4, stream.size()));
                const TByteBuffer image =
                    DecodeLosslessJpeg(stream, bytesPerPixel, columns, rows, frames, &context_.Notices);
                // The decoded image is wrapped as a single piece, so Store sizes it to at least
                // imageSize, as for read pixels.
                decoded.Pieces.push_back({reinterpret_cast<const char*>(image.data()), image.size()});
                Store(decoded, imageSize);
            } else {
                const std::vector<std::uint8_t> image =
                    DecodeJpegLs(stream, bytesPerPixel, columns, rows, frames);
                decoded.Pieces.push_back({reinterpret_cast<const char*>(image.data()), image.size()});
                Store(decoded, imageSize);
            }
            return;
        }

        // Otherwise each frame stream is decoded into its own frameSize slice of one buffer sized
        // for the whole image.
        std::deque<std::string> joined;
        const std::vector<std::string_view> streams = FrameStreams(joined);
        TByteBuffer buffer(imageSize);
        for (std::size_t f = 0; f < streams.size(); ++f) {
            const auto stream = Bytes(streams[f]);
            // Lossless JPEG writes straight into the slice, while JPEG-LS returns its own buffer
            // per frame, which CopyFrame copies in and cuts to fit.
            if (lossless)
                DecodeLosslessJpegInto(stream, buffer.span().subspan(f * frameSize, frameSize),
                                       &context_.Notices);
            else
                CopyFrame(buffer, f * frameSize, DecodeJpegLs(stream, bytesPerPixel, columns, rows, 1));
        }
        file_.pixelData_ = std::move(buffer);
    }

    using TFrameDecoder = void (*)(std::span<const std::uint8_t>, const TFrameLayout&,
                                   std::span<std::uint8_t>);

    // Maps each remaining codec to its frame decoder; any other codec gives nullptr.
    static TFrameDecoder DecoderOf(TPixelCodec codec) {
        switch (codec) {
        case TPixelCodec::Jpeg:
            return &DecodeJpegFrame;
        case TPixelCodec::Jpeg2000:
            return &DecodeJpeg2000Frame;
        case TPixelCodec::Htj2k:
            return &DecodeHtj2kFrame;
        case TPixelCodec::Rle:
            return &DecodeRleFrame;
        case TPixelCodec::JpegXl:
            return &DecodeJpegXlFrame;
        default:
            return nullptr;
        }
    }

    // Every frame of an image in the other compressed syntaxes, each by its codec into its place.
    void DecodeFrames(TPixelCodec codec, std::uint64_t frameSize, std::uint64_t imageSize) {
        // A copy, so RLE's planar setting can be changed below without touching the element lines.
        TFrameLayout layout = Layout();
        // RLE also keeps 32-bit samples (dose grids); the other codecs go to 16 bits.
        const int widest = codec == TPixelCodec::Rle ? 4 : 2;
        // The layout's frame size must equal the one Run computed, so each decoder fills exactly
        // one frameSize slice. Only grey (one sample) or three-sample images pass.
        if (layout.FrameBytes() != frameSize || layout.BytesPerSample < 1 || layout.BytesPerSample > widest ||
            (layout.Samples != 1 && layout.Samples != 3))
            RaiseError("Invalid pixel size");
        const TPixelPieces& pixels = reader_.Pixels();
        std::deque<std::string> joined;
        std::vector<std::string_view> streams = FrameStreams(joined);
        if (streams.empty()) {
            // A single frame stored as a plain value is its own codestream.
            if (pixels.Encapsulated || file_.frameCount_ != 1 || pixels.Empty())
                RaiseError("Compressed pixel data holds no frames");
            // The joined value is kept in the deque, so the view pushed into streams stays valid
            // through the loop below.
            streams.push_back(joined.emplace_back(pixels.Joined()));
        }

        const TFrameDecoder decoder = DecoderOf(codec);
        // Frames beyond those present in streams keep whatever TByteBuffer(imageSize) holds.
        TByteBuffer buffer(imageSize);
        for (std::size_t f = 0; f < streams.size(); ++f) {
            const std::span<std::uint8_t> frame = buffer.span().subspan(f * frameSize, frameSize);
            try {
                decoder(Bytes(streams[f]), layout, frame);
            } catch (const WException& failure) {
                if (streams.size() == 1) throw;
                RaiseError("Frame " + std::to_string(f + 1) + " of " + std::to_string(streams.size()) + ": " +
                           failure.what());
            }
        }
        // RLE hands back what was stored: YBR_FULL as it is, always interleaved by the decoder.
        if (codec == TPixelCodec::Rle) {
            // Planar configuration is set to 0, so FinishColour converts YBR_FULL but does not
            // interleave a second time.
            layout.PlanarConfiguration = 0;
            for (std::size_t f = 0; f < streams.size(); ++f)
                FinishColour(layout, buffer.span().subspan(f * frameSize, frameSize));
        }
        file_.pixelData_ = std::move(buffer);
    }

    // References to the file being filled, the reader whose pieces are finished and the caller's
    // context; a finisher lives for one Run and must not outlive any of them.
    TDicomFile& file_;
    TElementReader& reader_;
    // Non-null only while handed-over bytes may still be adopted; null for borrowed bytes.
    TByteBuffer* owned_;
    TReadContext& context_;
};

void TDicomFile::LoadFromFile(const std::string& path) {
    if (IsHttpAddress(path)) {
        const TWebStream stream(path);
        LoadFromString(stream.Text());
    } else {
        // A local file is read into a buffer handed to the load, so uncompressed pixels may stay
        // in it rather than be copied.
        TByteBuffer owned = ReadFileBytes(path);
        LoadAsking(owned.view(), &owned);
    }
}

// Borrowed bytes have no owner, so Store always copies the pixels out of them.
void TDicomFile::LoadFromString(std::string_view bytes) {
    LoadAsking(bytes, nullptr);
}

void TDicomFile::LoadFromString(std::string&& bytes) {
    const std::size_t size = bytes.size();
    // The string is adopted whole, from offset 0 to its full size, so its bytes can become the
    // pixel buffer without a copy.
    TByteBuffer owned = TByteBuffer::Adopt(std::move(bytes), 0, size);
    LoadAsking(owned.view(), &owned);
}

void TDicomFile::LoadFromString(std::string&& bytes, TReadContext& context) {
    const std::size_t size = bytes.size();
    LoadFromBytes(TByteBuffer::Adopt(std::move(bytes), 0, size), context);
}

// Moved into a local first, so whatever Load does not adopt is freed when this call returns.
void TDicomFile::LoadFromBytes(TByteBuffer&& bytes, TReadContext& context) {
    TByteBuffer owned = std::move(bytes);
    Load(owned.view(), &owned, context);
}

void TDicomFile::LoadAsking(std::string_view bytes, TByteBuffer* owned) {
    TReadContext context;
    // The Shift state is read once, before the load starts, and decides whether the finisher
    // writes a dump.
    context.DumpRequested = Host().ShiftHeld();
    const auto show = [&context] {
        for (const std::string& notice : context.Notices) Host().Notice(notice);
    };
    // Notices are shown on both paths, before an error is rethrown and after success, in the order
    // they were raised.
    try {
        Load(bytes, owned, context);
    } catch (...) {
        show();
        throw;
    }
    show();
}

void TDicomFile::Load(std::string_view bytes, TByteBuffer* owned, TReadContext& context) {
    // Cleared first, so a failed read never keeps lines or pixels of the previous file.
    Clear();
    // The reader appends straight to elements_, so on failure the lines read so far remain.
    TElementReader reader(bytes, elements_);
    try {
        reader.Walk();
        TFinisher(*this, reader, owned, context).Run();
        // Taken only after the finisher succeeds; a failed read keeps Clear's default rescale.
        rescale_ = ImageRescaleOf(elements_);
    } catch (const std::exception& failure) {
        // Pixels already stored are dropped, so a failed read leaves an empty buffer.
        pixelData_ = TByteBuffer();
        // The library's text for bad_alloc is replaced by a readable message.
        std::string message =
            dynamic_cast<const std::bad_alloc*>(&failure) ? "Out of memory" : failure.what();
        // A walk that lost its way in an encoding it cannot read (big endian, deflated) says so
        // instead of naming the garbage it stumbled on.
        const std::string syntax = LookupValue(elements_, "Transfer syntax uid");
        if (LooksLikeUid(syntax) && !FindTransferSyntax(syntax))
            message = "Unsupported transfer syntax " + syntax;
        const std::size_t cursor = reader.Cursor();
        const std::string_view walked = reader.Data();
        // Follows the key=value form of the other lines, as in "Pixel data=(1234) ERROR: Invalid
        // pixel size", with the cursor's offset in parentheses.
        elements_.push_back(reader.Key() + "=(" + std::to_string(cursor) + ") ERROR: " + message);

        static constexpr char digits[] = "0123456789ABCDEF";
        std::string dump = "DUMP=... ";
        const auto hex = [&](std::size_t i) {
            const auto byte = static_cast<unsigned char>(walked[i]);
            dump += digits[byte >> 4];
            dump += digits[byte & 0xF];
            dump += ' ';
        };
        // The cursor is clamped to the data. Up to 8 bytes before it come first, then "# ", then
        // up to 128 bytes from it; with the cursor at 3, bytes 0 to 2 come before the mark.
        const std::size_t at = std::min(cursor, walked.size());
        for (std::size_t i = at >= 8 ? at - 8 : 0; i < at; ++i) hex(i);
        dump += "# ";
        for (std::size_t i = at; i < walked.size() && i < at + 128; ++i) hex(i);
        elements_.push_back(std::move(dump));
        const std::string raised = message + "\r\nTag: " + reader.Key();
        // A range error keeps its type so callers can tell it apart; every other failure,
        // bad_alloc included, becomes a WException.
        if (dynamic_cast<const WRangeError*>(&failure)) throw WRangeError(raised);
        throw WException(raised);
    }
}

void TDicomFile::Clear() {
    pixelData_ = TByteBuffer();
    elements_.clear();
    lossy_ = {};
    rescale_ = {};
    sampleRange_ = {};
}

// Surveys once per rescale: Surveyed stays set until SetRescale or Clear empties sampleRange_.
// Only 16-bit images with all their words present are surveyed; 512 × 512 × 1 frame needs 524288
// bytes.
void TDicomFile::SurveySampleRange() {
    if (sampleRange_.Surveyed || pixelFormat_ != TPixelFormat::pf16bit) return;
    const std::size_t count = std::size_t(width_) * height_ * frameCount_;
    if (pixelData_.size() < count * 2) return;
    // Reads the words in place when the buffer starts on a 2-byte boundary. Otherwise it first
    // copies them into an aligned vector, because reading uint16_t through a misaligned pointer is
    // not allowed.
    if (const std::span<std::uint16_t> words = Words(); !words.empty()) {
        sampleRange_ = SampleRangeOf(words, rescale_);
    } else {
        std::vector<std::uint16_t> copy(count);
        std::memcpy(copy.data(), pixelData_.data(), count * 2);
        sampleRange_ = SampleRangeOf(copy, rescale_);
    }
}

// Gives exactly width × height × frames words, even when the buffer is longer, so trailing bytes
// are never included.
std::span<std::uint16_t> TDicomFile::Words() {
    const std::size_t count = std::size_t(width_) * height_ * frameCount_;
    if (pixelFormat_ != TPixelFormat::pf16bit || pixelData_.size() < count * 2 ||
        reinterpret_cast<std::uintptr_t>(pixelData_.data()) % alignof(std::uint16_t) != 0)
        return {};
    return {reinterpret_cast<std::uint16_t*>(pixelData_.data()), count};
}

// The surveyed range is forgotten because the same words now stand for other values.
void TDicomFile::SetRescale(const TImageRescale& rescale) {
    rescale_ = rescale;
    sampleRange_ = {};
}

void TDicomFile::FreePixelData() {
    pixelData_ = TByteBuffer();
}

std::string TDicomFile::Value(std::string_view key) const {
    return LookupValue(elements_, key);
}

// Computed from the lines on each call, so it raises again whenever the bit counts disagree.
int TDicomFile::BytesPerPixel() const {
    return BytesPerPixelOf(elements_);
}

} // namespace tarvicon
