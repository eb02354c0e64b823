// tarvicon-cli measure: the true value at one voxel of a loaded series, with its units and, for a
// PET, its SUVs or the reason there are none.

#include "catalogue/Measurements.h"
#include "catalogue/ParameterSessions.h"
#include "cli/Commands.h"
#include "cli/StudyLoading.h"
#include "cli/TerminalProgress.h"
#include "util/Errors.h"
#include "util/Host.h"
#include "util/Strings.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

namespace tarvicon::cli {

namespace {

// Passed to Usage, which puts "usage: tarvicon-cli " in front of it; it should keep matching the
// options parsed below.
constexpr const char* kUsage =
    "measure [-wPREFIX] [-kKEY] PATH... [--add PATH...] [--series N] (--patient X,Y,Z | --position X,Y,Z)";

// Three comma-separated numbers; whole ones when whole is set.
std::optional<std::array<double, 3>> ParseTriple(const std::string& text, bool whole) {
    // Each coordinate takes the next comma-separated part from rest. A fourth part is left over in
    // rest, so "1,2,3,4" fails at the final check.
    std::string rest = text;
    std::array<double, 3> v{};
    for (double& c : v) {
        const std::string part = SplitFirst(rest, ',');
        if (whole) {
            const auto number = ParseInteger(part);
            // Whole values are limited to the 32-bit range so that the later cast to std::int32_t
            // in MeasureCommand keeps them unchanged.
            if (!number || *number < INT32_MIN || *number > INT32_MAX) return std::nullopt;
            c = double(*number);
        } else {
            const auto number = ParseReal(part);
            if (!number) return std::nullopt;
            c = *number;
        }
    }
    if (!rest.empty()) return std::nullopt;
    return v;
}

// Six significant digits: 0.5 prints "0.5" and 1234567 prints "1.23457e+06". Every printed real of
// measure goes through here.
std::string Number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

} // namespace

int MeasureCommand(const std::vector<std::string>& args) {
    try {
        TStudySources sources;
        int series = 0;
        std::optional<std::array<double, 3>> patient;
        std::optional<std::array<double, 3>> position;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& option = args[i];
            // Words that do not start with "--", including -wPREFIX and -kKEY, and the --add
            // marker are offered to the study sources first. Anything declined falls through to
            // the options below, which take a value.
            if ((option == "--add" || option.rfind("--", 0) != 0) && TakeStudyArgument(option, sources))
                continue;
            // Every remaining option needs a value, so one left at the end of the line is bad
            // usage.
            if (i + 1 >= args.size()) return Usage(kUsage);
            const std::string& value = args[++i];
            if (option == "--series") {
                const auto n = ParseInteger(value);
                if (!n || *n < 0 || *n > 1000000) return Usage(kUsage);
                series = int(*n);
            } else if (option == "--patient") {
                if (!(patient = ParseTriple(value, false))) return Usage(kUsage);
            } else if (option == "--position") {
                if (!(position = ParseTriple(value, true))) return Usage(kUsage);
            } else {
                return Usage(kUsage);
            }
        }
        // Needs at least one path, and exactly one point form: with both or neither given, the two
        // has_value results are equal.
        if (sources.First.Paths.empty() || patient.has_value() == position.has_value()) return Usage(kUsage);

        THeadlessHost host;
        const TScopedHost scopedHost(host);
        const TTerminalProgress progress;
        TParameterSession session;
        TDicomTree tree;
        session.BindTree(tree).OperationPause = 0;
        // Checked in this order: a source that does not exist before any loading, then a stopped
        // load, then a load that found nothing. Each non-empty message becomes the exception
        // caught below, which ends in exit status 1.
        if (const std::string missing = MissingSource(sources); !missing.empty()) RaiseError(missing);
        if (const std::string stopped = LoadStudy(tree, sources); !stopped.empty()) RaiseError(stopped);
        if (const std::string nothing = NothingFound(tree, sources); !nothing.empty()) RaiseError(nothing);
        // series counts objects in tree order from 0; an index past the end gives null, and the
        // error then lists what the study holds.
        const TDicomObject* object = tree.ObjectAt(series);
        if (!object) RaiseError("There is no series " + std::to_string(series) + ": " + StudyContents(tree));

        TCubePoint voxel;
        // The point in millimetres is mapped to its nearest voxel; no result means it lies outside
        // the series.
        if (patient) {
            const auto found = VoxelAtPatient(*object, *patient);
            if (!found)
                RaiseError("The point " + Number((*patient)[0]) + "," + Number((*patient)[1]) + "," +
                           Number((*patient)[2]) + " mm lies outside the series");
            voxel = *found;
        } else {
            // The casts keep the values unchanged, because ParseTriple with whole set accepted
            // only 32-bit integers.
            voxel = {std::int32_t((*position)[0]), std::int32_t((*position)[1]),
                     std::int32_t((*position)[2])};
        }
        const TPixelCube& cube = object->Cube();
        // Only 2-byte samples carry a true value, so an 8-bit or colour cube stops here before any
        // voxel is read.
        if (cube.PixelSize() != 2) RaiseError("True values exist only for 16-bit grey series");
        // No reading means the index is outside the cube. For example, --position 600,0,0 on a
        // 512x512x100 cube fails with those dimensions in the message.
        const auto reading = ReadVoxel(*object, voxel);
        if (!reading)
            RaiseError("The voxel " + std::to_string(voxel.X) + "," + std::to_string(voxel.Y) + "," +
                       std::to_string(voxel.Z) + " lies outside the series (" + std::to_string(cube.Width()) +
                       "x" + std::to_string(cube.Height()) + "x" + std::to_string(cube.Depth()) + ")");

        std::printf("voxel=%d,%d,%d\n", voxel.X, voxel.Y, voxel.Z);
        std::printf("stored=%u\n", unsigned(reading->Voxel));
        std::printf("value=%s\n", Number(reading->Value).c_str());
        std::printf("units=%s\n", reading->Units.c_str());
        // For a PET, suv_bw is always printed, as a number or as the reason; sul and suv_bsa are
        // printed only when they could be computed.
        if (reading->Pet) {
            if (reading->SuvBodyWeight)
                std::printf("suv_bw=%s\n", Number(*reading->SuvBodyWeight).c_str());
            else
                std::printf("suv_bw=unavailable: %s\n", reading->SuvReason.c_str());
            if (reading->LeanBodyMass) std::printf("sul=%s\n", Number(*reading->LeanBodyMass).c_str());
            if (reading->BodySurfaceArea)
                std::printf("suv_bsa=%s\n", Number(*reading->BodySurfaceArea).c_str());
        }
        return 0;
    } catch (const std::exception& error) {
        // Flushing stdout first keeps the lines already printed ahead of the message when both
        // streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

} // namespace tarvicon::cli
