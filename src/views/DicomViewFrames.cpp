/*
 * A view frame that shows one slice of a DICOM object's pixel cube along a view path, with an
 * optional overlay object, and keeps its settings in step with a branch of configuration nodes.
 * Node changes arrive through NodeChanged and are dispatched by their path below the branch in
 * HandleNode; most only clear a cache and mark the view changed, and the picture is rebuilt in
 * Build at paint time. The object's cube position is shared state, moved by SetSlice, SetPosition
 * and SetCubePosition, and UpdateGeometry writes the view's fit, zoom, path and slice back to
 * their nodes. A tick timer drives swing, rotation, sweep and slice animation; each clock is 0
 * when it is off.
 */
#include "views/DicomViewFrames.h"

#include "catalogue/AutoLevels.h"
#include "config/ParameterPaths.h"
#include "util/Brackets.h"
#include "util/Host.h"
#include "util/ScopedFlags.h"
#include "views/DicomViewRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

namespace tarvicon {

namespace {

// "detail" → "Detail view".
std::string ViewHint(const std::string& name) {
    // Only the first character is upper-cased and the rest lower-cased, so "DETAIL" also gives
    // "Detail view"; an empty name gives " view".
    std::string hint = name;
    for (std::size_t i = 0; i < hint.size(); ++i) {
        const auto c = static_cast<unsigned char>(hint[i]);
        hint[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return hint + " view";
}

// The overlay weight of an "alpha" node's percent.
int AlphaOfPercent(double percent) {
    // The negated test also sends NaN to 0. Example: 50 percent gives 50 * 255 / 100 = 127.5,
    // truncated to 127.
    if (!(percent > 0)) return 0;
    return int(std::min(percent, 100.0) * 255 / 100);
}

// The node's path below branch, or nothing when it lies elsewhere.
bool PathBelow(const TConfigNode& branch, const TConfigNode& node, std::string& path) {
    // Walks up the parents from node, joining names with '/', so branch/slices/next gives
    // "slices/next". It is false for the branch itself (empty path) and when branch is not an
    // ancestor.
    path.clear();
    for (const TConfigNode* at = &node; at; at = at->Parent()) {
        if (at == &branch) return !path.empty();
        path = path.empty() ? at->Name() : at->Name() + "/" + path;
    }
    return false;
}

// Runs work inside BeginUpdate/EndUpdate, closing the bracket also when work raises.
template <typename TWork>
void Batch(TSimpleViewFrame& view, TWork&& work) {
    Bracketed([&] { view.BeginUpdate(); }, [&] { view.EndUpdate(); }, std::forward<TWork>(work));
}

} // namespace

TDicomViewFrame::TDicomViewFrame(QWidget* parent) : TOverlayViewFrame(parent) {
    HoldCursor = kNormalCursor;
    PanCursor = kHandCursor;
    SetViewCursor(kNormalCursor);
}

TDicomViewFrame::~TDicomViewFrame() {
    mapping_ = nullptr;
}

void TDicomViewFrame::SetName(const std::string& name) {
    viewName_ = name;
    setToolTip(QString::fromStdString(ViewHint(name)));
}

void TDicomViewFrame::BindBranch(TConfigNode* branch) {
    // Every node is found before anything changes: a branch that lacks one raises and the view
    // stays bound as it was.
    std::vector<TConfigNode*> listened;
    TColorMapping* mapping = nullptr;
    if (branch) {
        for (std::string_view path : kViewListened) listened.push_back(&NodeToBind(*branch, path));
        mapping = dynamic_cast<TColorMapping*>(&NodeToBind(*branch, kViewMapping));
    }
    // Listeners are removed by looking each path up again in the old branch; a path that branch no
    // longer has is skipped.
    if (branch_)
        for (std::string_view path : kViewListened)
            if (TConfigNode* node = branch_->FindNode(path)) node->RemoveListener(*this);
    branch_ = branch;
    for (TConfigNode* node : listened) node->AddListener(*this);
    // A null branch leaves both the listened list and the mapping empty, so the view unbinds
    // completely.
    SetColorMapping(mapping);
}

void TDicomViewFrame::SetColorMapping(TColorMapping* mapping) {
    if (mapping == mapping_) return;
    mapping_ = mapping;
    // The cached picture was coloured by the old mapping.
    mainCache_.Clear();
    Changed();
}

void TDicomViewFrame::SetObject(TDicomObject* object) {
    // The main window gives the navigation views their object again on every selection report,
    // each slice of a slice loop among them: the same object only moves the cross, and the
    // picture is cut again only when its own slice moved.
    if (object && object == dicomObject_ && !cachesCleared_) {
        UpdateGeometry();
        return;
    }
    // A full SetObject uses up the cleared flag, so after ClearCaches the same object goes once
    // through the rebuild path below.
    cachesCleared_ = false;
    Batch(*this, [&] {
        // The cache knows its cube by address: a new object may live where an old one did.
        if (object != dicomObject_) mainCache_.Clear();
        dicomObject_ = object;
        SetMark(object ? object->LossyMark() : std::string());
        UpdateGeometry();
        if (object) {
            // Re-applies the object's own position, which places the cross and marks the view
            // changed when its slice differs from the one last built.
            SetCubePosition(object->Position());
            const auto [x, y] = object->ViewSpacing(viewPath_);
            SetImageMetrics(x, y);
        }
        Refit();
    });
}

void TDicomViewFrame::SetOverlayObject(TDicomObject* object) {
    if (object == overlayObject_) return;
    overlayCache_.Clear();
    overlayObject_ = object;
    Changed();
}

void TDicomViewFrame::ObjectDestroying(const TDicomObject& object) {
    // The overlay is dropped first, so an object used as both overlay and main leaves both roles.
    if (&object == overlayObject_) SetOverlayObject(nullptr);
    if (&object == dicomObject_) SetObject(nullptr);
}

void TDicomViewFrame::SetPath(const std::string& path) {
    if (path == viewPath_) return;
    TPixelCube::PathLetter(path, 0); // a bad path raises before anything changes
    Batch(*this, [&] {
        // The voxel is noted before the path changes and written back after the geometry update,
        // so the object stays on the same voxel under the new path.
        const TCubePoint remembered = dicomObject_ ? dicomObject_->Position() : TCubePoint{};
        viewPath_ = path;
        UpdateGeometry();
        if (dicomObject_) dicomObject_->SetPosition(remembered);
        mainCache_.Clear();
    });
}

void TDicomViewFrame::SetMipAllowed(bool allowed) {
    mipAllowed_ = allowed;
}

TViewSettings TDicomViewFrame::Settings() const {
    TViewSettings settings;
    settings.Path = viewPath_;
    settings.Thickness = thickness_;
    // The base angle plus the current swing and rotation offsets, which the timer advances.
    settings.Angle = angle_ + swingOffset_ + rotateOffset_;
    settings.Light3d = light3d_;
    settings.MipAllowed = mipAllowed_;
    return settings;
}

int TDicomViewFrame::CurrentSlice() const {
    if (!dicomObject_) return 0;
    // Axis 2 of the path is the one the slices are stacked along; with no object the slice is 0.
    return dicomObject_->Cube().CoordAlong(dicomObject_->Position(), viewPath_, 2);
}

int TDicomViewFrame::SliceCount() const {
    // 1 without an object, so slice ranges and wrap-arounds always have at least one slice.
    if (!dicomObject_) return 1;
    return dicomObject_->Cube().ExtentAlong(viewPath_, 2);
}

void TDicomViewFrame::SetSlice(int slice) {
    bool moved = false;
    if (dicomObject_) {
        const TCubePoint old = dicomObject_->Position();
        TCubePoint p = old;
        dicomObject_->Cube().SetCoordAlong(p, viewPath_, 2, slice);
        dicomObject_->SetPosition(p);
        // Compares what the object holds afterwards, so a slice the object does not take counts as
        // no move.
        moved = dicomObject_->Position() != old;
    }
    UpdateGeometry();
    // Unbound views have no "slice" node whose echo would rebuild them.
    if (moved) Changed();
}

void TDicomViewFrame::SetCubePosition(const TCubePoint& voxel) {
    if (!dicomObject_) return;
    const TCubePoint old = dicomObject_->Position();
    dicomObject_->SetPosition(voxel);
    const TPixelCube& cube = dicomObject_->Cube();
    const TCubePoint& now = dicomObject_->Position();
    // The cross goes to the in-plane coordinates of the position the object actually kept.
    SetPosition(QPoint(cube.CoordAlong(now, viewPath_, 0), cube.CoordAlong(now, viewPath_, 1)));
    // The object may be shared with another view that has moved it already: what counts is
    // whether this view's picture still shows the slice it stands on.
    if (dicomObject_->Position() != old || CurrentSlice() != builtSlice_) Changed();
}

void TDicomViewFrame::SetWorldPosition(const TCubePoint& world) {
    if (!dicomObject_) return;
    SetCubePosition(dicomObject_->Cube().WorldToIndex(world));
}

TCubePoint TDicomViewFrame::GetWorldPosition() const {
    return dicomObject_ ? dicomObject_->GetWorldPosition() : TCubePoint{};
}

void TDicomViewFrame::SetPosition(QPoint position) {
    TOverlayViewFrame::SetPosition(position);
    if (!dicomObject_) return;
    const TPixelCube& cube = dicomObject_->Cube();
    TCubePoint p = dicomObject_->Position();
    // The object already stands here: nothing moved, so neither the animation stop nor
    // OnPositionChanged happens. SetCubePosition's own call back into here always ends at this
    // test.
    if (position.x() == cube.CoordAlong(p, viewPath_, 0) && position.y() == cube.CoordAlong(p, viewPath_, 1))
        return;
    if (TConfigNode* animate = BranchNode(kViewAnimate)) {
        // A move by the user stops the slice animation.
        animate->SetAsInteger(0);
        // Also when the write's echo is ignored because a notification is being handled.
        animateStep_ = 0;
    }
    cube.SetCoordAlong(p, viewPath_, 0, position.x());
    cube.SetCoordAlong(p, viewPath_, 1, position.y());
    dicomObject_->SetPosition(p);
    if (OnPositionChanged) OnPositionChanged(*this);
}

void TDicomViewFrame::Autolevels(int count) {
    TConfigNode* level = BranchNode(kViewLevel);
    if (!dicomObject_ || !level) return;
    tarvicon::Autolevels(*dicomObject_, *level, count);
}

double TDicomViewFrame::ZoomExponent() const {
    return tarvicon::ZoomExponent(CurrentZoom());
}

void TDicomViewFrame::ZoomByExponent(double exponent) {
    SetZoom(ZoomFromExponent(exponent));
}

void TDicomViewFrame::ClearCaches() {
    mainCache_.Clear();
    overlayCache_.Clear();
    // The flag makes PictureOutdated true and sends the next SetObject, even for the same object,
    // through the full rebuild.
    cachesCleared_ = true;
}

bool TDicomViewFrame::PictureOutdated() const {
    // Also outdated when the mapping's Fills value differs from the one recorded at the last
    // Build.
    return cachesCleared_ || (mapping_ && dicomObject_ && mapping_->Fills() != builtFills_);
}

void TDicomViewFrame::SetRotateClock(std::uint64_t tick) {
    // Only the rotation clock is set; the other clocks keep their phase. Tick 0 switches rotation
    // off.
    rotateStart_ = tick;
    rotateOffset_ = 0;
    Changed();
    if (tick != 0) WakeTimer();
}

// ---- change notifications ----

void TDicomViewFrame::NodeChanged(TConfigNode& node) {
    std::string action;
    // handling_ drops the echoes of node writes made while a change is being handled
    // (UpdateGeometry writing the slice node, for instance). Nodes outside the branch, and the
    // branch itself, are ignored.
    if (handling_ || !branch_ || !PathBelow(*branch_, node, action)) return;
    const TScopedFlag handling(handling_, true);
    HandleNode(action, node);
    // The picture is built at the next paint, never here: a level change reaches the view while
    // the session's level link is still writing the other pair.
    Changed();
}

void TDicomViewFrame::HandleNode(const std::string& action, TConfigNode& node) {
    const double value = node.GetAsFloat();
    // Shift makes each move ten times larger.
    const auto step = [] { return Host().ShiftHeld() ? 10 : 1; };
    TPixelCube* cube = dicomObject_ ? &dicomObject_->Cube() : nullptr;
    // Shifts the cube's screen origin by a whole voxel along each in-plane axis, scaled by that
    // axis' metric.
    const auto shiftOrigin = [&](int dx, int dy) {
        if (!cube) return;
        const auto [first, second] = cube->GetScreenOrigin(viewPath_);
        cube->SetScreenOrigin(viewPath_, first + dx * cube->MetricAlong(TPixelCube::PathLetter(viewPath_, 0)),
                              second + dy * cube->MetricAlong(TPixelCube::PathLetter(viewPath_, 1)));
        InvalidateView();
    };

    if (action == kViewZoom) {
        // The node echoing the view's own zoom (rounded through the exponent, or capped at 10)
        // leaves the zoom alone, so a fit keeps its exact scale.
        if (std::abs(value - ZoomExponent()) > 1e-9) ZoomByExponent(value);
    } else if (action == kViewAlpha) {
        SetOverlayAlpha(AlphaOfPercent(value));
    } else if (action == kViewAngle) {
        // The clocks restart, so the swing and rotation offsets begin again from 0 on top of the
        // new angle.
        angle_ = node.GetAsInteger();
        mainCache_.Clear();
        Changed();
        RestartClocks();
    } else if (action == kViewAlign) {
        // The node holds the negated angle; SetCrossAngle writes -angle back, so node 30 gives
        // cross -30 and the node keeps 30.
        SetCrossAngle(-value);
    } else if (action == kViewExtra) {
        extra_ = value;
        // The percent becomes degrees, 100 percent giving 45 degrees, turned about the current
        // position.
        SetExtraRotation(extra_ != 0, extra_ * 45 / 100, QPointF(Position()));
    } else if (action == kViewSwing) {
        SwitchClock(swingStart_, value != 0);
    } else if (action == kViewRotate) {
        SwitchClock(rotateStart_, value != 0);
    } else if (action == kViewSweep) {
        SwitchClock(sweepStart_, value != 0);
    } else if (action == kViewGrid) {
        // The grid percent is clamped to 0..100 and scaled to an opacity of 0..1.
        SetGridAlpha(std::clamp(value, 0.0, 100.0) / 100);
    } else if (action == kViewGamma) {
        if (mapping_) mapping_->SetGamma(value);
    } else if (action == kViewThickness) {
        thickness_ = node.GetAsInteger();
        mainCache_.Clear();
    } else if (action == kViewLight3d) {
        light3d_ = node.GetAsInteger();
        mainCache_.Clear();
    } else if (action == kViewPath) {
        SetPath(node.GetText());
    } else if (action == kViewFit) {
        SetFitMode(static_cast<TFitMode>(node.GetAsInteger()));
    } else if (action == kViewSlice) {
        SetSlice(node.GetAsInteger());
    } else if (action == kViewAnimate) {
        animateStep_ = node.GetAsInteger();
        if (animateStep_ != 0) WakeTimer();
    } else if (action == kViewEnhance) {
        SetQuality(value != 0);
    } else if (action == kViewSlicesPrev || action == kViewSlicesNext) {
        // Steps one slice back or forward; WrapSlice decides what happens past either end.
        SetSlice(WrapSlice(CurrentSlice(), SliceCount(), action == kViewSlicesPrev ? -1 : 1));
    } else if (action == kViewSlicesAutolevels) {
        // The session's level link moves the other pair; the picture follows below.
        Autolevels(node.GetAsInteger());
    } else if (action == kViewSlicesPermanentGrid) {
        SetPermanentGrid(value != 0);
    } else if (action == kViewSlicesLeft) {
        // Arrow moves shift the cross by 1 voxel, or 10 with Shift.
        SetPosition(Position() + QPoint(-step(), 0));
    } else if (action == kViewSlicesRight) {
        SetPosition(Position() + QPoint(step(), 0));
    } else if (action == kViewSlicesUp) {
        SetPosition(Position() + QPoint(0, -step()));
    } else if (action == kViewSlicesDown) {
        SetPosition(Position() + QPoint(0, step()));
    } else if (action == kViewSlicesScrollLeft) {
        // Scrolls move the picture by 8 pixels, or 80 with Shift.
        ImgView().Scroll(-8 * step(), 0);
    } else if (action == kViewSlicesScrollRight) {
        ImgView().Scroll(8 * step(), 0);
    } else if (action == kViewSlicesScrollUp) {
        ImgView().Scroll(0, -8 * step());
    } else if (action == kViewSlicesScrollDown) {
        ImgView().Scroll(0, 8 * step());
    } else if (action == kViewSlicesShiftLeft) {
        shiftOrigin(-1, 0);
    } else if (action == kViewSlicesShiftRight) {
        shiftOrigin(1, 0);
    } else if (action == kViewSlicesShiftUp) {
        shiftOrigin(0, -1);
    } else if (action == kViewSlicesShiftDown) {
        shiftOrigin(0, 1);
    } else if (action == kViewLevelPhase) {
        // Only the cached picture depends on the level phase; the rebuild follows through Changed.
        mainCache_.Clear();
    }
}

void TDicomViewFrame::SwitchClock(std::uint64_t& start, bool on) {
    // RestartClocks then re-stamps every running clock with the same tick, so all of them run in
    // step and their offsets start from zero.
    start = on ? Now() : 0;
    RestartClocks();
    if (on) WakeTimer();
}

void TDicomViewFrame::RestartClocks() {
    const std::uint64_t now = Now();
    for (std::uint64_t* start : {&swingStart_, &rotateStart_, &sweepStart_})
        if (*start != 0) *start = now;
    sweepPhase_ = 0;
    swingOffset_ = 0;
    rotateOffset_ = 0;
}

std::uint64_t TDicomViewFrame::Now() const {
    // 0 means "off" for the clocks, so a clock never starts at tick 0.
    return std::max<std::uint64_t>(1, TickCount());
}

TConfigNode* TDicomViewFrame::BranchNode(std::string_view path) const {
    return branch_ ? branch_->FindNode(path) : nullptr;
}

// ---- overrides of the image view ----

void TDicomViewFrame::Status(const std::string& text) {
    TOverlayViewFrame::Status(viewName_ + ": " + text);
}

void TDicomViewFrame::SetQuality(bool quality) {
    TOverlayViewFrame::SetQuality(quality);
    // The enhance node is reset to 0 after the quality is applied; while the node's own change is
    // being handled, that write's echo is dropped by handling_.
    if (TConfigNode* enhance = BranchNode(kViewEnhance)) enhance->SetAsInteger(0);
}

void TDicomViewFrame::SetCrossAngle(double angle) {
    TOverlayViewFrame::SetCrossAngle(angle);
    // Keeps the align node equal to the negated cross angle whichever side set it.
    if (TConfigNode* align = BranchNode(kViewAlign)) align->SetAsFloat(-angle);
}

void TDicomViewFrame::UpdateGeometry() {
    TOverlayViewFrame::UpdateGeometry();
    if (branch_) {
        if (TConfigNode* fit = BranchNode(kViewFit)) fit->SetAsFloat(static_cast<int>(FitMode()));
        if (TConfigNode* zoom = BranchNode(kViewZoom); zoom && Refitting()) {
            const double exponent = ZoomExponent();
            // The zoom node is written only when it is off by more than half an exponent, so small
            // rounding gaps stay and HandleNode's echo tolerance is not triggered needlessly.
            if (std::abs(zoom->GetAsFloat() - exponent) > 0.5) zoom->SetAsFloat(exponent);
        }
        if (TConfigNode* path = BranchNode(kViewPath)) path->SetText(viewPath_);
    }
    if (!dicomObject_) return;
    SetCubePosition(dicomObject_->Position());
    const auto [x, y] = dicomObject_->ViewSpacing(viewPath_);
    // SetImageMetrics comes back here: only a change goes on.
    if (QPoint(x, y) != ImageMetrics()) SetImageMetrics(x, y);
    TScalarNode* slice = branch_ ? FindScalar(*branch_, kViewSlice) : nullptr;
    if (!slice) return;
    // The slice node's range, steps and value change inside its own update bracket, which closes
    // on both the normal and the error path.
    slice->BeginUpdate();
    try {
        slice->SetMin(0);
        // SliceCount is at least 1 with an object, so the highest slice is at least 0.
        slice->SetMax(std::max(0, SliceCount() - 1));
        // One slider position per slice: a fixed count would skip slices or stand between them.
        slice->SetSteps(std::max(1, SliceCount()));
        slice->SetAsInteger(CurrentSlice());
    } catch (...) {
        slice->EndUpdate(false);
        throw;
    }
    slice->EndUpdate(false);
}

void TDicomViewFrame::EndUpdate() {
    TOverlayViewFrame::EndUpdate();
    // Only the outermost EndUpdate of a bound view goes on; it reapplies alpha, align, grid and
    // gamma from their nodes, so the node values win over whatever changed during the batch.
    if (UpdateCount() > 0 || !branch_) return;
    if (TConfigNode* alpha = BranchNode(kViewAlpha)) SetOverlayAlpha(AlphaOfPercent(alpha->GetAsFloat()));
    if (TConfigNode* align = BranchNode(kViewAlign)) SetCrossAngle(-align->GetAsFloat());
    if (TConfigNode* grid = BranchNode(kViewGrid)) SetGridAlpha(grid->GetAsFloat() / 100);
    if (TConfigNode* gamma = BranchNode(kViewGamma); gamma && mapping_)
        mapping_->SetGamma(gamma->GetAsFloat());
}

void TDicomViewFrame::Build() {
    const TViewSettings settings = Settings();
    // The status message appears only when both in-plane extents reach the settings'
    // SmallestExtent.
    if (dicomObject_ && dicomObject_->Cube().ExtentAlong(settings.Path, 0) >= settings.SmallestExtent &&
        dicomObject_->Cube().ExtentAlong(settings.Path, 1) >= settings.SmallestExtent)
        Status("Building image");
    const TPictureBuild built = BuildViewPicture(dicomObject_, mapping_, settings, Picture(), mainCache_);
    // -1 without an object, so SetCubePosition's slice check fires once an object arrives; the
    // mapping's Fills value is stored for PictureOutdated.
    builtSlice_ = dicomObject_ ? CurrentSlice() : -1;
    builtFills_ = mapping_ ? mapping_->Fills() : 0;
    // A picture of a new size needs the fit recomputed.
    if (built == TPictureBuild::Resized) Refit();
    TOverlayViewFrame::Build();
}

bool TDicomViewFrame::CreateOverlayBitmap(TOverlayPicture& overlay) {
    // No overlay picture without an overlay object, or when it is the main object itself.
    if (!overlayObject_ || overlayObject_ == dicomObject_) return false;
    // The "+" and "-" status messages bracket the build, and the closing one is also sent when the
    // build raises.
    Status("+CreateOverlayBitmap");
    try {
        BuildOverlayPicture(overlayObject_, dicomObject_, Settings(), overlay.Bitmap, overlayCache_);
        overlay.Resampler = ResamplerName();
    } catch (...) {
        Status("-CreateOverlayBitmap");
        throw;
    }
    Status("-CreateOverlayBitmap");
    return true;
}

void TDicomViewFrame::UpdateOverlayTransform() {
    // The transform maps the overlay cube's source rectangle onto four corners in the main view,
    // worked out along this view's path.
    if (!dicomObject_ || !overlayObject_ || UpdateCount() > 0) return;
    const TOverlayCorners c = OverlayCorners(dicomObject_->Cube(), overlayObject_->Cube(), viewPath_);
    TProjectiveTransform& transform = OverlayTransform();
    transform.BeginUpdate();
    transform.SetSourceRect(
        QRectF(QPointF(c.SourceLeft, c.SourceTop), QPointF(c.SourceRight, c.SourceBottom)));
    transform.SetCorners(
        {QPointF(c.X0, c.Y0), QPointF(c.X1, c.Y1), QPointF(c.X2, c.Y2), QPointF(c.X3, c.Y3)});
    transform.EndUpdate();
}

// ---- the timer ----

void TDicomViewFrame::AnimationTick() {
    TOverlayViewFrame::AnimationTick();
    // Held animations keep their start ticks but do not advance.
    if (animationsHeld_) return;
    const std::uint64_t now = TickCount();
    // Each offset comes from the ticks elapsed since its clock started.
    swingOffset_ = swingStart_ != 0 ? tarvicon::SwingOffset(now, swingStart_) : 0;
    if (swingStart_ != 0) Changed();
    rotateOffset_ = rotateStart_ != 0 ? tarvicon::RotateOffset(now, rotateStart_) : 0;
    if (rotateStart_ != 0) Changed();
    if (sweepStart_ != 0) {
        const TSweepStep sweep = SweepStep(now, sweepStart_);
        sweepPhase_ = sweep.Phase;
        if (sweep.Finished) {
            // Switching the node off stops the sweep; an unbound view stops it here.
            if (TConfigNode* node = BranchNode(kViewSweep)) {
                // The node's change is handled through HandleNode and SwitchClock, which zero
                // sweepStart_.
                node->SetAsInteger(0);
            } else {
                sweepStart_ = 0;
                sweepPhase_ = 0;
            }
        }
        Changed();
    } else {
        sweepPhase_ = 0;
    }
    SetOverlayPhase(sweepPhase_);
    if (animateStep_ != 0) {
        // AnimateSlice returns the next slice and the step to use after it; a step of 0 ends the
        // animation and lets the timer sleep.
        const TSliceStep next = AnimateSlice(CurrentSlice(), SliceCount(), animateStep_);
        animateStep_ = next.Step;
        SetSlice(next.Slice);
    }
}

bool TDicomViewFrame::TimerWanted() const {
    // The animations run on the timer; it sleeps again once all are off.
    return TOverlayViewFrame::TimerWanted() || swingStart_ != 0 || rotateStart_ != 0 || sweepStart_ != 0 ||
           animateStep_ != 0;
}

} // namespace tarvicon
