/*
 * Gives names to the nodes of the parameter tree, so code can reach a node by path without
 * spelling out its text. Relative paths serve a view inside its own branch. Absolute paths from
 * the root carry their node class through TParamPath, so NodeAt returns that class and raises on
 * any other. TAnyParamPath drops the class from the type but keeps its check, which lets
 * kAllParamPaths list typed paths of every class in one array. Each absolute path must match the
 * names and classes that the Build methods in Schema.cpp create.
 */
#pragma once
// The names of the parameter tree that code reaches by path: the views and their branches, the
// paths a view uses inside its branch, and the absolute paths from the root. The texts are what
// configuration documents and saved parameters store: they never change.

#include "config/ColorMappings.h"
#include "config/ConfigNodes.h"
#include "config/Schema.h"

#include <array>
#include <string_view>

namespace tarvicon {

// A path from the root with the class of the node it names. It reads as its text wherever a
// path is wanted.
template <class TNode>
struct TParamPath {
    // The path text, counted from the root. The template argument adds only a class and no
    // storage, so a typed path carries nothing beyond this view.
    std::string_view Text;

    // Because this conversion is implicit, a typed path can be passed to any function that takes a
    // string_view, including the untyped NodeAt.
    constexpr operator std::string_view() const { return Text; }
    // Compares only the text; the class plays no part. Two paths of different classes with the
    // same text therefore compare equal to that text.
    friend constexpr bool operator==(TParamPath path, std::string_view text) { return path.Text == text; }
    // Whether node is of the class the path names.
    static bool Names(const TConfigNode& node) { return dynamic_cast<const TNode*>(&node) != nullptr; }
};

// The node at path below start; raises when it is missing or of another class.
template <class TNode>
TNode& NodeAt(const TConfigNode& start, TParamPath<TNode> path) {
    // Forwards to the string overload with TNode already fixed, so the caller gets the class the
    // path declares without naming it. For example, NodeAt(root, kDetailZoom) yields a
    // TDoubleNode&.
    return NodeAt<TNode>(start, path.Text);
}

// A path whose class is known only to its check, for lists of paths of different classes.
struct TAnyParamPath {
    // Not explicit, so each typed constant in kAllParamPaths converts in place. It keeps the text
    // and a pointer to the Names check of that constant's class.
    template <class TNode>
    constexpr TAnyParamPath(TParamPath<TNode> path) : Text(path.Text), Names(&TParamPath<TNode>::Names) {}

    // Text of the path whose class has been dropped from the type.
    std::string_view Text;
    // Points at TParamPath<TNode>::Names for the path's original class. Calling it on the node
    // found at Text tells whether that node has the expected class.
    bool (*Names)(const TConfigNode& node);
};

// --- The views ---
// Only the detail view has a branch, under its own name; the navigation views stay unbound.

inline constexpr std::string_view kDetailView = "detail";
// The navigation views have names, but no branch is built for them in the tree.
inline constexpr std::string_view kCoronarView = "coronar";
inline constexpr std::string_view kSagitalView = "sagital";
inline constexpr std::string_view kTransaxialView = "transaxial";
// Lists the detail view first, then the three navigation views. Class template argument deduction
// sizes the array from its four elements.
inline constexpr std::array kViewNames{kDetailView, kCoronarView, kSagitalView, kTransaxialView};

// --- Paths inside a view's branch ---

inline constexpr std::string_view kViewSlicesPrev = "slices/prev";
// These paths are relative to a view's branch. Each one equals the absolute path with the view
// name and slash removed: slices/next here is detail/slices/next under the detail view.
inline constexpr std::string_view kViewSlicesNext = "slices/next";
inline constexpr std::string_view kViewSlicesAutolevels = "slices/autolevels";
inline constexpr std::string_view kViewSlicesPermanentGrid = "slices/permanent-grid";
inline constexpr std::string_view kViewSlicesLeft = "slices/left";
inline constexpr std::string_view kViewSlicesRight = "slices/right";
inline constexpr std::string_view kViewSlicesUp = "slices/up";
inline constexpr std::string_view kViewSlicesDown = "slices/down";
inline constexpr std::string_view kViewSlicesScrollLeft = "slices/scroll-left";
inline constexpr std::string_view kViewSlicesScrollRight = "slices/scroll-right";
inline constexpr std::string_view kViewSlicesScrollUp = "slices/scroll-up";
inline constexpr std::string_view kViewSlicesScrollDown = "slices/scroll-down";
inline constexpr std::string_view kViewSlicesShiftLeft = "slices/shift-left";
inline constexpr std::string_view kViewSlicesShiftRight = "slices/shift-right";
inline constexpr std::string_view kViewSlicesShiftUp = "slices/shift-up";
inline constexpr std::string_view kViewSlicesShiftDown = "slices/shift-down";
// One-word paths address the view's direct children. The slices group above and the colormapping
// group below address nested children.
inline constexpr std::string_view kViewFit = "fit";
inline constexpr std::string_view kViewZoom = "zoom";
inline constexpr std::string_view kViewPath = "path";
inline constexpr std::string_view kViewAlpha = "alpha";
inline constexpr std::string_view kViewAlign = "align";
inline constexpr std::string_view kViewExtra = "extra";
inline constexpr std::string_view kViewSwing = "swing";
inline constexpr std::string_view kViewSweep = "sweep";
inline constexpr std::string_view kViewRotate = "rotate";
// Built with a starting value of 3.0; it has no absolute constant below.
inline constexpr std::string_view kViewGrid = "grid";
inline constexpr std::string_view kViewGamma = "gamma";
inline constexpr std::string_view kViewThickness = "thickness";
inline constexpr std::string_view kViewAngle = "angle";
inline constexpr std::string_view kViewLight3d = "light3d";
// slice is a word node in the schema, and zoom and angle are double nodes. A view that reads them
// must use those classes.
inline constexpr std::string_view kViewSlice = "slice";
inline constexpr std::string_view kViewAnimate = "animate";
inline constexpr std::string_view kViewEnhance = "enhance";
inline constexpr std::string_view kViewMapping = "colormapping";
// The level paths sit two levels below the view. Under detail they give kDetailLevel and its
// values.
inline constexpr std::string_view kViewLevel = "colormapping/level";
inline constexpr std::string_view kViewLevelLow = "colormapping/level/low";
inline constexpr std::string_view kViewLevelHigh = "colormapping/level/high";
// phase sits between high and center here because kViewListened binds the nodes in this order.
inline constexpr std::string_view kViewLevelPhase = "colormapping/level/phase";
inline constexpr std::string_view kViewLevelCenter = "colormapping/level/center";
inline constexpr std::string_view kViewLevelWidth = "colormapping/level/width";

// The nodes a bound view listens to, in the order it binds them.
inline constexpr std::array kViewListened{
    kViewSlicesPrev,
    kViewSlicesNext,
    kViewSlicesAutolevels,
    kViewSlicesPermanentGrid,
    kViewSlicesLeft,
    kViewSlicesRight,
    kViewSlicesUp,
    kViewSlicesDown,
    kViewSlicesScrollLeft,
    kViewSlicesScrollRight,
    kViewSlicesScrollUp,
    kViewSlicesScrollDown,
    kViewSlicesShiftLeft,
    kViewSlicesShiftRight,
    kViewSlicesShiftUp,
    kViewSlicesShiftDown,
    kViewFit,
    kViewZoom,
    kViewPath,
    kViewAlpha,
    kViewAlign,
    kViewExtra,
    kViewSwing,
    kViewSweep,
    kViewRotate,
    kViewGrid,
    kViewGamma,
    kViewThickness,
    kViewAngle,
    kViewLight3d,
    kViewSlice,
    kViewAnimate,
    kViewEnhance,
    kViewLevelLow,
    kViewLevelHigh,
    kViewLevelPhase,
    kViewLevelCenter,
    kViewLevelWidth,
};

// --- Absolute paths ---

inline constexpr TParamPath<TViewNode> kDetail{kDetailView};

// The detail branch's own values and commands.
inline constexpr TParamPath<TIntegerNode> kDetailAnimate{"detail/animate"};
// The class of each absolute path must match the class that TViewNode::Build creates under that
// name. slice is a word node, so asking NodeAt for any other class there raises.
inline constexpr TParamPath<TWordNode> kDetailSlice{"detail/slice"};
inline constexpr TParamPath<TDoubleNode> kDetailZoom{"detail/zoom"};
inline constexpr TParamPath<TStringNode> kDetailPath{"detail/path"};
// exchange and the flags that follow are among the boolean children created together in
// TViewNode::Build.
inline constexpr TParamPath<TBooleanNode> kDetailExchange{"detail/exchange"};
inline constexpr TParamPath<TBooleanNode> kDetailMipNavi{"detail/mip-navi"};
inline constexpr TParamPath<TBooleanNode> kDetailSwing{"detail/swing"};
inline constexpr TParamPath<TBooleanNode> kDetailSweep{"detail/sweep"};
inline constexpr TParamPath<TBooleanNode> kDetailRotate{"detail/rotate"};
inline constexpr TParamPath<TBooleanNode> kDetailMipDetail{"detail/mip-detail"};
// chroma-fusion is a separate integer node, created after the boolean flags.
inline constexpr TParamPath<TIntegerNode> kDetailChromaFusion{"detail/chroma-fusion"};
// twin starts true, unlike the other boolean flags.
inline constexpr TParamPath<TBooleanNode> kDetailTwin{"detail/twin"};
// Event-class paths are the branch's commands. They are created in groups, in the same order as
// listed here.
inline constexpr TParamPath<TEventNode> kDetailAutosetup{"detail/autosetup"};
inline constexpr TParamPath<TEventNode> kDetailPaste{"detail/paste"};
inline constexpr TParamPath<TEventNode> kDetailReload{"detail/reload"};
inline constexpr TParamPath<TEventNode> kDetailSaveBitmap{"detail/savebitmap"};
inline constexpr TParamPath<TEventNode> kDetailSaveBitmapAuto{"detail/savebitmapauto"};
// crop-frame is a boolean placed between two groups of events, following the build order.
inline constexpr TParamPath<TBooleanNode> kDetailCropFrame{"detail/crop-frame"};
inline constexpr TParamPath<TEventNode> kDetailSaveBitmapOpen{"detail/savebitmapopen"};
inline constexpr TParamPath<TEventNode> kDetailSaveCuboid{"detail/savecuboid"};
inline constexpr TParamPath<TEventNode> kDetailCopy{"detail/copy"};
inline constexpr TParamPath<TBooleanNode> kDetailEnhance{"detail/enhance"};
inline constexpr TParamPath<TEventNode> kDetailZero{"detail/zero"};
// overlay is marked not saved.
inline constexpr TParamPath<TIntegerNode> kDetailOverlay{"detail/overlay"};
// screensplit is marked not saved. It defaults to a third of the host's screen width and is
// bounded by 0 and that width.
inline constexpr TParamPath<TIntegerNode> kDetailScreensplit{"detail/screensplit"};
inline constexpr TParamPath<TDoubleNode> kDetailAlpha{"detail/alpha"};
inline constexpr TParamPath<TDoubleNode> kDetailGamma{"detail/gamma"};
inline constexpr TParamPath<TDoubleNode> kDetailAlign{"detail/align"};
inline constexpr TParamPath<TIntegerNode> kDetailThickness{"detail/thickness"};
// angle is marked cyclic, and kDegree is its units text.
inline constexpr TParamPath<TDoubleNode> kDetailAngle{"detail/angle"};
inline constexpr TParamPath<TIntegerNode> kDetailLight3d{"detail/light3d"};
inline constexpr TParamPath<TDoubleNode> kDetailFit{"detail/fit"};

// The series commands, carried out by the study tree and the main window.
inline constexpr TParamPath<TEventNode> kDetailSeriesOpen{"detail/series/open"};
// Each series command is an event child of the series node, which is itself an event node. That
// nesting is what gives these texts their middle part.
inline constexpr TParamPath<TEventNode> kDetailSeriesAdd{"detail/series/add"};
inline constexpr TParamPath<TEventNode> kDetailSeriesAddFile{"detail/series/addfile"};
inline constexpr TParamPath<TEventNode> kDetailSeriesQuit{"detail/series/quit"};
inline constexpr TParamPath<TEventNode> kDetailSeriesMinimize{"detail/series/minimize"};
inline constexpr TParamPath<TEventNode> kDetailSeriesPrev{"detail/series/prev"};
inline constexpr TParamPath<TEventNode> kDetailSeriesNext{"detail/series/next"};
inline constexpr TParamPath<TEventNode> kDetailSeriesXposeNearFar{"detail/series/xpose-near-far"};
inline constexpr TParamPath<TEventNode> kDetailSeriesXposeTopBottom{"detail/series/xpose-top-bottom"};
inline constexpr TParamPath<TEventNode> kDetailSeriesXposeLeftRight{"detail/series/xpose-left-right"};
inline constexpr TParamPath<TEventNode> kDetailSeriesUpscaleX{"detail/series/upscale-x"};
inline constexpr TParamPath<TEventNode> kDetailSeriesUpscaleY{"detail/series/upscale-y"};
inline constexpr TParamPath<TEventNode> kDetailSeriesUpscaleZ{"detail/series/upscale-z"};
inline constexpr TParamPath<TEventNode> kDetailSeriesUpscaleU{"detail/series/upscale-u"};
inline constexpr TParamPath<TEventNode> kDetailSeriesResampleAligned{"detail/series/resample-aligned"};
inline constexpr TParamPath<TEventNode> kDetailSeriesRevert{"detail/series/revert"};
// filter is an integer child of the series node, created with force-notify set.
inline constexpr TParamPath<TIntegerNode> kDetailSeriesFilter{"detail/series/filter"};
// The world position (µm) a parameter snapshot carries.
inline constexpr TParamPath<TDoubleNode> kDetailSeriesPositionX{"detail/series/position/x"};
// x, y and z sit under position, which is a plain TConfigNode grouping them.
inline constexpr TParamPath<TDoubleNode> kDetailSeriesPositionY{"detail/series/position/y"};
inline constexpr TParamPath<TDoubleNode> kDetailSeriesPositionZ{"detail/series/position/z"};

// The slice and position commands of the detail view.
inline constexpr TParamPath<TEventNode> kDetailSlicesPrev{"detail/slices/prev"};
inline constexpr TParamPath<TEventNode> kDetailSlicesNext{"detail/slices/next"};
// autolevels is an integer with force-notify set, created between the prev and next events and
// permanent-grid.
inline constexpr TParamPath<TIntegerNode> kDetailSlicesAutolevels{"detail/slices/autolevels"};
// permanent-grid starts true.
inline constexpr TParamPath<TBooleanNode> kDetailSlicesPermanentGrid{"detail/slices/permanent-grid"};
inline constexpr TParamPath<TEventNode> kDetailSlicesLeft{"detail/slices/left"};
inline constexpr TParamPath<TEventNode> kDetailSlicesRight{"detail/slices/right"};
inline constexpr TParamPath<TEventNode> kDetailSlicesUp{"detail/slices/up"};
inline constexpr TParamPath<TEventNode> kDetailSlicesDown{"detail/slices/down"};
inline constexpr TParamPath<TEventNode> kDetailSlicesScrollLeft{"detail/slices/scroll-left"};
inline constexpr TParamPath<TEventNode> kDetailSlicesScrollRight{"detail/slices/scroll-right"};
inline constexpr TParamPath<TEventNode> kDetailSlicesScrollUp{"detail/slices/scroll-up"};
inline constexpr TParamPath<TEventNode> kDetailSlicesScrollDown{"detail/slices/scroll-down"};
inline constexpr TParamPath<TEventNode> kDetailSlicesShiftLeft{"detail/slices/shift-left"};
inline constexpr TParamPath<TEventNode> kDetailSlicesShiftRight{"detail/slices/shift-right"};
inline constexpr TParamPath<TEventNode> kDetailSlicesShiftUp{"detail/slices/shift-up"};
inline constexpr TParamPath<TEventNode> kDetailSlicesShiftDown{"detail/slices/shift-down"};
// These three are the last events that TViewNode::Build adds to slices.
inline constexpr TParamPath<TEventNode> kDetailSlicesDetailCoronar{"detail/slices/detail-coronar"};
inline constexpr TParamPath<TEventNode> kDetailSlicesDetailSagital{"detail/slices/detail-sagital"};
inline constexpr TParamPath<TEventNode> kDetailSlicesDetailTransaxial{"detail/slices/detail-transaxial"};

// The detail view's colour mapping.
inline constexpr TParamPath<TColorMapping> kDetailMapping{"detail/colormapping"};
// The level node is created by the colour mapping's Build, before coloring.
inline constexpr TParamPath<TLevelNode> kDetailLevel{"detail/colormapping/level"};
// scaling is the first child that TLevelNode::Build creates.
inline constexpr TParamPath<TScalingNode> kDetailScaling{"detail/colormapping/level/scaling"};
// TLevelLink keeps these four values mirrored: a change to low or high moves center and width, and
// a change to either of those moves low and high.
inline constexpr TParamPath<TDoubleNode> kDetailLevelLow{"detail/colormapping/level/low"};
inline constexpr TParamPath<TDoubleNode> kDetailLevelHigh{"detail/colormapping/level/high"};
inline constexpr TParamPath<TDoubleNode> kDetailLevelCenter{"detail/colormapping/level/center"};
inline constexpr TParamPath<TDoubleNode> kDetailLevelWidth{"detail/colormapping/level/width"};
// The coloring node holds the colours, the phase mode and an optional colour table.
inline constexpr TParamPath<TColoringNode> kDetailColoring{"detail/colormapping/coloring"};

// Every absolute path above.
inline constexpr TAnyParamPath kAllParamPaths[] = {
    kDetail,
    kDetailAnimate,
    kDetailSlice,
    kDetailZoom,
    kDetailPath,
    kDetailExchange,
    kDetailMipNavi,
    kDetailSwing,
    kDetailSweep,
    kDetailRotate,
    kDetailMipDetail,
    kDetailChromaFusion,
    kDetailTwin,
    kDetailAutosetup,
    kDetailPaste,
    kDetailReload,
    kDetailSaveBitmap,
    kDetailSaveBitmapAuto,
    kDetailCropFrame,
    kDetailSaveBitmapOpen,
    kDetailSaveCuboid,
    kDetailCopy,
    kDetailEnhance,
    kDetailZero,
    kDetailOverlay,
    kDetailScreensplit,
    kDetailAlpha,
    kDetailGamma,
    kDetailAlign,
    kDetailThickness,
    kDetailAngle,
    kDetailLight3d,
    kDetailFit,
    kDetailSeriesOpen,
    kDetailSeriesAdd,
    kDetailSeriesAddFile,
    kDetailSeriesQuit,
    kDetailSeriesMinimize,
    kDetailSeriesPrev,
    kDetailSeriesNext,
    kDetailSeriesXposeNearFar,
    kDetailSeriesXposeTopBottom,
    kDetailSeriesXposeLeftRight,
    kDetailSeriesUpscaleX,
    kDetailSeriesUpscaleY,
    kDetailSeriesUpscaleZ,
    kDetailSeriesUpscaleU,
    kDetailSeriesResampleAligned,
    kDetailSeriesRevert,
    kDetailSeriesFilter,
    kDetailSeriesPositionX,
    kDetailSeriesPositionY,
    kDetailSeriesPositionZ,
    kDetailSlicesPrev,
    kDetailSlicesNext,
    kDetailSlicesAutolevels,
    kDetailSlicesPermanentGrid,
    kDetailSlicesLeft,
    kDetailSlicesRight,
    kDetailSlicesUp,
    kDetailSlicesDown,
    kDetailSlicesScrollLeft,
    kDetailSlicesScrollRight,
    kDetailSlicesScrollUp,
    kDetailSlicesScrollDown,
    kDetailSlicesShiftLeft,
    kDetailSlicesShiftRight,
    kDetailSlicesShiftUp,
    kDetailSlicesShiftDown,
    kDetailSlicesDetailCoronar,
    kDetailSlicesDetailSagital,
    kDetailSlicesDetailTransaxial,
    kDetailMapping,
    kDetailLevel,
    kDetailScaling,
    kDetailLevelLow,
    kDetailLevelHigh,
    kDetailLevelCenter,
    kDetailLevelWidth,
    kDetailColoring,
};

} // namespace tarvicon
