/*
 * Two parameter editors. TSliderFrame stacks a caption and value panel over a TGaugeBar. A gauge
 * move reaches SliderMoved, which refreshes the labels and writes the value's text to the bound
 * scalar node. The node's notifications come back through NodeChanged, which re-reads range,
 * caption and value with following_ raised, so those moves write nothing back. A press on the
 * value field opens a QLineEdit over it; eventFilter handles its keys and focus loss, and its text
 * is applied through SetValueText. TColoringFrame paints the series colour table as a bar over the
 * mapping's scale and turns mouse drags into percents on the level's low, high and phase nodes
 * under the root.
 */
#include "app/SliderFrames.h"

#include "app/ParamRules.h"
#include "catalogue/DicomObjects.h"
#include "config/ColorMappings.h"
#include "config/ParameterPaths.h"

#include <QAction>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <optional>

namespace tarvicon {

namespace {

// The active slider's handle and top panel.
const QColor kHighlightColor(166, 202, 240);

// Packs the frame's range, step count and cyclic flag for the ParamRules helpers that convert
// between values, indexes and gauge positions.
TSliderRange RangeOf(const TSliderFrame& frame) {
    return {frame.Min(), frame.Max(), frame.Steps(), frame.Cyclic()};
}

QString Shown(const std::string& text) {
    return QString::fromStdString(text);
}

int TextWidth(const QLabel& label, const std::string& text) {
    return label.fontMetrics().horizontalAdvance(Shown(text));
}

bool IsEnterKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Byte, word and integer nodes: a fraction written to them would not read back as its value.
bool HoldsWholeNumbers(const TConfigNode& node) {
    // Any other node type, such as a floating node, gets false, so SliderMoved writes its value
    // with the format's fractions.
    return dynamic_cast<const TByteNode*>(&node) || dynamic_cast<const TWordNode*>(&node) ||
           dynamic_cast<const TIntegerNode*>(&node);
}

// Counts up for the life of a scope.
class TCountIn {
public:
    // The destructor undoes the increment even when an exception leaves the scope. Copying is
    // deleted because two copies would decrement twice.
    explicit TCountIn(int& count) : count_(count) { ++count_; }
    ~TCountIn() { --count_; }
    TCountIn(const TCountIn&) = delete;
    TCountIn& operator=(const TCountIn&) = delete;

private:
    int& count_;
};

} // namespace

// The frame's vertical slider: position 0 at the top, a raised handle of up to 30 pixels that the
// mouse drags, a press on the track beside it moves a large step towards the press.
class TGaugeBar : public QWidget {
public:
    explicit TGaugeBar(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::ClickFocus); }

    // The position changed, by the mouse or by SetPosition.
    std::function<void()> OnChange;
    // A mouse button went down on the gauge.
    std::function<void()> OnPress;

    int Position() const { return position_; }
    // Limited to 0 … Maximum; tells OnChange when the position changes.
    void SetPosition(int position) {
        // With maximum 100, SetPosition(150) stores 100. An unchanged position returns before
        // update and OnChange, so no notification is sent.
        position = std::clamp(position, 0, maximum_);
        if (position == position_) return;
        position_ = position;
        update();
        if (OnChange) OnChange();
    }
    int Maximum() const { return maximum_; }
    // Limits the position to the new range (which may move it).
    void SetMaximum(int maximum) {
        // A negative maximum becomes 0. Re-applying the current position clamps it into the new
        // range, and OnChange fires only if that clamp moved it.
        maximum_ = std::max(maximum, 0);
        update();
        SetPosition(position_);
    }
    void SetLargeChange(int step) { largeChange_ = step; }
    void SetHandleColor(const QColor& color) {
        handleColor_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPalette& colors = palette();
        painter.fillRect(rect(), colors.color(QPalette::Window));
        const int trackWidth = std::min(6, width());
        // The track is centred and at most 6 pixels wide; it is drawn even when the handle is not.
        const QRect track((width() - trackWidth) / 2, 0, trackWidth, height());
        painter.fillRect(track, colors.color(isEnabled() ? QPalette::Dark : QPalette::Mid));
        // GaugeHandleOf derives the handle's top and size from the gauge height, the maximum and
        // the position; the press and drag handlers use the same call, so painting and hit-testing
        // agree.
        const TGaugeHandle handle = GaugeHandleOf(height(), maximum_, position_);
        const QRect face(0, handle.Top, width(), handle.Size);
        // A handle face under 2 pixels either way is not drawn.
        if (face.width() < 2 || face.height() < 2) return;
        painter.fillRect(face, handleColor_);
        // Light top and left edges with shadow bottom and right edges give the raised look.
        painter.setPen(colors.color(QPalette::Light));
        painter.drawLine(face.topLeft(), face.topRight());
        painter.drawLine(face.topLeft(), face.bottomLeft());
        painter.setPen(colors.color(QPalette::Shadow));
        painter.drawLine(face.bottomLeft(), face.bottomRight());
        painter.drawLine(face.topRight(), face.bottomRight());
        const int grip = face.center().y();
        painter.setPen(colors.color(QPalette::Dark));
        painter.drawLine(face.left() + 3, grip, face.right() - 3, grip);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // OnPress fires before the button check, so a right or middle press also activates the
        // frame.
        if (OnPress) OnPress();
        if (event->button() != Qt::LeftButton) return;
        const int y = event->position().toPoint().y();
        const TGaugeHandle handle = GaugeHandleOf(height(), maximum_, position_);
        // A press inside the handle records its offset into the handle and starts a drag. A press
        // elsewhere on the track moves by largeChange_ towards the press through GaugeTrackPress.
        if (y >= handle.Top && y < handle.Top + handle.Size)
            grab_ = y - handle.Top;
        else
            SetPosition(GaugeTrackPress(height(), maximum_, position_, largeChange_, y));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Moves count only during a drag with the left button held. Subtracting the grab offset
        // gives GaugePositionAt the handle's top, not the cursor.
        if (grab_ && (event->buttons() & Qt::LeftButton))
            SetPosition(GaugePositionAt(height(), maximum_, event->position().toPoint().y() - *grab_));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only releasing the left button ends the drag.
        if (event->button() == Qt::LeftButton) grab_.reset();
    }

private:
    int position_ = 0;
    // Starts at 1; the frame's constructor sets the real maximum from steps_.
    int maximum_ = 1;
    int largeChange_ = 0;
    QColor handleColor_;
    // Where in the handle the drag took it, while dragging.
    std::optional<int> grab_;
};

// --- TSliderFrame ---

TSliderFrame::TSliderFrame(QWidget* parent) : QWidget(parent) {
    topPanel_ = new QWidget(this);
    topPanel_->setObjectName("CaptionPanel");
    topPanel_->setAutoFillBackground(true);
    captionLabel_ = new QLabel(topPanel_);
    captionLabel_->setObjectName("Caption");
    captionLabel_->setTextFormat(Qt::PlainText);
    captionLabel_->setAlignment(Qt::AlignCenter);
    valueField_ = new QLabel(topPanel_);
    valueField_->setObjectName("ValueField");
    valueField_->setTextFormat(Qt::PlainText);
    valueField_->setAlignment(Qt::AlignCenter);
    // The filter turns a press on the value field into BeginEdit; see eventFilter.
    valueField_->installEventFilter(this);

    gauge_ = new TGaugeBar(this);
    gauge_->setObjectName("Gauge");
    // Range and large change are set before OnChange is assigned, so a clamp here calls no
    // SliderMoved.
    gauge_->SetMaximum(SliderMaximum(steps_));
    gauge_->SetLargeChange(LargeStep(steps_));
    // Every position change, including clamps from SetMaximum and moves from SetIndex, goes
    // through SliderMoved.
    gauge_->OnChange = [this] { SliderMoved(); };
    gauge_->OnPress = [this] {
        if (OnActivated) OnActivated(*this);
    };

    // The value box's menu; its keys work through the box itself, so the shortcuts only label it.
    valueMenu_ = new QMenu(this);
    valueMenu_->setObjectName("ValueMenu");
    valueMenu_->setToolTipsVisible(true);
    const auto item = [this](const char* caption, Qt::Key key, const char* hint) {
        QAction* action = valueMenu_->addAction(caption);
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setToolTip(hint);
        action->setStatusTip(hint);
        return action;
    };
    connect(item("OK", Qt::Key_Return, "Confirm value"), &QAction::triggered, this,
            &TSliderFrame::ConfirmEdit);
    connect(item("Cancel", Qt::Key_Escape, "Reject value"), &QAction::triggered, this,
            &TSliderFrame::CancelEdit);

    // Sets the top panel and handle colours and fills the labels from the default fields before
    // any Bind.
    PaintHighlight();
    RefreshDisplay();
}

TSliderFrame::~TSliderFrame() {
    // An open value box goes without applying what it holds.
    if (editBox_) {
        // The filter comes off first, so no event raised by the deletion reaches eventFilter and
        // EndEdit.
        editBox_->removeEventFilter(this);
        delete editBox_;
    }
}

void TSliderFrame::Bind(TConfigNode* node) {
    auto* scalar = dynamic_cast<TScalarNode*>(node);
    // Binding the same node again returns at once. A non-scalar node counts as null, so it does
    // the same when the frame is already unbound.
    if (scalar == node_) return;
    // The old node stops notifying before node_ is cleared. With node_ null, the setter calls
    // below write nothing to any node.
    if (node_) node_->RemoveListener(*this);
    node_ = nullptr;
    if (scalar) {
        gauge_->setEnabled(true);
        SetCaption(scalar->Caption());
        // A node whose key character is 0 shows '?'.
        SetKeyChar(scalar->KeyChar() ? scalar->KeyChar() : '?');
        SetUnits(scalar->Units());
        SetMin(scalar->Min());
        // Min, steps and max are set before SetValue, so IndexOfValue maps the node's value on the
        // node's own range.
        SetSteps(scalar->Steps());
        SetMax(scalar->Max());
        SetFormat(scalar->Format());
        SetValue(scalar->GetAsFloat());
        SetParamEnabled(scalar->Enabled());
        SetCyclic(scalar->Cyclic());
        // Only now: the moves above were the slider's own, not the user's.
        node_ = scalar;
        scalar->AddListener(*this);
    } else {
        // Unbound state: disabled, range 0 to 1 in 2 steps, format "0", value 0.
        SetCyclic(false);
        SetParamEnabled(false);
        SetCaption("...");
        SetKeyChar('?');
        SetUnits("");
        SetMin(0);
        SetSteps(2);
        SetMax(1);
        SetFormat("0");
        SetValue(0);
    }
}

double TSliderFrame::Value() const {
    // The gauge position becomes an index, and the index a value on the current range.
    return ValueOfIndex(RangeOf(*this), Index());
}

std::string TSliderFrame::ValueText() const {
    return PatternText(Value(), format_);
}

void TSliderFrame::SetValue(double value) {
    const std::optional<int> index = IndexOfValue(RangeOf(*this), value);
    // A value IndexOfValue cannot place, or one on the current index, changes nothing and writes
    // nothing.
    if (!index || *index == Index()) return;
    // The gauge move reaches SliderMoved, which writes to the node when bound and not following.
    SetIndex(*index);
    RefreshDisplay();
}

void TSliderFrame::SetValueText(const std::string& text) {
    // Goes through SetValue, so text that lands on the current index also changes nothing.
    SetValue(TypedValue(text));
}

int TSliderFrame::Index() const {
    return IndexOfPosition(steps_, gauge_->Position());
}

void TSliderFrame::SetIndex(int index) {
    // The gauge clamps the position, so an index outside the range stops at an end.
    gauge_->SetPosition(PositionOfIndex(RangeOf(*this), index));
}

void TSliderFrame::StepBy(int delta, bool large) {
    const long long step = large ? LargeStep(steps_) : 1;
    // The product is taken in long long so delta times the large step cannot overflow int. It is
    // clamped to plus or minus 10^9 before narrowing; with delta -2 and a small step, Index()
    // falls by 2.
    SetIndex(static_cast<int>(std::clamp<long long>(Index() + delta * step, -1000000000, 1000000000)));
}

void TSliderFrame::SetMin(double min) {
    // Each setter returns on an unchanged value, so a NodeChanged re-reading an unchanged node
    // costs no relabelling.
    if (min == min_) return;
    min_ = min;
    RefreshDisplay();
}

void TSliderFrame::SetMax(double max) {
    if (max == max_) return;
    max_ = max;
    RefreshDisplay();
}

void TSliderFrame::SetSteps(int steps) {
    if (steps == steps_) return;
    steps_ = steps;
    // SetMaximum may clamp the position and so reach SliderMoved. Bind calls this with node_ null
    // and NodeChanged with following_ raised, so that clamp writes nothing.
    gauge_->SetLargeChange(LargeStep(steps));
    gauge_->SetMaximum(SliderMaximum(steps));
    RefreshDisplay();
}

void TSliderFrame::SetUnits(const std::string& units) {
    if (units == units_) return;
    units_ = units;
    RefreshDisplay();
}

void TSliderFrame::SetFormat(const std::string& format) {
    if (format == format_) return;
    format_ = format;
    RefreshDisplay();
}

void TSliderFrame::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    RefreshDisplay();
}

void TSliderFrame::SetKeyChar(char key) {
    if (key == keyChar_) return;
    keyChar_ = key;
    RefreshDisplay();
}

void TSliderFrame::SetParamEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    RefreshDisplay();
}

void TSliderFrame::SetCyclic(bool cyclic) {
    // Nothing is redrawn; the flag only affects later conversions through RangeOf.
    cyclic_ = cyclic;
}

void TSliderFrame::SetHighlighted(bool highlighted) {
    // Repaints even when the state is unchanged.
    highlighted_ = highlighted;
    PaintHighlight();
}

std::string TSliderFrame::StatusText() const {
    return ParamStatusText(caption_, ValueWithUnits(ValueText(), units_));
}

QString TSliderFrame::LabelText() const {
    return captionLabel_->text();
}

QString TSliderFrame::ValueFieldText() const {
    return valueField_->text();
}

void TSliderFrame::SetCursor(const QCursor& cursor) {
    setCursor(cursor);
    gauge_->setCursor(cursor);
}

void TSliderFrame::Suspend() {
    // Calls nest: each Suspend needs its own Resume.
    ++suspendCount_;
}

void TSliderFrame::Resume() {
    // An unmatched Resume is ignored. The last one re-reads the node, because notifications were
    // dropped rather than queued.
    if (suspendCount_ == 0) return;
    if (--suspendCount_ == 0 && node_) NodeChanged(*node_);
}

void TSliderFrame::NodeChanged(TConfigNode& node) {
    // Dropped, not queued; Resume makes up for it.
    if (suspendCount_ > 0) return;
    // Raised for the whole call, so every gauge move the setters or SetValueText cause shows the
    // node's value and writes nothing.
    const TCountIn following(following_);
    // The text is read before the setters change the range, then compared with the slider's text
    // on the new range and format.
    const std::string text = node.GetText();
    if (auto* scalar = dynamic_cast<TScalarNode*>(&node)) {
        SetMin(scalar->Min());
        SetMax(scalar->Max());
        SetSteps(scalar->Steps());
        SetUnits(scalar->Units());
        SetKeyChar(scalar->KeyChar() ? scalar->KeyChar() : '?');
        SetCaption(scalar->Caption());
        SetFormat(scalar->Format());
        // Only notifications set the hint; Bind leaves tooltip and status tip unchanged.
        setToolTip(Shown(scalar->Hint()));
        setStatusTip(Shown(scalar->Hint()));
        SetParamEnabled(scalar->Enabled());
    } else {
        SetParamEnabled(false);
    }
    // The echo of the slider's own write finds the same text and ends here; another value moves
    // the slider to the nearest position without writing that position back.
    if (ValueText() != text) SetValueText(text);
}

bool TSliderFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == valueField_ && event->type() == QEvent::MouseButtonPress) {
        // While disabled the press is swallowed: no activation and no edit.
        if (!enabled_) return true;
        if (OnActivated) OnActivated(*this);
        BeginEdit();
        // Returning true keeps the press from the label itself.
        return true;
    }
    // editBox_ is a QPointer, so it reads null once the box is deleted.
    if (editBox_ && watched == editBox_) {
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Enter and Esc belong to the box, not to the window's commands.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (IsEnterKey(key) || key == Qt::Key_Escape) {
                // Accepting ShortcutOverride makes Qt deliver the key to the box as a KeyPress
                // instead of firing a window shortcut.
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (IsEnterKey(key)) {
                ConfirmEdit();
                return true;
            }
            if (key == Qt::Key_Escape) {
                CancelEdit();
                return true;
            }
            break;
        }
        case QEvent::ContextMenu:
            // Shows the frame's OK and Cancel menu instead of the line edit's own menu.
            valueMenu_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        case QEvent::FocusOut: {
            // The box's own menu and a switch to another window leave the edit open.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // The event is not consumed, so the box still gets its normal focus-out handling.
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) EndEdit();
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TSliderFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // With a font height of 14, row is 16 and the panel 34: caption at y 1, value at y 17, gauge
    // from 34 down to the bottom.
    const int row = fontMetrics().height() + 2;
    const int panelHeight = 2 * row + 2;
    topPanel_->setGeometry(0, 0, width(), panelHeight);
    captionLabel_->setGeometry(0, 1, width(), row);
    valueField_->setGeometry(0, 1 + row, width(), row);
    // An open value box follows the value field.
    if (editBox_) editBox_->setGeometry(valueField_->geometry());
    gauge_->setGeometry(0, panelHeight, width(), std::max(0, height() - panelHeight));
    // Shown texts depend on the labels' widths, so they are recomputed after every resize.
    RefreshDisplay();
}

void TSliderFrame::SliderMoved() {
    RefreshDisplay();
    // Writes only when bound and not following; whole-number nodes get text that reads back as the
    // written value. The node's notification then reaches NodeChanged, which finds the same text.
    if (node_ && following_ == 0) node_->SetText(NodeValueText(Value(), format_, HoldsWholeNumbers(*node_)));
    valueField_->update();
    gauge_->update();
    // OnMoved fires even for moves that follow the node.
    if (OnMoved) OnMoved(*this);
}

void TSliderFrame::RefreshDisplay() {
    const std::string value = ValueText();
    const std::string withUnits = ValueWithUnits(value, units_);
    // The caption's width is measured without its accelerator marker; LabelShown chooses the text
    // from that width and the label's room.
    captionLabel_->setText(
        Shown(LabelShown(caption_, TextWidth(*captionLabel_, CaptionWithoutAccelerator(caption_)),
                         captionLabel_->contentsRect().width())));
    // ValueFieldShown picks between the bare value and the value with units, given the units
    // text's width and the field's room.
    valueField_->setText(Shown(ValueFieldShown(value, withUnits, TextWidth(*valueField_, withUnits),
                                               valueField_->contentsRect().width())));
    gauge_->setEnabled(enabled_);
    captionLabel_->setEnabled(enabled_);
    valueField_->setEnabled(enabled_);
}

void TSliderFrame::PaintHighlight() {
    // The unhighlighted colour is the frame's Button colour. The panel fills its background
    // because of setAutoFillBackground, so setting its Window role recolours it.
    const QColor color = highlighted_ ? kHighlightColor : palette().color(QPalette::Button);
    QPalette colors = topPanel_->palette();
    colors.setColor(QPalette::Window, color);
    topPanel_->setPalette(colors);
    gauge_->SetHandleColor(color);
}

void TSliderFrame::BeginEdit() {
    // Only one box at a time; a second press on the field while one is open is ignored.
    if (editBox_) return;
    editCancelled_ = false;
    // Kept so a failing apply in EndEdit can restore it.
    textBeforeEdit_ = ValueText();
    auto* box = new QLineEdit(topPanel_);
    box->setObjectName("ValueBox");
    box->setFrame(false);
    box->setAlignment(valueField_->alignment());
    box->setGeometry(valueField_->geometry());
    box->setText(Shown(textBeforeEdit_));
    // All selected, so typing replaces the value.
    box->selectAll();
    box->installEventFilter(this);
    // Assigned before show and setFocus, because eventFilter handles the box's events only while
    // editBox_ points to it.
    editBox_ = box;
    box->show();
    box->setFocus(Qt::MouseFocusReason);
}

void TSliderFrame::ConfirmEdit() {
    if (!editBox_) return;
    // Moving focus sends the box a FocusOut with OtherFocusReason, and eventFilter then calls
    // EndEdit. That clears editBox_, so the EndEdit below returns, and the text is applied once
    // either way.
    gauge_->setFocus(Qt::OtherFocusReason);
    EndEdit();
}

void TSliderFrame::CancelEdit() {
    if (!editBox_) return;
    // Set before the focus move, so the EndEdit raised by FocusOut already drops the text.
    editCancelled_ = true;
    gauge_->setFocus(Qt::OtherFocusReason);
    EndEdit();
}

void TSliderFrame::EndEdit() {
    if (!editBox_) return;
    QLineEdit* box = editBox_;
    // Cleared first, so any EndEdit re-entered through hide or focus events returns at the check.
    editBox_ = nullptr;
    const std::string text = box->text().toStdString();
    box->removeEventFilter(this);
    box->hide();
    // deleteLater, because EndEdit can run inside the box's own event delivery through
    // eventFilter.
    box->deleteLater();
    if (editCancelled_) return;
    try {
        SetValueText(text);
    } catch (...) {
        SetValueText(textBeforeEdit_);
        throw;
    }
}

// --- TColoringFrame ---

namespace {

TColorBarScale ScaleOf(const TColorMapping& mapping) {
    // Scale ends, window ends and phase split, for the color-bar helpers.
    return {mapping.ScaleLow(), mapping.ScaleHigh(), mapping.WindowLow(), mapping.WindowHigh(),
            mapping.PhaseSplit()};
}

Qt::CursorShape CursorOfMode(int mode) {
    // Mode 0 gets a vertical size cursor, 1 to 3 a split cursor, and anything else, including -1,
    // a cross.
    if (mode == 0) return Qt::SizeVerCursor;
    if (mode >= 1 && mode <= 3) return Qt::SplitVCursor;
    return Qt::CrossCursor;
}

} // namespace

TColoringFrame::TColoringFrame(QWidget* parent) : QWidget(parent) {
    // paintEvent covers every pixel, so Qt need not clear first. Mouse tracking sends moves
    // without a button held, for the hover cursor.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

void TColoringFrame::SetMapping(TColorMapping* mapping) {
    mapping_ = mapping;
    update();
}

void TColoringFrame::SetSeries(TDicomObject* series) {
    series_ = series;
    update();
}

int TColoringFrame::HitTest(int x, int y) const {
    // Without a mapping nothing can be hit.
    if (!mapping_) return -1;
    return ColorBarHitTest(ScaleOf(*mapping_), x, y, width(), height());
}

void TColoringFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width(), h = height();
    // Without series or mapping, or with no area, the bar is only the Button colour.
    if (!series_ || !mapping_ || w <= 0 || h <= 0) {
        painter.fillRect(rect(), palette().color(QPalette::Button));
        return;
    }
    TColorTable& table = series_->ColorTable();
    // The series' table is refilled only while the mapping reports itself dirty.
    if (mapping_->Dirty()) mapping_->FillTable(&table);
    const TColorBarScale scale = ScaleOf(*mapping_);
    QImage bar(w, h, QImage::Format_RGB32);
    for (int row = 0; row < h; ++row) {
        // ColorBarRowRaw gives the table entry for the row; OR-ing in the alpha byte makes the
        // pixel opaque.
        const TColor color = 0xFF000000u | table[std::size_t(ColorBarRowRaw(scale, row, h))];
        // Row 0 is drawn on the image's bottom line, so the bar's low end is at the bottom.
        auto* line = reinterpret_cast<QRgb*>(bar.scanLine(h - row - 1));
        std::fill(line, line + w, color);
    }
    // Dotted lines that invert what lies under them.
    for (const int y : ColorBarLineRows(scale, h)) {
        if (y < 0 || y >= h) continue;
        auto* line = reinterpret_cast<QRgb*>(bar.scanLine(y));
        // Every second pixel is inverted and kept opaque; line rows outside the bar are skipped.
        for (int x = 0; x < w; x += 2) line[x] = 0xFF000000u | ~line[x];
    }
    painter.drawImage(0, 0, bar);
}

TScalarNode* TColoringFrame::LevelNode(const char* name) const {
    if (!root_) return nullptr;
    // Null without a root, and otherwise whatever FindScalar returns for the path below
    // kDetailLevel.
    return FindScalar(*root_, std::string(kDetailLevel) + "/" + name);
}

void TColoringFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    dragMode_ = HitTest(at.x(), at.y());
    // A press on nothing starts no drag.
    if (dragMode_ == -1) return;
    const TScalarNode* low = LevelNode("low");
    const TScalarNode* high = LevelNode("high");
    if (!low || !high) {
        // Without both level ends the drag is cancelled.
        dragMode_ = -1;
        return;
    }
    // The press's offsets from the low and high percents are kept, so DragTo moves by the
    // pointer's travel and does not snap to it.
    const TColorBarOffsets offsets =
        ColorBarOffsetsAt(ColorBarPercent(at.y(), height()), low->GetPercent(), high->GetPercent());
    lowOffset_ = offsets.Low;
    highOffset_ = offsets.High;
}

void TColoringFrame::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // During a drag with the left button held, the levels follow. Without a drag, only the cursor
    // follows what lies under the pointer.
    if (dragMode_ != -1 && (event->buttons() & Qt::LeftButton))
        DragTo(at.y());
    else if (dragMode_ == -1)
        setCursor(CursorOfMode(HitTest(at.x(), at.y())));
}

void TColoringFrame::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || dragMode_ == -1) return;
    // The release point is applied once more before the drag ends.
    DragTo(event->position().toPoint().y());
    dragMode_ = -1;
}

void TColoringFrame::DragTo(int y) {
    TScalarNode* low = LevelNode("low");
    TScalarNode* high = LevelNode("high");
    TScalarNode* phase = LevelNode("phase");
    // All three nodes must exist, even for a drag that changes only one of them.
    if (!low || !high || !phase) return;
    const TColorBarDrag drag = ColorBarDragTo(dragMode_, ColorBarPercent(y, height()), low->GetPercent(),
                                              high->GetPercent(), {lowOffset_, highOffset_});
    // Only the percents ColorBarDragTo returns are written.
    if (drag.Low) low->SetPercent(*drag.Low);
    if (drag.High) high->SetPercent(*drag.High);
    if (drag.Phase) phase->SetPercent(*drag.Phase);
    update();
}

} // namespace tarvicon
