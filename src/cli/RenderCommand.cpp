// tarvicon-cli render: one picture of a cuboid or a loaded series as a view shows it, after the
// parameter options and the series commands given; the rotation or the slice loop as a movie; the
// export legend on both.

#include "catalogue/AnimationFiles.h"
#include "catalogue/AutoLevels.h"
#include "catalogue/DicomObjects.h"
#include "catalogue/Exports.h"
#include "catalogue/ViewPictures.h"
#include "cli/Commands.h"
#include "cli/LegendFonts.h"
#include "cli/Movies.h"
#include "cli/ParameterOptions.h"
#include "cli/StudyLoading.h"
#include "cli/TerminalProgress.h"
#include "config/ColorMappings.h"
#include "config/ParameterPaths.h"
#include "util/Errors.h"
#include "util/Host.h"
#include "util/NumberTexts.h"
#include "util/Strings.h"
#include "volume/PictureFiles.h"
#include "volume/Slices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>

namespace tarvicon::cli {

namespace {

// Built at static initialisation from ParameterOptionsUsage, so usage errors list the same params
// options that TakeParameterOption accepts.
const std::string kUsage =
    std::string("render (--cuboid FILE | [-wPREFIX] [-kKEY] PATH... [--add PATH...] [--series N]) ") +
    ParameterOptionsUsage() +
    " [--view detail|coronar|sagital|transaxial] [--position X,Y,Z | --world X,Y,Z] "
    "[--op OP]... [-o OUT.jpg|OUT.bmp] [--legend] [--movie rotate|slices OUT.gif|OUT.mp4|OUT.webm] [--fps N]"
    " [--autolevels COUNT] [--raw OUT] [--save-cuboid OUT] [--repeat N] [--yes]";

// The parsed command line: RenderCommand fills it and Render reads it. An empty string means that
// output is not wanted.
struct TRenderOptions {
    std::string cuboid;
    std::string view = std::string(kDetailView);
    std::optional<TCubePoint> position, world;
    std::vector<std::string> operations;
    std::string picture, raw, saveCuboid;
    // 0 means no timing runs; RenderCommand accepts only 1 to 100000.
    int repeat = 0;
    bool yes = false;
    bool legend = false;
    std::optional<TMovieKind> movieKind;
    std::string movie;
    std::optional<int> framesPerSecond;
    TStudySources sources;
    int series = 0;
    std::optional<int> autolevels;
    // The parameter options after the configuration: they act once the series is shown, as a
    // user's changes do after the automatic set-up.
    std::vector<std::string> parameterOptions;
    bool configured = false;
};

// Three 32-bit integers separated by commas. "10,20,30" gives {10,20,30}, while a value out of
// range or a fourth part gives nullopt.
std::optional<TCubePoint> ParsePoint(const std::string& text) {
    std::string rest = text;
    std::array<long long, 3> v{};
    for (long long& c : v) {
        const auto number = ParseInteger(SplitFirst(rest, ','));
        if (!number || *number < INT32_MIN || *number > INT32_MAX) return std::nullopt;
        c = *number;
    }
    if (!rest.empty()) return std::nullopt;
    return TCubePoint{std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2])};
}

// The cube operations as the study tree's series commands on the shown series.
void ApplyOperation(TParameterSession& session, const std::string& operation) {
    static constexpr struct {
        const char* Operation;
        std::string_view Command;
    } kCommands[] = {{"mirror-x", kDetailSeriesXposeLeftRight}, {"mirror-y", kDetailSeriesXposeTopBottom},
                     {"mirror-z", kDetailSeriesXposeNearFar},   {"upscale-x", kDetailSeriesUpscaleX},
                     {"upscale-y", kDetailSeriesUpscaleY},      {"upscale-z", kDetailSeriesUpscaleZ},
                     {"upscale-u", kDetailSeriesUpscaleU},      {"revert", kDetailSeriesRevert}};
    // The eight named operations fire their command node. Filter is instead set to 1, and rotate
    // is parsed below.
    for (const auto& command : kCommands)
        if (operation == command.Operation) {
            session.Existing(command.Command).NotifyListeners();
            return;
        }
    if (operation == "filter") {
        session.Existing(kDetailSeriesFilter).SetAsInteger(1);
    } else if (operation.rfind("rotate:", 0) == 0) {
        // "rotate:z:45" leaves "z:45" after the seven-character prefix, then AXES "z" and 45
        // degrees. Empty axes or unreadable degrees raise an error.
        std::string rest = operation.substr(7);
        const std::string axes = SplitFirst(rest, ':');
        const auto degrees = ParseReal(rest);
        if (axes.empty() || !degrees) RaiseError("Invalid operation " + operation);
        // The last argument passes on whether the twin node is non-zero.
        session.SeriesCommands().RotateSelected(axes, *degrees,
                                                session.Existing(kDetailTwin).GetAsInteger() != 0);
    } else {
        RaiseError("Invalid operation " + operation);
    }
}

// Writes 16 bits per value, low byte first: 0x1234 is written as 0x34, 0x12. The state is checked
// only after the single write, so a file that failed to open is reported here too.
void WriteRaw(const TSliceCache& cache, const std::string& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::string bytes;
    bytes.reserve(cache.Count() * 2);
    for (std::size_t i = 0; i < cache.Count(); ++i) {
        bytes += char(cache.Values()[i] & 0xFF);
        bytes += char(cache.Values()[i] >> 8);
    }
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file) RaiseError("Cannot write file \"" + path + "\"");
}

// The detail view reads its settings from the parameter tree; a navigation view takes them from
// its name alone.
TViewSettings ViewSettingsOf(TParameterSession& session, const std::string& view) {
    TViewSettings settings =
        view == kDetailView ? DetailViewSettings(session.Root()) : NavigationViewSettings(view);
    settings.SmallestExtent = 0;
    return settings;
}

// The order matters: load, select, automatic set-up, parameter options, operations, cuboid save,
// position, first picture, then timing, movie, picture file and raw file.
int Render(TParameterSession& session, const TRenderOptions& options, const TLegendFonts* fonts) {
    // A cuboid file is shown as an object of its own; DICOM inputs load as the viewer loads them.
    TDicomTree tree;
    session.BindTree(tree).OperationPause = 0;
    TDicomObject* shown = nullptr;
    if (!options.cuboid.empty()) {
        shown = &tree.AddCuboidFile(options.cuboid);
    } else {
        if (const std::string missing = MissingSource(options.sources); !missing.empty()) RaiseError(missing);
        const std::string stopped = LoadStudy(tree, options.sources);
        if (!stopped.empty()) RaiseError(stopped);
        if (const std::string nothing = NothingFound(tree, options.sources); !nothing.empty())
            RaiseError(nothing);
        shown = tree.ObjectAt(options.series);
        if (!shown)
            RaiseError("There is no series " + std::to_string(options.series) + ": " + StudyContents(tree));
    }
    // The object is selected and made the detail object before AutoSetup and the deferred options,
    // so they act on it. AutoSetup runs only when --config was given.
    tree.SelectObject(shown);
    session.SetDetailObject(shown);
    if (options.configured) session.AutoSetup(shown, true);
    // The stored list keeps each option and its value as separate entries, in command-line order,
    // as RenderCommand pushed them.
    for (std::size_t i = 0; i < options.parameterOptions.size(); ++i)
        TakeParameterOption(session, options.parameterOptions, i);
    // The operations run after the parameter options, in the order given.
    for (const std::string& operation : options.operations) ApplyOperation(session, operation);
    TPixelCube& cube = shown->Cube();
    // The saved cube holds the operations' result, and it is written before the position is set
    // and before the empty-cube check.
    if (!options.saveCuboid.empty()) cube.SaveToFile(options.saveCuboid);

    // When both are given, the world position is applied first and the voxel position after it.
    if (options.world) shown->SetWorldPosition(*options.world);
    if (options.position) shown->SetPosition(*options.position);
    // Only a DICOM load adds the study contents to the message; a cuboid file has no tree worth
    // listing.
    if (cube.ByteSize() == 0)
        RaiseError(options.cuboid.empty() ? "The series holds no picture: " + StudyContents(tree)
                                          : "The series holds no picture");
    // Runs after the operations, so the levels are taken from the changed cube.
    if (options.autolevels) Autolevels(*shown, session.Existing(kDetailLevel), *options.autolevels);
    // The main window hands the projection switches to the shown object.
    shown->SetMipDetail(session.Existing(kDetailMipDetail).GetAsInteger() != 0);
    shown->SetMipNavi(session.Existing(kDetailMipNavi).GetAsInteger() != 0);

    const TViewSettings settings = ViewSettingsOf(session, options.view);
    TColorMapping& mapping = session.DetailMapping();
    TBitmap32 picture;
    TSliceCache cache;
    // The first build fills both picture and cache. The cache's 16-bit values are what --raw
    // writes.
    BuildViewPicture(shown, &mapping, settings, picture, cache);
    // Each timed run clears the cache so the whole picture is rebuilt. The median is the sorted
    // element at size/2: with 4 runs that is index 2, the upper of the middle two.
    if (options.repeat > 0) {
        std::vector<double> times;
        for (int i = 0; i < options.repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            cache.Clear();
            BuildViewPicture(shown, &mapping, settings, picture, cache);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("median_ms=%s\n", FormatFixed(times[times.size() / 2], 3).c_str());
    }
    // The legend text is made only when fonts exist, that is with --legend.
    const std::string legend = fonts ? ExportLegend(shown) : std::string();
    // The movie before the files of the single picture: a movie that fails writes nothing.
    if (options.movieKind) {
        // Rotation frames come from the angle node; slice frames step along the path of the
        // current settings.
        const TMovieFrames frames = *options.movieKind == TMovieKind::Rotate
                                        ? RotationFrames(session.Existing(kDetailAngle))
                                        : SliceFrames(*shown, settings.Path);
        // A separate cache keeps the frames from overwriting the single picture's cache, which
        // --raw still needs.
        TSliceCache frameCache;
        const auto render = [&](TBitmap32& frame) {
            // The settings are read anew for each frame, so any change a frame makes to the
            // parameter tree shows in it.
            BuildViewPicture(shown, &mapping, ViewSettingsOf(session, options.view), frame, frameCache);
            if (fonts) fonts->Draw(frame, legend);
        };
        // A failed movie returns 1 here, before the picture or raw file is written. The frame rate
        // defaults by kind when --fps is absent.
        if (!WriteMovie(options.movie, frames, render, GifPaletteOf(mapping),
                        options.framesPerSecond.value_or(DefaultFramesPerSecond(*options.movieKind))))
            return 1;
    }
    if (!options.picture.empty()) {
        // The legend is drawn only onto the saved picture; the raw file reads the cache and stays
        // without it.
        if (fonts) fonts->Draw(picture, legend);
        SavePicture(picture, options.picture);
    }
    if (!options.raw.empty()) {
        // Checked only after the picture and movie are written, so those files exist even when
        // this fails.
        if (cube.PixelSize() != 2) RaiseError("Raw values exist only for 16-bit cuboids");
        WriteRaw(cache, options.raw);
    }
    return 0;
}

} // namespace

// Parses every argument into options first, checks the combination, then installs the host and
// fonts and hands over to Render.
int RenderCommand(const std::vector<std::string>& args) {
    try {
        TParameterSession session;
        TRenderOptions options;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // The configuration is read at once; the other parameter options wait for the series.
            if (args[i] == "--config") {
                const auto taken = TakeParameterOption(session, args, i);
                if (taken != TTake::Taken) return Usage(kUsage);
                options.configured = true;
                continue;
            }
            // --snapshot takes no value, so it is stored alone.
            if (args[i] == "--snapshot") {
                options.parameterOptions.push_back(args[i]);
                continue;
            }
            // These four take a value; both entries are stored so Render can replay them in order.
            if (args[i] == "--apply" || args[i] == "--set" || args[i] == "--fire" || args[i] == "--get") {
                if (i + 1 >= args.size()) return Usage(kUsage);
                options.parameterOptions.push_back(args[i]);
                options.parameterOptions.push_back(args[++i]);
                continue;
            }
            const std::string& option = args[i];
            if (option == "--yes") {
                options.yes = true;
                continue;
            }
            if (option == "--legend") {
                options.legend = true;
                continue;
            }
            // -o is kept out explicitly: it does not start with "--" and would otherwise be
            // offered as a study argument.
            if ((option == "--add" || (option.rfind("--", 0) != 0 && option != "-o")) &&
                TakeStudyArgument(option, options.sources))
                continue;
            if (i + 1 >= args.size()) return Usage(kUsage);
            const std::string& value = args[++i];
            if (option == "--cuboid") {
                options.cuboid = value;
            } else if (option == "--view") {
                if (std::find(kViewNames.begin(), kViewNames.end(), value) == kViewNames.end())
                    return Usage(kUsage);
                options.view = value;
            } else if (option == "--position" || option == "--world") {
                const auto point = ParsePoint(value);
                if (!point) return Usage(kUsage);
                (option == "--position" ? options.position : options.world) = point;
            } else if (option == "--op") {
                options.operations.push_back(value);
            } else if (option == "-o") {
                options.picture = value;
            } else if (option == "--movie") {
                options.movieKind = MovieKindOf(value);
                // --movie takes two values, the kind and a file name whose form IsMovieFileName
                // must accept; otherwise it is bad usage.
                if (!options.movieKind || i + 1 >= args.size() || !IsMovieFileName(args[i + 1]))
                    return Usage(kUsage);
                options.movie = args[++i];
            } else if (option == "--fps") {
                const auto n = ParseInteger(value);
                if (!n || *n < 1 || *n > 240) return Usage(kUsage);
                options.framesPerSecond = int(*n);
            } else if (option == "--raw") {
                options.raw = value;
            } else if (option == "--save-cuboid") {
                options.saveCuboid = value;
            } else if (option == "--autolevels") {
                const auto n = ParseInteger(value);
                if (!n || *n < -100000 || *n > 100000) return Usage(kUsage);
                options.autolevels = int(*n);
            } else if (option == "--series") {
                const auto n = ParseInteger(value);
                if (!n || *n < 0 || *n > 1000000) return Usage(kUsage);
                options.series = int(*n);
            } else if (option == "--repeat") {
                const auto n = ParseInteger(value);
                if (!n || *n < 1 || *n > 100000) return Usage(kUsage);
                options.repeat = int(*n);
            } else {
                return Usage(kUsage);
            }
        }
        // Needs exactly one input: either a cuboid file or study paths, never both and never
        // neither.
        if (options.cuboid.empty() == options.sources.First.Paths.empty()) return Usage(kUsage);
        // Checked before any loading. A legend that cannot be drawn is bad usage with status 2,
        // not a failure.
        if (options.legend && !LegendUnavailable().empty()) {
            std::fprintf(stderr, "%s\n", LegendUnavailable().c_str());
            return 2;
        }
        // --yes reaches the host, which answers the memory question of large upscales.
        THeadlessHost host(options.yes);
        const TScopedHost scopedHost(host);
        const TTerminalProgress progress;
        std::optional<TLegendFonts> fonts;
        // Fonts are built only for --legend; without it Render gets null and draws no legend.
        if (options.legend) fonts.emplace();
        return Render(session, options, fonts ? &*fonts : nullptr);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

} // namespace tarvicon::cli
