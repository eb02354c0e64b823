/*
 * Turns read DICOM files into a cube of voxels and keeps the per-object view state around that
 * cube. A single image or a series first hands its files to SurveyValues, which picks one value
 * scale for all of them. LoadFrames then moves each file's frames into the cube, one file after
 * another, converting 16-bit words that are not already voxels of that scale, and frees the file's
 * pixels. SetValueScale and ComputeGeometry follow and set the SUV factors, spacing, origin and
 * centre position. Every cube operation calls SaveOriginal before ReplaceCube, so Revert can
 * reload the first cube from the temporary file that the destructor deletes.
 */
#include "catalogue/DicomObjects.h"

#include "catalogue/TrueValues.h"
#include "config/XmlDocs.h"
#include "dicom/Dicoms.h"
#include "util/Errors.h"
#include "util/NumberTexts.h"
#include "util/Progress.h"
#include "util/Strings.h"
#include "util/Utilities.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

// PCRE2 needs the code unit width defined before its header is included, so that the unsuffixed
// names resolve to the 8-bit functions used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tarvicon {

namespace {

// Program-wide: every new object takes the next number, the first gets 1.
std::int32_t serialCounter = 1;

// ImageElements returns a reference, so a missing file needs a lasting empty list to point at.
const std::vector<std::string> kNoElements;

// The z spacing ComputeGeometry uses when the slice positions cannot give a distance: one image,
// or a position of -1 at either end.
constexpr std::int32_t kSingleSliceSpacing = 10000;

// The n-th backslash-separated value of a text, as micrometres.
std::int32_t MicrometresOfPart(const std::string& text, int n) {
    // Skips n backslashes: for "0.7\0.8" and n = 1, begin lands on the 8th character's start after
    // the separator and the part is "0.8"; too few parts gives 0, which ComputeGeometry treats as
    // missing.
    std::size_t begin = 0;
    for (int part = 0; part < n; ++part) {
        begin = text.find('\\', begin);
        if (begin == std::string::npos) return 0;
        ++begin;
    }
    const std::size_t end = text.find('\\', begin);
    return MillimetresToMicrometres(
        std::string_view(text).substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

// |p0 − p1| ÷ steps, rounded to the nearest, halves to even.
std::int32_t MeanDistance(std::int32_t p0, std::int32_t p1, std::int64_t steps) {
    // The distance is taken in 64 bits because the difference of two far-apart 32-bit positions
    // can exceed the 32-bit range.
    const std::int64_t distance = p0 > p1 ? std::int64_t(p0) - p1 : std::int64_t(p1) - p0;
    std::int64_t quotient = distance / steps;
    const std::int64_t twice = 2 * (distance % steps);
    // Worked: distance 25 over 10 steps gives quotient 2 and twice 10 == steps, and 2 is even, so
    // 2 stays; distance 35 gives 3, odd, so 4.
    if (twice > steps || (twice == steps && quotient % 2 != 0)) ++quotient;
    return CheckedRange<std::int32_t>(quotient);
}

// Load kind of LoadSlices and voxel size for a pixel format; kind 0 for none.
struct TLoadKind {
    int Kind = 0;
    std::int32_t VoxelSize = 0;
    std::uint64_t SourceBytes = 0; // per pixel in the file's buffer
};

// Kind is passed on as a TFrameKind; RGB's three file bytes widen to a four-byte voxel, and a
// 32-bit format gives kind 0, so its cube gets no voxels.
TLoadKind KindOf(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf8bit:
        return {1, 1, 1};
    case TPixelFormat::pf16bit:
        return {2, 2, 2};
    case TPixelFormat::pf24bit:
        return {3, 4, 3};
    case TPixelFormat::pf32bit:
        break;
    }
    return {};
}

// How a series' files become true values: each 16-bit file's rescale and sample range, and the
// series scale chosen from them.
struct TSeriesValues {
    std::vector<TImageRescale> Rescales;
    std::vector<TSampleRange> Ranges;
    TValueScale Scale;
    std::uint16_t PaddingVoxel = 0;
};

// "HU" for CT, the Units element of a PET, else nothing.
std::string SeriesUnits(const std::vector<std::string>& elements) {
    const std::string modality = LookupValue(elements, "Modality");
    if (modality == "CT") return "HU";
    if (modality == "PT") return std::string(Trim(LookupValue(elements, "0054.1001")));
    return {};
}

// Rescales and Ranges run parallel to files, and LoadFrames indexes them by file position. Ranges
// are surveyed again only when ScaleNeedsRanges asks for it, and the fresh ranges replace the
// stored ones before the scale is chosen. The CT test looks at the first file alone.
TSeriesValues SurveyValues(std::span<TDicomFile* const> files) {
    TSeriesValues values;
    for (const TDicomFile* file : files) {
        values.Rescales.push_back(file->Rescale());
        values.Ranges.push_back(file->SampleRange());
    }
    if (files.empty()) return values;
    const std::vector<std::string>& first = files.front()->Elements();
    const bool ct =
        LookupValue(first, "Modality") == "CT" && files.front()->PixelFormat() == TPixelFormat::pf16bit;
    if (ScaleNeedsRanges(ct, values.Rescales, values.Ranges))
        for (std::size_t i = 0; i < files.size(); ++i) {
            files[i]->SurveySampleRange();
            values.Ranges[i] = files[i]->SampleRange();
        }
    values.Scale = ChooseSeriesScale(ct, values.Rescales, values.Ranges);
    values.Scale.Units = SeriesUnits(first);
    values.PaddingVoxel = PaddingVoxel(values.Scale, values.Rescales, values.Ranges);
    return values;
}

// Moves the file's frames into the cube from slice first on, 16-bit words as voxels of the
// series scale; the file's pixels are freed either way. A buffer too short for its frames (a
// read that failed) gives nothing rather than reading past its end.
void LoadFrames(TPixelCube& cube, const TLoadKind& kind, std::int64_t first, TDicomFile& file,
                const TSeriesValues& values, std::size_t index, std::optional<TVoxelConverter>& converter) {
    // Computed in 64 bits before the pixels are taken; one 512 × 512 16-bit frame needs 2 × 512 ×
    // 512 = 524288 bytes.
    const std::uint64_t needed =
        kind.SourceBytes * file.Width() * std::uint64_t(file.Height()) * file.FrameCount();
    TByteBuffer pixels = file.TakePixelData();
    // The buffer already belongs to this function here, so returning drops it, which is how the
    // pixels are freed on every path.
    if (kind.Kind == 0 || pixels.size() < needed) return;
    if (kind.Kind == 2 && index < values.Ranges.size() &&
        !WordsAreVoxels(values.Rescales[index], values.Ranges[index], values.Scale)) {
        // The words are read through a uint16_t pointer, so a buffer starting on an odd address is
        // first copied into a freshly made buffer of exactly the needed bytes.
        if (reinterpret_cast<std::uintptr_t>(pixels.data()) % alignof(std::uint16_t) != 0) {
            TByteBuffer aligned{static_cast<std::size_t>(needed)};
            std::memcpy(aligned.data(), pixels.data(), std::size_t(needed));
            pixels = std::move(aligned);
        }
        // The converter lives in the caller and is passed by reference, so a series builds it
        // once, on the first file that needs conversion, and reuses it for the rest.
        if (!converter) converter.emplace(values.Scale, values.PaddingVoxel);
        // Only needed / 2 words are converted, even when the buffer is longer than the frames.
        converter->Convert({reinterpret_cast<std::uint16_t*>(pixels.data()), std::size_t(needed / 2)},
                           values.Rescales[index]);
    }
    cube.LoadSlices(TFrameKind(kind.Kind), first, std::move(pixels), file.FrameCount());
}

// Whole-value match of a regular expression, byte-wise and case-sensitive.
bool WholeMatch(const std::string& pattern, const std::string& value) {
    // The anchors make the pattern cover the whole value rather than any substring.
    const std::string anchored = "^" + pattern + "$";
    int code = 0;
    PCRE2_SIZE offset = 0;
    const std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> compiled(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(anchored.data()), anchored.size(), 0, &code, &offset,
                      nullptr),
        &pcre2_code_free);
    // A compile failure is raised with PCRE2's own message for the error code, written into a
    // 256-unit buffer.
    if (!compiled) {
        PCRE2_UCHAR reason[256];
        pcre2_get_error_message(code, reason, sizeof reason);
        RaiseError("Invalid regular expression \"" + pattern + "\": " + reinterpret_cast<char*>(reason));
    }
    const std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(compiled.get(), nullptr), &pcre2_match_data_free);
    // Match data can only fail to be created for lack of memory, so that case becomes bad_alloc.
    if (!data) throw std::bad_alloc();
    const int result = pcre2_match(compiled.get(), reinterpret_cast<PCRE2_SPTR>(value.data()), value.size(),
                                   0, 0, data.get(), nullptr);
    // pcre2_match is negative both for no match and for a matching error, and both give false.
    return result >= 0;
}

std::int32_t Clamped(std::int32_t value, std::uint32_t extent) {
    // Worked: with extent 100, -5 gives 0 and 150 gives 99; an extent of 0 would give -1, which
    // SetPosition rules out beforehand.
    return std::clamp<std::int64_t>(value, 0, std::int64_t(extent) - 1);
}

} // namespace

// ---- TDicomObject ---------------------------------------------------------------------------

TDicomObject::TDicomObject() : serialNumber_(serialCounter++) {}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TDicomObject::~TDicomObject() {
    if (originalFile_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(originalFile_, ignored);
}

TColorTable& TDicomObject::ColorTable() {
    // Only the non-const access allocates the table.
    if (!colorTable_) colorTable_ = std::make_unique<TColorTable>();
    return *colorTable_;
}

const TColorTable& TDicomObject::ColorTable() const {
    // Const access without a table hands out one shared all-zero table and allocates nothing.
    static const TColorTable kBlank{};
    return colorTable_ ? *colorTable_ : kBlank;
}

// Objects without elements match a "KEY=PATTERN" filter only when the pattern matches the empty
// string.
std::string TDicomObject::GetValue(std::string_view) const {
    return {};
}

std::string TDicomObject::LossyMark() const {
    for (int i = 0; i < ImageCount(); ++i)
        if (std::string mark = LossyMarkText(LossyCompressionOf(ImageElements(i))); !mark.empty())
            return mark;
    return {};
}

void TDicomObject::ComputeGeometry() {
    // The centre position is set first because the origin at the end is derived from it.
    position_ = {std::int32_t(cube_.Width() / 2), std::int32_t(cube_.Height() / 2),
                 std::int32_t(cube_.Depth() / 2)};
    const std::vector<std::string>& elements = ImageElements(0);

    // "Pixel Size" is tried first and 0018.1164 only when it is empty; part 0 becomes x and part 1
    // becomes y.
    std::string pixelSize = LookupValue(elements, "Pixel Size");
    if (pixelSize.empty()) pixelSize = LookupValue(elements, "0018.1164");
    std::int32_t x = MicrometresOfPart(pixelSize, 0);
    std::int32_t y = MicrometresOfPart(pixelSize, 1);

    std::int32_t z = 0;
    const std::string between = LookupValue(elements, "Spacing Between Slices");
    if (!between.empty()) {
        z = MicrometresOfPart(between, 0);
    } else {
        // Without "Spacing Between Slices", z is the mean gap between the first and last slice
        // positions: 5 images at 0 and 10000 give 10000 / 4 = 2500.
        const int n = ImageCount();
        if (n == 0) {
            z = 1000;
        } else {
            const std::int32_t p0 = ImageSlicePosition(0);
            const std::int32_t p1 = ImageSlicePosition(n - 1);
            z = (p0 == -1 || p1 == -1 || n == 1) ? kSingleSliceSpacing : MeanDistance(p0, p1, n - 1);
            // Only on this path do x and y fall back to the spacing the cube already has.
            if (x == 0 && y == 0) {
                x = cube_.Metrics().X;
                y = cube_.Metrics().Y;
            }
        }
    }
    // The 1000 default applies only when both are 0; a single 0 is left for the cube's SetMetrics.
    if (x == 0 && y == 0) x = y = 1000;
    // Summed in 64 bits; x = 700 and y = 800 give z = 750.
    if (z == 0) z = static_cast<std::int32_t>((std::int64_t(x) + y) / 2);

    // The handler overrides each axis separately; its zero components keep the values computed
    // above.
    if (onGetTradeOff_) {
        const TTradeOffMetrics tradeOff = onGetTradeOff_(*this);
        for (auto [replacement, value] :
             {std::pair{tradeOff.X, &x}, std::pair{tradeOff.Y, &y}, std::pair{tradeOff.Z, &z}})
            if (replacement != 0) *value = replacement;
    }

    cube_.SetMetrics({x, y, z});
    // The spacing the cube really uses, so that world (0, 0, 0) is the centre voxel even where a
    // value of 0 or less became 1 mm.
    const TCubePoint& m = cube_.Metrics();
    // Worked: a width of 512 puts position X at 256, so with a spacing of 700 the origin X is
    // -179200.
    cube_.SetOrigin({CheckedRange<std::int32_t>(-std::int64_t(position_.X) * m.X),
                     CheckedRange<std::int32_t>(-std::int64_t(position_.Y) * m.Y),
                     CheckedRange<std::int32_t>(-std::int64_t(position_.Z) * m.Z)});
}

void TDicomObject::SetValueScale(TValueScale scale) {
    valueScale_ = std::move(scale);
    // The SUV factors are recomputed from image 0 on every scale change, so the two stay in step.
    uptakes_ = StandardUptakesOf(ImageElements(0));
}

TShownScale TDicomObject::ShownScale() const {
    return {valueScale_.Slope, valueScale_.Intercept, uptakes_.BodyWeight.Factor,
            UnitsText(valueScale_.Units)};
}

void TDicomObject::SetPosition(const TCubePoint& index) {
    // Clamped needs an extent of at least 1, hence the early return when any extent is 0.
    if (cube_.Width() == 0 || cube_.Height() == 0 || cube_.Depth() == 0) {
        position_ = {};
        return;
    }
    position_ = {Clamped(index.X, cube_.Width()), Clamped(index.Y, cube_.Height()),
                 Clamped(index.Z, cube_.Depth())};
}

TCubePoint TDicomObject::GetWorldPosition() const {
    return cube_.IndexToWorld(position_);
}

void TDicomObject::SetWorldPosition(const TCubePoint& world) {
    SetPosition(cube_.WorldToIndex(world));
}

std::pair<std::int32_t, std::int32_t> TDicomObject::ViewSpacing(std::string_view path) const {
    return {cube_.MetricAlong(TPixelCube::PathLetter(path, 0)),
            cube_.MetricAlong(TPixelCube::PathLetter(path, 1))};
}

bool TDicomObject::Matches(const std::string& filter) const {
    // The split is at the first '='. "Modality=CT" tests GetValue("Modality") against "CT", and
    // any later '=' belongs to the pattern.
    const std::size_t equals = filter.find('=');
    if (equals == std::string::npos) return WholeMatch(filter, description_);
    return WholeMatch(filter.substr(equals + 1), GetValue(std::string_view(filter).substr(0, equals)));
}

std::optional<std::string> TDicomObject::MemoryQuestion(const std::string& message) const {
    const std::uint64_t size = cube_.ByteSize();
    // A cube of exactly kAskAboveBytes is not asked about.
    if (size <= kAskAboveBytes) return std::nullopt;
    std::string question = message;
    const std::size_t percent = question.find('%');
    // Only the first '%' is replaced; the integer division makes 50331648 bytes read "48".
    if (percent != std::string::npos) question.replace(percent, 1, std::to_string(size / 1048576));
    return question + " Continue?";
}

void TDicomObject::ReplaceCube(TPixelCube cube) {
    // The new cube may sample the body otherwise (an upscale, a revert after one): the position
    // stays at the same place in the body, not at the same voxel numbers.
    const TCubePoint world = GetWorldPosition();
    cube_ = std::move(cube);
    SetWorldPosition(world);
}

bool TDicomObject::Upscale(const char* message, TPixelCube (*operation)(const TPixelCube&),
                           const TMemoryAnswer& answer) {
    // A declined question returns before SaveOriginal, so neither the cube nor the saved file
    // changes.
    if (const auto question = MemoryQuestion(message); question && !answer(*question)) return false;
    SaveOriginal();
    // The operation reads the current cube before ReplaceCube moves the result in.
    ReplaceCube(operation(cube_));
    return true;
}

bool TDicomObject::UpscaleX(const TMemoryAnswer& answer) {
    return Upscale(kUpscaleXMessage, &UpscaleCubeX, answer);
}

bool TDicomObject::UpscaleY(const TMemoryAnswer& answer) {
    return Upscale(kUpscaleYMessage, &UpscaleCubeY, answer);
}

bool TDicomObject::UpscaleZ(const TMemoryAnswer& answer) {
    return Upscale(kUpscaleZMessage, &UpscaleCubeZ, answer);
}

void TDicomObject::UpscaleAuto(const TMemoryAnswer& answer) {
    // Saving once before the loop makes Revert return to the cube as it was before the whole run.
    SaveOriginal();
    for (;;) {
        const std::uint64_t before = cube_.ByteSize();
        const TCubePoint m = cube_.Metrics();
        bool changed = false;
        // The coarsest axis is chosen: Z only when both X and Y are strictly finer, X when both Z
        // and Y are, and Y otherwise, ties included. For example, (700, 700, 3000) picks Z.
        if (m.X < m.Z && m.Y < m.Z)
            changed = UpscaleZ(answer);
        else if (m.Z < m.X && m.Y < m.X)
            changed = UpscaleX(answer);
        else
            changed = UpscaleY(answer);
        // A step that cannot grow the cube (an axis of one voxel everywhere) would repeat forever.
        if (!changed || cube_.ByteSize() <= before || cube_.ByteSize() > kAskAboveBytes) return;
    }
}

void TDicomObject::Rotate(const std::string& axis, double angle) {
    SaveOriginal();
    // The progress run lives until the function returns, so it covers RotateCube.
    const TProgressRun run("Rotating cuboid " + FormatFixed(angle, 1) + "\xC2\xB0 along " + axis);
    ReplaceCube(RotateCube(cube_, axis, angle));
}

void TDicomObject::ApplyFilter(int number, TFilterKernel kernel) {
    SaveOriginal();
    ReplaceCube(FilterCube(cube_, number, kernel));
}

void TDicomObject::SaveOriginal() {
    // Only the very first cube is kept; later operations leave the saved file as it is.
    if (!originalFile_.empty()) return;
    const std::string path = TempFileName("Tarvicon", ".cubetmp");
    try {
        cube_.SaveToFile(path);
    } catch (...) {
        // A partial copy would later revert to a broken cube: keep none and try again next time.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
    // Recorded only after a complete save, so a failed save leaves the next call free to try
    // again.
    originalFile_ = path;
}

void TDicomObject::Revert() {
    // The file stays in place after a revert, so Revert can repeat and later operations still keep
    // the first cube.
    if (originalFile_.empty()) return;
    TPixelCube original;
    original.LoadFromFile(originalFile_);
    ReplaceCube(std::move(original));
}

// ---- TDicomSingleImage ----------------------------------------------------------------------

TDicomSingleImage::TDicomSingleImage() : file_(std::make_unique<TDicomFile>()) {}

// After TakeFile there is no file, so these accessors give 0, empty or pf32bit values instead.
int TDicomSingleImage::ImageHeight(int) const {
    return file_ ? file_->Height() : 0;
}

int TDicomSingleImage::ImageWidth(int) const {
    return file_ ? file_->Width() : 0;
}

const std::vector<std::string>& TDicomSingleImage::ImageElements(int) const {
    return file_ ? file_->Elements() : kNoElements;
}

TPixelFormat TDicomSingleImage::ImagePixelFormat(int) const {
    return file_ ? file_->PixelFormat() : TPixelFormat::pf32bit;
}

std::int32_t TDicomSingleImage::ImageSlicePosition(int) const {
    return file_ ? file_->SlicePosition() : 0;
}

std::string TDicomSingleImage::GetValue(std::string_view key) const {
    return file_ ? file_->Value(key) : std::string();
}

void TDicomSingleImage::Prepare() {
    // Marked complete before the format test, so non-16-bit files count as read too.
    readComplete_ = true;
    TDicomFile& file = *file_;
    if (file.PixelFormat() != TPixelFormat::pf16bit) return;
    const TImageRescale& rescale = file.Rescale();
    // Only a CT takes this path; its words are converted in place, and the rescale is then reset
    // to defaults with intercept -1024 to describe the converted words.
    if (file.Value("Modality") == "CT") {
        // A CT's scale is known: its words become HU + 1024 here, on the reader's thread while
        // they are fresh, rather than in the squeeze. Padding becomes −1024 HU, a CT's lowest.
        // Unsigned words of HU + 1024 already are the voxels, whatever their Bits Stored.
        if (!rescale.Signed && !rescale.PaddingLow && rescale.Slope == 1 && rescale.Intercept == -1024)
            return;
        const std::span<std::uint16_t> words = file.Words();
        if (words.empty()) return; // not on a word: the squeeze converts a copy
        TVoxelConverter(kComputedTomographyScale, 0).Convert(words, rescale);
        TImageRescale voxels;
        voxels.Intercept = -1024;
        file.SetRescale(voxels);
    } else if (NeedsSurvey(rescale)) {
        file.SurveySampleRange();
    }
}

TDicomFile& TDicomSingleImage::FileForReading() {
    // A new file replaces one taken away; readComplete_ stays false unless Prepare runs, so a read
    // that throws leaves BuildCube with no voxels.
    if (!file_) file_ = std::make_unique<TDicomFile>();
    readComplete_ = false;
    return *file_;
}

void TDicomSingleImage::LoadFromFile(const std::string& path) {
    FileForReading().LoadFromFile(path);
    Prepare();
}

void TDicomSingleImage::LoadFromString(std::string_view bytes) {
    FileForReading().LoadFromString(bytes);
    Prepare();
}

void TDicomSingleImage::LoadFromString(std::string&& bytes) {
    FileForReading().LoadFromString(std::move(bytes));
    Prepare();
}

void TDicomSingleImage::LoadFromString(std::string&& bytes, TReadContext& context) {
    FileForReading().LoadFromString(std::move(bytes), context);
    Prepare();
}

void TDicomSingleImage::LoadFromBytes(TByteBuffer&& bytes, TReadContext& context) {
    FileForReading().LoadFromBytes(std::move(bytes), context);
    Prepare();
}

void TDicomSingleImage::BuildCube() {
    if (!file_) return;
    TPixelCube& cube = Cube();
    cube.Clear();
    cube.SetWidth(file_->Width());
    cube.SetHeight(file_->Height());
    cube.SetDepth(file_->FrameCount());
    // The extents are set from the file even when no voxels follow.
    const TLoadKind kind = readComplete_ ? KindOf(file_->PixelFormat()) : TLoadKind{};
    if (kind.Kind == 0) {
        file_->FreePixelData();
        return;
    }
    cube.SetPixelSize(kind.VoxelSize);
    // A one-element array lets the single file go through the same span-based survey as a series.
    TDicomFile* files[] = {file_.get()};
    const TSeriesValues values = SurveyValues(files);
    std::optional<TVoxelConverter> converter;
    LoadFrames(cube, kind, 0, *file_, values, 0, converter);
    file_->FreePixelData();
    SetValueScale(values.Scale);
    ComputeGeometry();
}

void TDicomSingleImage::FreePixelData() {
    if (file_) file_->FreePixelData();
}

// ---- TDicomArrayImage -----------------------------------------------------------------------

const TDicomFile& TDicomArrayImage::FileAt(int i) const {
    // Negative indices and indices at or beyond the count both raise.
    if (i < 0 || std::size_t(i) >= files_.size()) RaiseRangeError();
    return *files_[std::size_t(i)];
}

int TDicomArrayImage::ImageHeight(int i) const {
    return FileAt(i).Height();
}

int TDicomArrayImage::ImageWidth(int i) const {
    return FileAt(i).Width();
}

const std::vector<std::string>& TDicomArrayImage::ImageElements(int i) const {
    if (files_.empty()) return kNoElements;
    // For 5 files, index 7 reads file 4's elements; a negative index still raises in FileAt.
    return FileAt(std::min(i, ImageCount() - 1)).Elements();
}

TPixelFormat TDicomArrayImage::ImagePixelFormat(int i) const {
    return FileAt(i).PixelFormat();
}

std::int32_t TDicomArrayImage::ImageSlicePosition(int i) const {
    return FileAt(i).SlicePosition();
}

std::string TDicomArrayImage::GetValue(std::string_view key) const {
    // After SortImages the first file is the one with the highest slice position.
    return files_.empty() ? std::string() : files_.front()->Value(key);
}

void TDicomArrayImage::AddFile(std::unique_ptr<TDicomFile> file) {
    if (file) files_.push_back(std::move(file));
}

void TDicomArrayImage::SortImages() {
    // Compared directly rather than by difference, which overflows for far-apart positions.
    std::sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
        // Highest slice position first; files at the same position keep ascending image numbers.
        if (a->SlicePosition() != b->SlicePosition()) return a->SlicePosition() > b->SlicePosition();
        return a->ImageNumber() < b->ImageNumber();
    });
}

void TDicomArrayImage::BuildCube() {
    TPixelCube& cube = Cube();
    cube.Clear();
    // Each file's frames follow those of the files before it, so files with different frame
    // counts keep all their frames.
    std::uint64_t total = 0;
    // The total is summed first so that the depth is known before any file loads.
    for (const auto& file : files_) total += file->FrameCount();
    std::vector<TDicomFile*> readFiles;
    for (const auto& file : files_) readFiles.push_back(file.get());
    const TSeriesValues values = SurveyValues(readFiles);
    std::optional<TVoxelConverter> converter;
    TLoadKind kind;
    std::int64_t first = 0;
    std::size_t index = 0;
    for (const auto& file : files_) {
        cube.SetWidth(file->Width());
        cube.SetHeight(file->Height());
        cube.SetDepth(CheckedRange<std::uint32_t>(total));
        // A file whose format gives no kind keeps the kind of the last file that had one; before
        // any such file, kind stays 0 and LoadFrames loads nothing.
        const TLoadKind own = KindOf(file->PixelFormat());
        if (own.Kind != 0) {
            kind = own;
            cube.SetPixelSize(kind.VoxelSize);
        }
        LoadFrames(cube, kind, first, *file, values, index++, converter);
        file->FreePixelData();
        // Files with 1, 3 and 1 frames start at slices 0, 1 and 4.
        first += file->FrameCount();
    }
    SetValueScale(values.Scale);
    ComputeGeometry();
}

void TDicomArrayImage::FreePixelData() {
    for (const auto& file : files_) file->FreePixelData();
}

} // namespace tarvicon
