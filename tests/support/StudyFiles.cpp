/*
 * Builds DICOM image files in memory and on disk for tests, and renders a study tree as indented
 * text to compare against. ImageFile turns one TImage description into file bytes through
 * TDicomWriter, and skips the optional fields that are left empty. WriteSeries numbers and
 * positions copies of one description and writes each copy to its own file. Outline walks a
 * TDicomTree depth first from its roots.
 */
#include "support/StudyFiles.h"

#include "support/TestSupport.h"

#include <cstdint>
#include <functional>
#include <sstream>
#include <vector>

namespace tarvicon::test {

std::string ImageFile(const TImage& im) {
    TDicomWriter w;
    w.Preamble().Meta("1.2.840.10008.1.2.1");
    w.Explicit(0x0008, 0x0008, "CS", im.ImageType);
    if (!im.SeriesDate.empty()) w.Explicit(0x0008, 0x0021, "DA", im.SeriesDate);
    if (!im.Accession.empty()) w.Explicit(0x0008, 0x0050, "SH", im.Accession);
    w.Explicit(0x0008, 0x0060, "CS", im.Modality).Explicit(0x0008, 0x103E, "LO", im.Description);
    w.Explicit(0x0010, 0x0010, "PN", "Doe^" + im.Patient).Explicit(0x0010, 0x0020, "LO", im.Patient);
    if (!im.BirthDate.empty()) w.Explicit(0x0010, 0x0030, "DA", im.BirthDate);
    if (!im.Sex.empty()) w.Explicit(0x0010, 0x0040, "CS", im.Sex);
    if (!im.Thickness.empty()) w.Explicit(0x0018, 0x0050, "DS", im.Thickness);
    w.Explicit(0x0020, 0x000D, "UI", im.Study).Explicit(0x0020, 0x000E, "UI", im.Series);
    if (!im.Number.empty()) w.Explicit(0x0020, 0x0013, "IS", im.Number);
    // Only the third of the three values varies, with Position, so the slices of a series stack
    // along one axis.
    w.Explicit(0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(im.Position));
    w.US(0x0028, 0x0010, std::uint16_t(im.Size)).US(0x0028, 0x0011, std::uint16_t(im.Size));
    w.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 12).US(0x0028, 0x0102, 11);
    if (im.Modality == "CT") w.Explicit(0x0028, 0x1052, "DS", "-1024 ");
    // The sizes are widened before multiplying so that a large Size cannot overflow int. Every
    // sample equals 100 + Position, for example 103 for the fourth slice, so slices can be told
    // apart by their pixels.
    std::vector<std::uint16_t> samples(std::size_t(im.Size) * std::size_t(im.Size),
                                       std::uint16_t(100 + im.Position));
    w.Explicit(0x7FE0, 0x0010, "OW", SampleBytes(samples));
    return w.Bytes();
}

// image is taken by value, so changing Number and Position here leaves the caller's copy
// untouched.
void WriteSeries(const std::filesystem::path& folder, const std::string& prefix, int count, TImage image) {
    for (int i = 0; i < count; ++i) {
        // Instance numbers count from 1, while positions and file suffixes count from 0: prefix
        // "s" with count 3 gives files s0 to s2, numbered 1 to 3, at positions 0 to 2.
        image.Number = std::to_string(i + 1);
        image.Position = i;
        WriteFile(folder / std::string(prefix).append(std::to_string(i)), ImageFile(image));
    }
}

std::string Outline(const TDicomTree& tree) {
    std::ostringstream out;
    // The lambda is a std::function rather than a plain lambda so that it can call itself for the
    // children.
    const std::function<void(const TTreeNode&, int)> print = [&](const TTreeNode& node, int depth) {
        // Each depth indents by two spaces, and a node holding an object adds "{image count x cube
        // depth}".
        out << std::string(std::size_t(depth) * 2, ' ') << node.Caption();
        if (node.Object())
            out << " {" << node.Object()->ImageCount() << "x" << node.Object()->Cube().Depth() << "}";
        out << "\n";
        for (const auto& child : node.Children()) print(*child, depth + 1);
    };
    for (const auto& root : tree.Roots()) print(*root, 0);
    return out.str();
}

} // namespace tarvicon::test
