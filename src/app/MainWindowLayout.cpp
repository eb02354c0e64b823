// The main window's presentation around the views: the navigation column's sizes and its
// hiding, the angle marker, the status bar and the detail view's label, and the mouse wheel
// with the cursor that announces what it will change.

#include "app/CommandPanels.h"
#include "app/InfoFrames.h"
#include "app/LayoutRules.h"
#include "app/MainWindows.h"
#include "app/PresetFrames.h"
#include "app/ShortcutFrames.h"
#include "app/TraceFrames.h"
#include "catalogue/Measurements.h"
#include "config/Schema.h"
#include "views/DicomViewFrames.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QSplitter>
#include <QWheelEvent>
#include <cmath>
#include <cstring>

namespace tarvicon {

namespace {

// The physical extent (µm) of a view's picture along the first or second letter of its path.
std::int64_t PictureExtent(const TDicomViewFrame& view, int which) {
    // Returns 0 without an object. Otherwise it is the voxel count along that path letter times
    // the axis's metric. The multiplication is done in 64 bits.
    const TDicomObject* object = view.DicomObject();
    if (!object) return 0;
    const TPixelCube& cube = object->Cube();
    return static_cast<std::int64_t>(cube.ExtentAlong(view.ViewPath(), which)) *
           cube.MetricAlong(TPixelCube::PathLetter(view.ViewPath(), which));
}

} // namespace

QString TMainWindow::StatusText(int panel) const {
    // at() throws for an index outside the status panels.
    return statusPanels_.at(static_cast<std::size_t>(panel))->text();
}

// A node that is not a scalar node counts as enabled, since only scalar nodes carry the flag.
bool TMainWindow::NodeEnabled(std::string_view path) {
    const auto* scalar = dynamic_cast<const TScalarNode*>(&Node(path));
    return !scalar || scalar->Enabled();
}

void TMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    Guarded([&] { FormResize(); });
}

void TMainWindow::FormResize() {
    const int clientHeight = centralWidget()->height();
    // The screensplit node's maximum follows the client height on every resize.
    if (auto* split = dynamic_cast<TScalarNode*>(&Node(kDetailScreensplit))) split->SetMax(clientHeight);
    const int naviWidth = NaviPanelWidth(clientHeight);
    const int total = mainSplitter_->width() - mainSplitter_->handleWidth();
    // The detail side keeps at least 100 pixels. For example, a 1200-pixel splitter with a 6-pixel
    // handle and naviWidth 400 gives {794, 400}.
    mainSplitter_->setSizes({std::max(100, total - naviWidth), naviWidth});
}

void TMainWindow::NaviPanelResize() {
    // Setting the splitter sizes below resizes naviPanel_. Its resize event reaches eventFilter,
    // which calls back in here, and resizingNavi_ stops that re-entry.
    if (resizingNavi_) return;
    resizingNavi_ = true;
    setUpdatesEnabled(false);
    try {
        const bool visible = naviPanel_->isVisibleTo(this);
        // A hidden column keeps the width it had when shown.
        if (visible && naviPanel_->width() > 0) naviWidth_ = naviPanel_->width();
        TConfigNode& split = Node(kDetailScreensplit);
        const int value = ScreensplitValue(naviWidth_, visible);
        // The node is written only when it differs, so an unchanged split value fires no change.
        if (split.GetAsInteger() != value) split.SetAsInteger(value);
        // The column's own size: its inner panels fill it, and right after it is shown again
        // their layout has not caught up yet.
        const int available = naviWidth_ - upperNaviPanel_->handleWidth();
        TNaviExtents extents;
        // Without an object, the extents keep their defaults and NaviPanelSizes works from the
        // width alone.
        if (views_[1]->DicomObject()) {
            extents.CoronalWidth = PictureExtent(*views_[1], 0);
            extents.CoronalHeight = PictureExtent(*views_[1], 1);
            extents.SagittalWidth = PictureExtent(*views_[2], 0);
            extents.TransaxialHeight = PictureExtent(*views_[3], 1);
        }
        const TNaviSizes sizes = NaviPanelSizes(available, extents);
        // The second pane gets the rest of the width, clamped at 0 when the coronal width already
        // takes all of it.
        upperNaviPanel_->setSizes({sizes.CoronalWidth, std::max(0, available - sizes.CoronalWidth)});
        const int midAvailable = naviWidth_ - middleNaviPanel_->handleWidth();
        middleNaviPanel_->setSizes(
            {sizes.TransaxialWidth, std::max(0, midAvailable - sizes.TransaxialWidth)});
        const int height = naviPanel_->height() - 2 * naviSplitter_->handleWidth();
        // The last pane takes the height left after two handles and the upper two panes, but never
        // less than 100 pixels.
        naviSplitter_->setSizes({sizes.UpperHeight, sizes.MiddleHeight,
                                 std::max(100, height - sizes.UpperHeight - sizes.MiddleHeight)});
    } catch (...) {
        setUpdatesEnabled(true);
        resizingNavi_ = false;
        throw;
    }
    setUpdatesEnabled(true);
    resizingNavi_ = false;
}

void TMainWindow::ApplyScreensplit(int value) {
    const bool show = ScreensplitShows(value, naviPanel_->isVisibleTo(this));
    // When visibility would not change, the call returns early and nothing is logged.
    if (show == naviPanel_->isVisibleTo(this)) return;
    naviPanel_->setVisible(show);
    Log(std::string("Navigation ") + (show ? "shown" : "hidden"));
    // Shown again: its panels are sized anew, as after a change of its size.
    if (show) NaviPanelResize();
}

void TMainWindow::ShowAngleGuides(int angle) {
    // Only views that ViewShowsMarker picks for the detail view's path get the marker angle; the
    // others get -1.
    const int marker = MarkerAngle(angle);
    const std::string& detailPath = views_[0]->ViewPath();
    for (TDicomViewFrame* view : views_)
        view->SetMarkerAngle(ViewShowsMarker(detailPath, view->ViewPath()) ? marker : -1);
}

void TMainWindow::UpdateStatusBar() {
    // Panel 0 holds the voxel, 1 the offset from the cross to the mouse, 2 the world position, 3
    // the hint and 4 the reading.
    statusPanels_[3]->setText(QString::fromStdString(hintText_));
    const TDicomViewFrame& detail = *views_[0];
    const TDicomObject* object = detail.DicomObject();
    if (!object) {
        statusPanels_[0]->setText("...");
        statusPanels_[1]->setText("...");
        statusPanels_[2]->clear();
        ShowReading({});
        return;
    }
    const TCubePoint p = object->Position();
    const std::optional<TVoxelReading> reading = ReadVoxel(*object, p);
    // Without a reading the value shown is 0. scaled stays 0 when no scaling node exists.
    const int value = reading ? reading->Voxel : 0;
    double scaled = 0;
    if (auto* scaling = dynamic_cast<TScalingNode*>(session_.Root().FindNode(kDetailScaling)))
        scaled = scaling->RawToValue(value, false);
    statusPanels_[0]->setText(QString::fromStdString(VoxelText(p.X, p.Y, p.Z, value, scaled)));
    ShowReading(reading ? ReadingText(*reading, object->ValueScale()) : std::string());
    const TCubePoint world = object->GetWorldPosition();
    statusPanels_[2]->setText(QString::fromStdString(WorldText(world.X, world.Y, world.Z)));
    // Offset in picture pixels times the view's spacing. For example, 10 pixels right of the cross
    // at 0.5 spacing gives 5.
    const QPoint mouse = detail.ViewToPicture(detail.mapFromGlobal(QCursor::pos()));
    const QPoint cross = detail.Position();
    const auto [spacingX, spacingY] = object->ViewSpacing(detail.ViewPath());
    statusPanels_[1]->setText(
        QString::fromStdString(OffsetText(static_cast<double>(mouse.x() - cross.x()) * spacingX,
                                          static_cast<double>(mouse.y() - cross.y()) * spacingY)));
}

void TMainWindow::ShowReading(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    // Unchanged text returns early, so the trace gets a line only when the reading changes.
    if (statusPanels_[4]->text() == shown) return;
    statusPanels_[4]->setText(shown);
    // For the trace file only: the Trace page would fill with every move of the cross.
    trace_.Line("Value " + text);
}

void TMainWindow::UpdateViewLabel() {
    // The selected slider's caption; a command's caption once, when the label already shows it.
    TDicomViewFrame& detail = *views_[0];
    // What an empty detail view says: how to open a study, or that the series shown has none.
    detail.SetEmptyText(detail.DicomObject()
                            ? "This series holds no picture"
                            : "No study open\n\nCtrl+O opens a folder of DICOM files\nEsc shows the menu");
    const std::string wanted = LabelText(commandPanel_->SelectedCaption());
    if (detail.Legend() != wanted) {
        detail.SetLegend(wanted);
    } else if (const std::string pending = commandPanel_->TakePendingCaption(); !pending.empty()) {
        detail.SetLegend(pending);
    }
    UpdateStatusBar();
}

int TMainWindow::WheelTargetAt(QPoint globalPosition, Qt::KeyboardModifiers modifiers,
                               Qt::MouseButtons buttons) {
    const TDicomViewFrame& detail = *views_[0];
    const QPoint at = detail.mapFromGlobal(globalPosition);
    TWheelInput input;
    // InsideDetail is false while the detail view is hidden, even when the cursor lies over its
    // rectangle.
    input.InsideDetail = detail.isVisible() && detail.rect().contains(at);
    input.LeftButton = buttons & Qt::LeftButton;
    input.Alt = modifiers & Qt::AltModifier;
    input.Ctrl = modifiers & Qt::ControlModifier;
    input.X = at.x();
    input.Y = at.y();
    input.Width = detail.width();
    input.Height = detail.height();
    // Like NodeEnabled, but found with FindNode: a path without a node counts as enabled.
    const auto enabled = [this](std::string_view path) {
        const auto* scalar = dynamic_cast<const TScalarNode*>(session_.Root().FindNode(path));
        return !scalar || scalar->Enabled();
    };
    input.CenterEnabled = enabled(kDetailLevelCenter);
    input.WidthEnabled = enabled(kDetailLevelWidth);
    input.AngleEnabled = enabled(kDetailAngle);
    return WheelTarget(input);
}

void TMainWindow::UpdateDetailCursor() {
    // The cursor announces the target a wheel turn would have right now. Key press and release
    // refresh it, because the modifiers may have changed.
    views_[0]->SetViewCursor(WheelTargetAt(QCursor::pos(), QGuiApplication::queryKeyboardModifiers(),
                                           QGuiApplication::mouseButtons()));
}

void TMainWindow::FormMouseWheel(int sign, QPoint globalPosition, Qt::KeyboardModifiers modifiers,
                                 Qt::MouseButtons buttons) {
    const bool shift = modifiers & Qt::ShiftModifier;
    const TWheelSteps steps = WheelSteps(shift);
    const auto add = [this](std::string_view path, double delta) {
        if (!NodeEnabled(path)) return;
        TConfigNode& node = Node(path);
        node.SetAsFloat(node.GetAsFloat() + delta);
    };
    switch (WheelTargetAt(globalPosition, modifiers, buttons)) {
    case kWheelOutside: {
        // Plain means no modifier except Shift and no mouse button. Only then, and only with the
        // column visible and wider than 10 pixels, does the wheel step the slice of the navigation
        // view under the cursor.
        const bool plain =
            !(modifiers & ~Qt::KeyboardModifiers(Qt::ShiftModifier)) && buttons == Qt::NoButton;
        const bool naviOpen = naviPanel_->isVisible() && naviPanel_->width() > 10;
        for (std::size_t i = 1; i < views_.size() && plain && naviOpen; ++i) {
            TDicomViewFrame& view = *views_[i];
            if (!view.isVisible() || !view.rect().contains(view.mapFromGlobal(globalPosition)) ||
                !view.DicomObject())
                continue;
            view.SetSlice(view.CurrentSlice() + NaviWheelSlices(sign, shift));
            SyncViewsToPosition(view);
            views_[0]->InvalidateView();
            return;
        }
        // Over no navigation view, the wheel steps the command panel's selected parameter.
        commandPanel_->WheelStep(shift, sign);
        views_[0]->InvalidateView();
        return;
    }
    case kWheelSlice:
        if (NodeEnabled(kDetailSlice)) {
            TConfigNode& slice = Node(kDetailSlice);
            // Turning up (sign 1) lowers the slice, never below 0. For example, slice 3 with a
            // step of 5 gives 0.
            slice.SetAsInteger(std::max(0, slice.GetAsInteger() - sign * steps.Small));
        }
        return;
    case kWheelZoom:
        // Zoom uses the small step, while levels and angle use the large one. add skips disabled
        // nodes.
        add(kDetailZoom, sign * steps.Small);
        return;
    case kWheelCenter:
        add(kDetailLevelCenter, sign * steps.Large);
        return;
    case kWheelWidth:
        add(kDetailLevelWidth, sign * steps.Large);
        return;
    case kWheelParameter:
        commandPanel_->WheelStep(shift, sign);
        return;
    case kWheelAngle:
        add(kDetailAngle, sign * steps.Large);
        return;
    default:
        return;
    }
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A resize of the visible navigation column lays out its panels again; the event still reaches
    // the column.
    if (watched == naviPanel_ && event->type() == QEvent::Resize && naviPanel_->isVisibleTo(this)) {
        Guarded([&] { NaviPanelResize(); });
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets in this window are handled; events of other windows, such as dialogs, pass
    // unchanged.
    if (!widget || widget->window() != this) return false;
    if (event->isInputEvent()) eventsSinceIdle_ = true;
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Deltas accumulate until a whole 120-unit notch. Two 60-unit touchpad events make one
        // step, and -180 leaves one step down with -60 kept.
        wheelRest_ += wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        const int notches = wheelRest_ / 120;
        wheelRest_ -= notches * 120;
        const QPoint at = wheel->globalPosition().toPoint();
        // One FormMouseWheel call per notch with sign ±1. The event is consumed even when there
        // are no notches.
        for (int i = 0; i < std::abs(notches); ++i)
            Guarded([&] { FormMouseWheel(notches > 0 ? 1 : -1, at, wheel->modifiers(), wheel->buttons()); });
        wheel->accept();
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // The commands take their keys before any widget, except while text is typed.
        const QWidget* focus = QApplication::focusWidget();
        // Line edits and spin boxes keep their keys. Elsewhere the command panel gets each key
        // first.
        const bool typing = focus && (focus->inherits("QLineEdit") || focus->inherits("QAbstractSpinBox"));
        if (!typing && commandPanel_->KeyPressed(*key)) return true;
        // The preset keys reach the window first, also while the window system has not made it
        // the active window (the shortcut map then stays silent).
        const QKeySequence pressed(key->keyCombination());
        for (QAction* action : shortcutFrame_->Actions())
            if (action->isEnabled() && action->shortcut() == pressed) {
                action->trigger();
                return true;
            }
        UpdateDetailCursor();
        return false;
    }
    case QEvent::KeyRelease:
        UpdateDetailCursor();
        return false;
    case QEvent::Enter:
        // The hint follows the tooltip of the widget entered. A widget without a tooltip keeps the
        // last hint.
        if (!widget->toolTip().isEmpty() && widget->toolTip().toStdString() != hintText_) {
            hintText_ = widget->toolTip().toStdString();
            statusPanels_[3]->setText(widget->toolTip());
        }
        return false;
    default:
        return false;
    }
}

} // namespace tarvicon
