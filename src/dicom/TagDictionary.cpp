/*
 * Holds the fixed table of element names with how each is read when no explicit VR is recognised,
 * and answers lookups by group and element. Lookups scan the table from its first row to its last
 * and hand out pointers into it, so callers get rows with static lifetime. Three elements of group
 * 0028 that are not rows are recognised separately, by number, as single 16-bit words.
 */
#include "dicom/TagDictionary.h"

#include <array>

namespace tarvicon {

namespace {

using enum TReadRule;

// The array's declared size must cover every row; a row beyond it fails to compile, and fewer rows
// would leave value-initialised entries (group 0, element 0, empty name, rule None) at the end.
// Only the Rows, Columns, Bits allocated, Bits stored and High Bit rows of group 0028 use US and
// only 7FE0,0010 uses Pixel; every other row reads as None. The rows are not sorted throughout,
// and FindTag does not rely on any order.
constexpr std::array<TTagEntry, 115> kTags{{
    {0x0002, 0x0000, "File meta elements group len", None},
    {0x0002, 0x0001, "File meta Info version", None},
    {0x0002, 0x0002, "Media storage SOP class uid", None},
    {0x0002, 0x0003, "Media storage SOP inst uid", None},
    {0x0002, 0x0010, "Transfer syntax uid", None},
    {0x0002, 0x0012, "Implementation class uid", None},
    {0x0002, 0x0013, "Implementation version name", None},
    {0x0002, 0x0016, "Source app entity title", None},
    {0x0008, 0x0000, "Identifying group", None},
    {0x0008, 0x0001, "Length to end", None},
    {0x0008, 0x0008, "Image type", None},
    {0x0008, 0x0010, "Recognition code", None},
    {0x0008, 0x0016, "SOP Class UID", None},
    {0x0008, 0x0018, "SOP Instance UID", None},
    {0x0008, 0x0020, "Study date", None},
    {0x0008, 0x0021, "Series date", None},
    {0x0008, 0x0022, "Acquisition date", None},
    {0x0008, 0x0023, "Image date", None},
    {0x0008, 0x0030, "Study time", None},
    {0x0008, 0x0031, "Series time", None},
    {0x0008, 0x0032, "Acquisition time", None},
    {0x0008, 0x0033, "Image time", None},
    {0x0008, 0x0040, "Data set type", None},
    {0x0008, 0x0041, "Data set subtype", None},
    {0x0008, 0x0050, "Accession number", None},
    {0x0008, 0x0060, "Modality", None},
    {0x0008, 0x0070, "Manufacturer", None},
    {0x0008, 0x0080, "Institution name", None},
    {0x0008, 0x0090, "Referring physician's name", None},
    {0x0010, 0x0000, "Patient group", None},
    {0x0010, 0x0010, "Patient name", None},
    {0x0010, 0x0020, "Patient ID", None},
    {0x0010, 0x0030, "Patient date of birth", None},
    {0x0010, 0x0040, "Patient sex", None},
    {0x0010, 0x1010, "Patient age", None},
    {0x0010, 0x1030, "Patient weight", None},
    {0x0010, 0x21B0, "Additional patient history", None},
    {0x0018, 0x0000, "Acquisition group", None},
    {0x0018, 0x0010, "Contrast/bolus agent", None},
    {0x0018, 0x0020, "Scanning sequence", None},
    {0x0018, 0x0021, "Sequence Variant", None},
    {0x0018, 0x0022, "Scan Options", None},
    {0x0018, 0x0023, "MR Acquisition Type", None},
    {0x0018, 0x0024, "Sequence Name", None},
    {0x0018, 0x0025, "Angio Flag", None},
    {0x0018, 0x0030, "Radionuclide", None},
    {0x0018, 0x0050, "Slice thickness", None},
    {0x0018, 0x0080, "Repetition time", None},
    {0x0018, 0x0081, "Echo time", None},
    {0x0018, 0x0082, "Inversion time", None},
    {0x0018, 0x0083, "Number of Averages", None},
    {0x0018, 0x0084, "Imaging Frequency", None},
    {0x0018, 0x0085, "Imaged Nucleus", None},
    {0x0018, 0x0086, "Echo Number", None},
    {0x0018, 0x0087, "Magnetic Field Strength", None},
    {0x0018, 0x0088, "Spacing Between Slices", None},
    {0x0018, 0x0091, "Echo Train Length", None},
    {0x0018, 0x0095, "Pixel Bandwidth", None},
    {0x0018, 0x1020, "Software version", None},
    {0x0018, 0x1030, "Protocol name", None},
    {0x0018, 0x1088, "Heart Rate", None},
    {0x0018, 0x1090, "Cardiac Number of Images", None},
    {0x0018, 0x1094, "Trigger Window", None},
    {0x0018, 0x1100, "Reconstruction Diameter", None},
    {0x0018, 0x1120, "Gantry tilt", None},
    {0x0018, 0x1250, "Receiving Coil", None},
    {0x0018, 0x1251, "Transmitting Coil", None},
    {0x0018, 0x1310, "Acquisition Matrix", None},
    {0x0018, 0x1314, "Flip Angle", None},
    {0x0018, 0x1316, "SAR", None},
    {0x0018, 0x5100, "Patient Position", None},
    {0x0020, 0x0000, "Relationship group", None},
    {0x0020, 0x000D, "Study Instance UID", None},
    {0x0020, 0x000E, "Series Instance UID", None},
    {0x0020, 0x0010, "Study id", None},
    {0x0020, 0x0011, "Series number", None},
    {0x0020, 0x0012, "Acquisition number", None},
    {0x0020, 0x0013, "Image number", None},
    {0x0020, 0x0020, "Patient orientation", None},
    {0x0020, 0x0030, "Image position", None},
    {0x0020, 0x0032, "Image Position Patient", None},
    {0x0020, 0x0035, "Image orientation", None},
    {0x0020, 0x0037, "Image Orientation (Patient)", None},
    {0x0020, 0x0050, "Location", None},
    {0x0020, 0x0052, "Frame of Reference UID", None},
    {0x0020, 0x0060, "Laterality", None},
    {0x0020, 0x1002, "Images in acquisition", None},
    {0x0020, 0x1040, "Position reference", None},
    {0x0020, 0x1041, "Slice location", None},
    {0x0020, 0x3401, "Modifying device id", None},
    {0x0020, 0x3402, "Modified image id", None},
    {0x0020, 0x3403, "Modified image date", None},
    {0x0020, 0x3404, "Modifying device mfg.", None},
    {0x0020, 0x3405, "Modified image time", None},
    {0x0020, 0x3406, "Modified image desc.", None},
    {0x0020, 0x5000, "Original image id", None},
    {0x0028, 0x0000, "Image presentation group", None},
    {0x0028, 0x0002, "Samples per pixel", None},
    {0x0028, 0x0004, "Photometric Interpretation", None},
    {0x0028, 0x0005, "Image dimensions", None},
    {0x0028, 0x0010, "Rows", US},
    {0x0028, 0x0011, "Columns", US},
    {0x0028, 0x0030, "Pixel size", None},
    {0x0028, 0x0100, "Bits allocated", US},
    {0x0028, 0x0101, "Bits stored", US},
    {0x0028, 0x0102, "High Bit", US},
    {0x0100, 0x0050, "Manipulated image", None},
    {0x0100, 0x0010, "Bits allocated", None},
    {0x0100, 0x0102, "High bit", None},
    {0x0100, 0x0103, "Pixel representation", None},
    {0x0100, 0x1050, "Window center", None},
    {0x0100, 0x1051, "Window width", None},
    {0x0100, 0x1052, "Rescale intercept", None},
    {0x0100, 0x1053, "Rescale slope", None},
    {0x7FE0, 0x0010, "Pixel data", Pixel},
}};

} // namespace

// The span covers the whole static array, so it stays valid for the program's life.
std::span<const TTagEntry> TagDictionary() {
    return kTags;
}

// A linear scan of every row; when two rows share a group and element, the earlier one wins. The
// returned pointer points into the static table and never dangles; nullptr means no row matched.
const TTagEntry* FindTag(std::uint16_t group, std::uint16_t element) {
    for (const TTagEntry& entry : kTags)
        if (entry.Group == group && entry.Element == element) return &entry;
    return nullptr;
}

// Answered by number alone, independently of the table, so adding a row for one of these elements
// would not change this answer. Every other group and element gives false.
bool IsImplicitWord(std::uint16_t group, std::uint16_t element) {
    return group == 0x0028 && (element == 0x0103 || element == 0x0120 || element == 0x0121);
}

} // namespace tarvicon
