// The main window's reactions to the study tree and to the parameter nodes: the series shown,
// its stored parameters, the twin position, the views kept in step in world coordinates.

#include "app/CommandPanels.h"
#include "app/InfoFrames.h"
#include "app/MainWindows.h"
#include "app/PresetFrames.h"
#include "app/ShortcutFrames.h"
#include "app/StudyTreeViews.h"
#include "app/TraceFrames.h"
#include "views/DicomViewFrames.h"
#include "views/TracedHosts.h"
#include "views/ViewCursors.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <cmath>

namespace tarvicon {

namespace {

// The global wait cursor for the duration of a scope.
class TWaitCursor {
public:
    TWaitCursor() { QGuiApplication::setOverrideCursor(ViewCursor(15)); }
    // Qt stacks override cursors, so each constructor is matched by exactly one restore, also when
    // an exception leaves the scope.
    ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

bool SixteenBit(const TDicomObject* object) {
    // True only for a cube with 2 bytes per pixel; null gives false.
    return object && object->Cube().PixelSize() == 2;
}

} // namespace

// The views, the session's detail object, the command panel, both info frames and infoObject_ all
// drop their pointer to the object before it goes away.
void TMainWindow::ObjectDestroying(TDicomTree&, const TDicomObject& object) {
    for (TDicomViewFrame* view : views_) view->ObjectDestroying(object);
    if (session_.DetailObject() == &object) session_.SetDetailObject(nullptr);
    if (commandPanel_->Subject() == &object) commandPanel_->SetSubject(nullptr);
    if (overviewFrame_->Object() == &object) overviewFrame_->ShowObject(nullptr);
    if (infoFrame_->Object() == &object) infoFrame_->ShowObject(nullptr);
    if (infoObject_ == &object) infoObject_ = nullptr;
}

void TMainWindow::TreeTrace(TDicomTree&, const std::string& text) {
    Log(text);
}

void TMainWindow::LoadError(TDicomTree&, const std::string& message) {
    ShowError(message);
}

void TMainWindow::LoadingFinished(TDicomTree&) {
    Log("Loaded " + std::to_string(tree_.ObjectCount()) + " objects");
    ApplyInitialSelection();
}

void TMainWindow::CubeChanged(TDicomTree&) {
    for (TDicomViewFrame* view : views_) view->ClearCaches();
    views_[0]->Changed();
    // A cube of another depth holds the same place at another slice: "detail/slice" (and with
    // it the slider) follows the picture.
    views_[0]->UpdateGeometry();
}

// Before the selection moves, the detail volume's world position, path, fit mode and zoom are kept
// for twin mode. The current parameters are stored on the object being left, so selecting it again
// restores them.
void TMainWindow::SelectionChanging(TDicomTree& tree) {
    TDicomObject* current = tree.SelectedObject();
    if (!current) return;
    TDicomViewFrame& detail = *views_[0];
    if (detail.DicomObject() && detail.DicomObject()->IsVolume()) {
        twinPosition_ = detail.GetWorldPosition();
        twinPath_ = detail.ViewPath();
        twinFitMode_ = detail.FitMode();
        twinZoom_ = detail.ZoomExponent();
    }
    current->SetViewState(CopyParameters());
}

TDicomObject* TMainWindow::NavigationObject() {
    const TDicomViewFrame& detail = *views_[0];
    // With exchange on and an overlay present, the navigation views show the overlay, and
    // NavigationMapping returns null for it. Otherwise they show the detail series with its
    // mapping.
    if (Node(kDetailExchange).GetAsInteger() != 0 && detail.OverlayObject()) return detail.OverlayObject();
    return detail.DicomObject();
}

TColorMapping* TMainWindow::NavigationMapping() {
    const TDicomViewFrame& detail = *views_[0];
    if (Node(kDetailExchange).GetAsInteger() != 0 && detail.OverlayObject()) return nullptr;
    return detail.Mapping();
}

void TMainWindow::BindNavigationViews() {
    TDicomObject* object = NavigationObject();
    TColorMapping* mapping = NavigationMapping();
    for (std::size_t i = 1; i < views_.size(); ++i) {
        views_[i]->SetColorMapping(mapping);
        views_[i]->SetObject(object);
    }
}

void TMainWindow::SelectionChanged(TDicomTree& tree) {
    // A call made while one is running returns at once. selectionDepth_ is restored on every exit.
    if (selectionDepth_ > 0) return;
    ++selectionDepth_;
    bool fresh = false;
    TDicomObject* current = tree.SelectedObject();
    bool volume = false;
    bool sixteenBit = false;
    try {
        // While the tree is busy nothing is rebuilt, and fresh stays false, so the tail below does
        // nothing.
        if (!tree.IsBusy()) {
            BeginBusy();
            try {
                const bool changedFlag = tree.TakeChanged();
                // Fresh means another object than the overview shows, or a change reported by the
                // tree, which TakeChanged clears. The info frames and navigation views refresh on
                // every call. Shortcuts, the detail view and the parameters change only when
                // fresh.
                fresh = current != overviewFrame_->Object() || changedFlag;
                if (fresh) BuildPresetShortcuts();
                infoFrame_->ShowObject(current);
                overviewFrame_->ShowObject(current);
                infoObject_ = current;
                commandPanel_->SetSubject(current);
                volume = current && current->IsVolume();
                sixteenBit = SixteenBit(current);
                BindNavigationViews();
                const TDicomObject* overlay = views_[0]->OverlayObject();
                const bool overlayMipNavi = overlay && overlay->MipNavi();
                if (fresh) {
                    // The overlay serial is read before the detail object changes and selected
                    // again afterwards, so the overlay survives the switch.
                    const std::int32_t overlaySerial = tree.OverlaySerial();
                    views_[0]->SetObject(current);
                    session_.SetDetailObject(current);
                    if (current) {
                        const std::string state =
                            QString::fromStdString(current->ViewState()).trimmed().toStdString();
                        if (!state.empty()) {
                            PasteParameters(state);
                            TDicomObject* navigation = NavigationObject();
                            // If the paste changed the navigation object, it takes the overlay's
                            // MipNavi flag read before the paste.
                            if (navigation && navigation != current) navigation->SetMipNavi(overlayMipNavi);
                            if (volume && Node(kDetailTwin).GetAsInteger() != 0)
                                current->SetWorldPosition(twinPosition_);
                        } else {
                            AutoSetup(true);
                        }
                    }
                    tree.SelectOverlayBySerial(overlaySerial);
                    NaviPanelResize();
                }
            } catch (...) {
                EndBusy();
                throw;
            }
            EndBusy(fresh);
        }
    } catch (...) {
        --selectionDepth_;
        throw;
    }
    --selectionDepth_;
    if (!fresh) return;
    // From here on selectionDepth_ is already back to its earlier value, and the busy bracket has
    // ended.
    UpdateParameterAvailability(volume, sixteenBit);
    Node(kDetailSlice).NotifyListeners();
    NaviPanelResize();
    // Twin mode also restores path, zoom and fit mode, but only once a volume has been left, which
    // is when twinPath_ gets set.
    if (current && volume && !twinPath_.empty() && Node(kDetailTwin).GetAsInteger() != 0) {
        TDicomViewFrame& detail = *views_[0];
        detail.SetWorldPosition(twinPosition_);
        detail.SetPath(twinPath_);
        detail.ZoomByExponent(twinZoom_);
        detail.SetFitMode(twinFitMode_);
    }
    // A series shown again after a cube operation keeps its place, which may lie at another
    // slice number than its saved one: "detail/slice" (and the slider) holds the one shown.
    if (views_[0]->DicomObject()) views_[0]->UpdateGeometry();
    Log("Showing " + std::string(current ? current->Description() : std::string("nothing")));
}

void TMainWindow::UpdateParameterAvailability(bool volume, bool sixteenBit) {
    TDicomViewFrame& detail = *views_[0];
    // The detail view's overlay is first synced from the tree, so the enables below see the
    // current overlay.
    if (tree_.OverlayObject() != detail.OverlayObject()) detail.SetOverlayObject(tree_.OverlayObject());
    TDicomObject* overlay = detail.OverlayObject();
    TDicomObject* current = tree_.SelectedObject();
    const auto enable = [this](std::string_view path, bool enabled) {
        if (auto* scalar = dynamic_cast<TScalarNode*>(&Node(path))) scalar->SetEnabled(enabled);
    };
    Node(kDetailOverlay).SetAsInteger(overlay ? overlay->SerialNumber() : 0);
    enable(kDetailAlpha, overlay != nullptr);
    enable(kDetailAlign, true);
    // Gamma, rotation, sweep and the four level nodes need 16-bit pixels. Thickness, angle, swing
    // and rotation need a volume. Alpha and sweep need an overlay.
    enable(kDetailGamma, sixteenBit);
    enable(kDetailThickness, volume);
    enable(kDetailAngle, volume);
    enable(kDetailSlice, current != nullptr);
    enable(kDetailRotate, volume && sixteenBit);
    enable(kDetailSwing, volume);
    enable(kDetailSweep, sixteenBit && overlay != nullptr);
    for (std::string_view path : {kDetailLevelLow, kDetailLevelHigh, kDetailLevelCenter, kDetailLevelWidth})
        enable(path, sixteenBit);
    if (TDicomObject* treeOverlay = tree_.OverlayObject(); treeOverlay && current)
        treeOverlay->SetWorldPosition(current->GetWorldPosition());
    if (const TDicomObject* shown = detail.DicomObject()) {
        TConfigNode& mipDetail = Node(kDetailMipDetail);
        // Written only when the node disagrees with the shown object's flag.
        if ((mipDetail.GetAsInteger() != 0) != shown->MipDetail()) mipDetail.SetAsInteger(shown->MipDetail());
    }
    if (const TDicomObject* navigation = NavigationObject()) {
        TConfigNode& mipNavi = Node(kDetailMipNavi);
        if ((mipNavi.GetAsInteger() != 0) != navigation->MipNavi())
            mipNavi.SetAsInteger(navigation->MipNavi());
    }
    // The angle goes back to 0 each time this runs.
    Node(kDetailAngle).SetAsFloat(0);
}

std::string TMainWindow::CopyParameters() {
    const TDicomViewFrame& detail = *views_[0];
    // Without an object, the origin is stored as the position.
    return session_.CopyParameters(detail.DicomObject() ? detail.GetWorldPosition() : TCubePoint{0, 0, 0});
}

void TMainWindow::PasteParameters(const std::string& text) {
    BeginBusy();
    try {
        const TCubePoint position = session_.PasteParameters(text);
        // The pasted world position is applied only when the detail view shows a series. EndBusy
        // runs on both paths.
        if (views_[0]->DicomObject()) views_[0]->SetWorldPosition(position);
    } catch (...) {
        EndBusy();
        throw;
    }
    EndBusy();
}

void TMainWindow::SyncViewsToRebuilt(TSimpleViewFrame&) {
    TDicomViewFrame& detail = *views_[0];
    if (detail.DicomObject()) {
        // Without a primary screen the size is invalid (-1 by -1), so every picture counts as
        // large. On a 1920×1080 screen, 2000×1200 takes nearest and 2000×1000 takes linear.
        const QSize screen =
            QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize();
        const bool large =
            detail.Picture().Width() >= screen.width() && detail.Picture().Height() >= screen.height();
        detail.SetResampler(large ? "TNearestResampler" : "TLinearResampler");
    }
    const TCubePoint world = detail.GetWorldPosition();
    // Every view with an object, the detail view included, moves to the detail's world position.
    for (TDicomViewFrame* view : views_) {
        if (view->DicomObject()) view->SetWorldPosition(world);
        if (view == &detail) continue;
        // The navigation views share the detail view's mapping: a new window recolours them.
        if (view->PictureOutdated())
            view->Changed();
        else
            view->InvalidateView();
    }
    UpdateViewLabel();
}

void TMainWindow::SyncViewsToPosition(TDicomViewFrame& sender) {
    // syncingViews_ stops recursion when setting a view's position calls back here. A nested call
    // skips the loop but still updates the slice and the label.
    if (!syncingViews_) {
        syncingViews_ = true;
        const TCubePoint world = sender.GetWorldPosition();
        try {
            for (TDicomViewFrame* view : views_) {
                if (view == &sender) continue;
                if (view->DicomObject()) view->SetWorldPosition(world);
                view->InvalidateView();
            }
        } catch (...) {
            syncingViews_ = false;
            throw;
        }
        syncingViews_ = false;
    }
    // detail/slice follows the detail view's slice, also when another view sent the move.
    Node(kDetailSlice).SetAsInteger(views_[0]->CurrentSlice());
    UpdateViewLabel();
}

void TMainWindow::ViewDoubleClicked(TDicomViewFrame& view) {
    // A double-click on the detail view runs Autolevels. A double-click on a navigation view hands
    // its path to the detail view and resets the angle.
    if (&view == views_[0]) {
        views_[0]->Autolevels(-24);
        return;
    }
    views_[0]->SetPath(view.ViewPath());
    Node(kDetailAngle).SetAsFloat(0);
}

void TMainWindow::CapsLockWork() {
    const bool toggled = host_.CapsLockToggled();
    const std::int32_t overlaySerial = tree_.OverlaySerial();
    // Caps Lock on with an overlay shows the overlay and keeps the series left in capsSeries_.
    // Caps Lock off returns to it. capsSeries_ is 0 when no swap is in effect, so repeated calls
    // in the same state do nothing.
    if (toggled && overlaySerial != 0 && capsSeries_ == 0) {
        capsSeries_ = tree_.SelectedSerial();
        tree_.SelectBySerial(overlaySerial);
    } else if (!toggled && capsSeries_ != 0) {
        const std::int32_t back = capsSeries_;
        capsSeries_ = 0;
        tree_.SelectBySerial(back);
    }
}

void TMainWindow::ApplyPreset(const std::string& kind, int index) {
    Log("Preset " + kind + " " + std::to_string(index));
    session_.ApplyPreset(kind, index);
    for (TDicomViewFrame* view : views_) view->Changed();
    pageControl_->setCurrentIndex(0);
}

void TMainWindow::AutoSetup(bool withInits) {
    TDicomObject* current = tree_.SelectedObject();
    // With Shift held, or without a selection, nothing is set up.
    if (!current || host_.ShiftHeld()) return;
    BeginBusy();
    TAutoSetupResult result = TAutoSetupResult::Skipped;
    try {
        result = session_.AutoSetup(current, withInits);
        // An Autolevels result puts the detail view at the world origin, but only when it still
        // shows that object.
        if (result == TAutoSetupResult::Autolevels && views_[0]->DicomObject() == current)
            views_[0]->SetWorldPosition({0, 0, 0});
    } catch (...) {
        EndBusy();
        throw;
    }
    EndBusy();
    // NoDocument beeps, and a Preset result lays out the navigation column again.
    if (result == TAutoSetupResult::NoDocument) QApplication::beep();
    if (result == TAutoSetupResult::Preset) NaviPanelResize();
}

void TMainWindow::ApplyInitialSelection() {
    // The overlay series is shown once before it is laid over: its picture fills its colours.
    session_.ApplyInitialSelection(tree_, [this] {
        views_[0]->Changed();
        views_[0]->Build();
    });
}

void TMainWindow::BuildPresetShortcuts() {
    shortcutFrame_->ClearPresets();
    const TDicomObject* current = tree_.SelectedObject();
    TSeriesMatcher matches;
    // Without a selection, matches stays empty when handed to PresetShortcuts.
    if (current) matches = [current](const std::string& match) { return current->Matches(match); };
    for (const TPresetShortcut& shortcut : session_.Document().PresetShortcuts(matches))
        shortcutFrame_->AddPresetKey(shortcut.Key, shortcut.Caption, shortcut.Index, shortcut.Hint);
}

void TMainWindow::ResampleAligned() {
    TDicomViewFrame& detail = *views_[0];
    const std::string path = detail.ViewPath() + " ";
    const bool twin = Node(kDetailTwin).GetAsInteger() != 0;
    if (tree_.SelectedObject()) {
        // The cube turns against the oblique slice's tilt about that plane: turned by the angle
        // itself, the view at angle 0 would show the opposite tilt.
        if (const int angle = detail.Angle(); angle != 0)
            session_.SeriesCommands().RotateSelected(std::string{path[0], path[2], path[1]}, -angle, twin);
        if (const double align = -Node(kDetailAlign).GetAsFloat(); align != 0)
            session_.SeriesCommands().RotateSelected(path, align, twin);
    }
    // Both are reset after the turn, so the turned cube is not tilted a second time.
    Node(kDetailAngle).SetAsFloat(0);
    Node(kDetailAlign).SetAsFloat(0);
}

void TMainWindow::SetMipDetail(bool on) {
    const TWaitCursor wait;
    if (TDicomObject* object = views_[0]->DicomObject()) object->SetMipDetail(on);
    views_[0]->ClearCaches();
    views_[0]->Changed();
}

void TMainWindow::SetMipNavi(bool on) {
    const TWaitCursor wait;
    if (TDicomObject* navigation = NavigationObject()) {
        navigation->SetMipNavi(on);
        for (std::size_t i = 1; i < views_.size(); ++i) views_[i]->ClearCaches();
        views_[0]->Changed();
    }
}

void TMainWindow::NodeChanged(TConfigNode& node) {
    const std::string path = node.Path();
    Guarded([&] { DispatchNode(path, node); });
}

void TMainWindow::DispatchNode(const std::string& path, TConfigNode& node) {
    if (path == kDetailMipDetail) {
        SetMipDetail(node.GetAsInteger() != 0);
    } else if (path == kDetailMipNavi) {
        SetMipNavi(node.GetAsInteger() != 0);
    } else if (path == kDetailChromaFusion) {
        views_[0]->SetFusionMode(node.GetAsInteger());
    } else if (path == kDetailExchange) {
        // Exchange rebinds the navigation views through SelectionChanged and resizes the column
        // for the series they now show.
        SelectionChanged(tree_);
        NaviPanelResize();
    } else if (path == kDetailZero) {
        if (TDicomObject* object = views_[0]->DicomObject()) {
            // The object and the detail view both go to the world origin before the selection is
            // refreshed.
            object->SetWorldPosition({0, 0, 0});
            views_[0]->SetWorldPosition({0, 0, 0});
        }
        SelectionChanged(tree_);
    } else if (path == kDetailAngle) {
        // The marker gets the angle negated and rounded; for example, 12.6 gives -13.
        ShowAngleGuides(-static_cast<int>(std::lround(node.GetAsFloat())));
    } else if (path == kDetailAutosetup) {
        AutoSetup(false);
    } else if (path == kDetailReload) {
        ApplyInitialSelection();
    } else if (path == kDetailCopy) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(CopyParameters()));
    } else if (path == kDetailPaste) {
        // Text that is not a snapshot keeps what was applied before the error.
        try {
            PasteParameters(QGuiApplication::clipboard()->text().toStdString());
        } catch (const std::exception&) {
        }
    } else if (path == kDetailSaveBitmap || path == kDetailSaveBitmapAuto) {
        // A running rotation or slice loop is exported as the animation it shows.
        const bool animated =
            Node(kDetailRotate).GetAsInteger() != 0 || Node(kDetailAnimate).GetAsInteger() != 0;
        const bool interactive = path == kDetailSaveBitmap;
        // The plain save asks for the file and the legend. The auto variant uses the proposed name
        // and the default legend.
        ExportPicture(interactive, interactive, animated);
    } else if (path == kDetailSaveBitmapOpen) {
        OpenExportFolder();
    } else if (path == kDetailCropFrame) {
        ShowSelectionFrame(node.GetAsInteger() != 0);
    } else if (path == kDetailSaveCuboid) {
        SaveCuboid();
    } else if (path == kDetailSlicesDetailCoronar) {
        // Each slice command hands the detail view the path of navigation view 1, 2 or 3.
        views_[0]->SetPath(views_[1]->ViewPath());
    } else if (path == kDetailSlicesDetailSagital) {
        views_[0]->SetPath(views_[2]->ViewPath());
    } else if (path == kDetailSlicesDetailTransaxial) {
        views_[0]->SetPath(views_[3]->ViewPath());
    } else if (path == kDetailSeriesResampleAligned) {
        ResampleAligned();
    } else if (path == kDetailSeriesAdd) {
        AddDirectory();
    } else if (path == kDetailSeriesAddFile) {
        AddFiles();
    } else if (path == kDetailSeriesOpen) {
        OpenDirectory();
    } else if (path == kDetailSeriesQuit) {
        ConfirmQuit();
    } else if (path == kDetailSeriesMinimize) {
        Minimize();
    } else if (path == kDetailScreensplit) {
        ApplyScreensplit(node.GetAsInteger());
    }
}

} // namespace tarvicon
