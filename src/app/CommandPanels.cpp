/*
 * Turns the command table into QActions, a toolbar, a context menu and keyboard dispatch, beside a
 * row of sliders bound to configuration nodes under a root. SetRoot first checks that every needed
 * node exists, then binds the sliders, listens to the level, scaling and command-related nodes,
 * and applies command states. Run checks a command's state against the root, notes a pending
 * caption, and dispatches by effect: some effects work on the panel itself (slider plans, steps,
 * reset, popup, callbacks), the rest go to ApplyNodeEffect. Exceptions from this work are caught
 * in Guarded and reported through OnError or a message box. An application-wide event filter
 * tracks AltGr so that KeyPressed can ignore keys typed with it.
 */
#include "app/CommandPanels.h"

#include "app/SliderFrames.h"
#include "catalogue/DicomObjects.h"
#include "config/ColorMappings.h"
#include "config/ParameterPaths.h"
#include "config/Schema.h"
#include "util/Host.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace tarvicon {

namespace {

// The explicit length is needed because a string_view need not end in a null character.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The pictures of the image list by index: the six orientations, then the toggle off and on.
QIcon CommandImage(int index) {
    static constexpr const char* kNames[] = {"swap-bu", "swap-lr", "swap-nf",    "swap-lu",
                                             "swap-uf", "swap-fr", "toggle-off", "toggle-on"};
    // An index outside the table gives an empty icon. ApplyStates passes state image indexes
    // through here, so those indexes must lie in 0..7 to show a picture.
    if (index < 0 || index >= static_cast<int>(std::size(kNames))) return {};
    return QIcon(QString(":/app/commands/%1.svg").arg(kNames[index]));
}

// The sliders' nodes on a new root, in binding order: slider 5 ends on the angle.
struct TSliderPath {
    int Slider;
    std::string_view Path;
};
// SetRoot checks every one of these paths before binding, so a root lacking any of them makes
// SetRoot raise.
constexpr TSliderPath kSliderPaths[] = {
    {0, kDetailSlice}, {1, kDetailLevelCenter}, {2, kDetailLevelWidth}, {3, kDetailAlpha},
    {4, kDetailGamma}, {5, kDetailThickness},   {5, kDetailAngle},
};

// The nodes whose changes the panel follows: the level and its scaling reconfigure the level
// sliders, the others change command states.
constexpr std::string_view kListenedPaths[] = {kDetailLevel,        kDetailScaling,  kDetailFit,
                                               kDetailChromaFusion, kDetailSwing,    kDetailSweep,
                                               kDetailMipNavi,      kDetailMipDetail};

struct TKeyName {
    int Key;
    const char* Name;
};
// Qt's keys under the names of the shortcut texts; the first of a name is the one menus show.
// The "+" and "-" keys are the keys that carry those signs: on layouts where "+" needs Shift the
// key reports "=" unshifted.
constexpr TKeyName kKeyNames[] = {
    {Qt::Key_Plus, "+"},       {Qt::Key_Equal, "+"},     {Qt::Key_Minus, "-"},
    {Qt::Key_Underscore, "-"}, {Qt::Key_Space, "Space"}, {Qt::Key_Tab, "Tab"},
    {Qt::Key_Escape, "Esc"},   {Qt::Key_Enter, "Enter"}, {Qt::Key_Return, "Enter"},
    {Qt::Key_Insert, "Ins"},   {Qt::Key_Delete, "Del"},  {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},      {Qt::Key_PageUp, "PgUp"}, {Qt::Key_PageDown, "PgDn"},
    {Qt::Key_Left, "Left"},    {Qt::Key_Right, "Right"}, {Qt::Key_Up, "Up"},
    {Qt::Key_Down, "Down"},
};

std::optional<TKeyStroke> StrokeOf(int key, Qt::KeyboardModifiers modifiers) {
    TKeyStroke stroke;
    // Qt's codes for A–Z and 0–9 equal their ASCII upper-case letters and digits, so Qt::Key_A
    // becomes the stroke key "A".
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        stroke.Key = std::string(1, static_cast<char>(key));
    } else {
        // The loop does not stop at the first hit, but each Qt key appears only once in the table,
        // so at most one name matches.
        for (const TKeyName& name : kKeyNames)
            if (name.Key == key) stroke.Key = name.Name;
        // A key with no name yields no stroke, and KeyPressed then reports the key as unhandled.
        if (stroke.Key.empty()) return std::nullopt;
    }
    stroke.Shift = modifiers & Qt::ShiftModifier;
    stroke.Ctrl = modifiers & Qt::ControlModifier;
    stroke.Alt = modifiers & Qt::AltModifier;
    stroke.Keypad = modifiers & Qt::KeypadModifier;
    return stroke;
}

// The key sequence a menu shows for a shortcut text.
QKeySequence SequenceOf(std::string_view text) {
    const auto stroke = ParseShortcut(text);
    if (!stroke) return {};
    int key = 0;
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    if (stroke->Key.size() == 1 && std::isalnum(static_cast<unsigned char>(stroke->Key[0]))) {
        key = stroke->Key[0];
    } else {
        // Stopping at the first name match is what makes the first entry of a name the one menus
        // show: "+" becomes Key_Plus, and "Enter" becomes Key_Enter.
        for (const TKeyName& name : kKeyNames)
            if (name.Name == stroke->Key) {
                key = name.Key;
                break;
            }
    }
    Qt::KeyboardModifiers modifiers;
    if (stroke->Shift) modifiers |= Qt::ShiftModifier;
    if (stroke->Ctrl) modifiers |= Qt::ControlModifier;
    if (stroke->Alt) modifiers |= Qt::AltModifier;
    if (stroke->Keypad) modifiers |= Qt::KeypadModifier;
    // A parsable text whose key name is not in the table leaves key 0 here.
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
}

// Menus show the shortcuts, but the keys reach the commands only through KeyPressed (first
// match in list order): the shortcut context fires only for a focused widget that has the
// action, and neither the menus nor the toolbar's buttons ever take the focus.
void ShowShortcuts(QAction& action, std::span<const std::string_view> texts) {
    QList<QKeySequence> sequences;
    // Empty texts are skipped, so a command without a shortcut gets no sequence.
    for (std::string_view text : texts)
        if (!text.empty()) sequences.push_back(SequenceOf(text));
    action.setShortcutContext(Qt::WidgetShortcut);
    action.setShortcuts(sequences);
}

constexpr int kColoringWidth = 20;

} // namespace

// BuildActions must run first, because BuildToolBar and BuildContextMenu look actions up by name
// through Command. SetRoot(nullptr) runs after the sliders exist, leaving them unbound and slider
// 0 selected, so selected_ is set from construction on.
TCommandPanel::TCommandPanel(QWidget* parent) : QWidget(parent) {
    BuildActions();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolBar_ = new QToolBar(this);
    layout->addWidget(toolBar_);
    BuildToolBar();
    auto* sliders = new QHBoxLayout;
    sliders->setContentsMargins(0, 0, 0, 0);
    sliders->setSpacing(0);
    coloring_ = new TColoringFrame(this);
    coloring_->setFixedWidth(kColoringWidth);
    sliders->addWidget(coloring_);
    // sliders_ has a fixed size; each slider is named Param1, Param2 and so on. Activating a
    // slider selects it by its captured index.
    for (std::size_t i = 0; i < sliders_.size(); ++i) {
        auto* slider = new TSliderFrame(this);
        slider->setObjectName(QString("Param%1").arg(i + 1));
        slider->OnActivated = [this, i](TSliderFrame&) { Select(static_cast<int>(i)); };
        sliders->addWidget(slider, 1);
        sliders_[i] = slider;
    }
    layout->addLayout(sliders, 1);
    BuildContextMenu();
    SetRoot(nullptr);
    // AltGr's state: a key press alone does not say when it is let go.
    qApp->installEventFilter(this);
}

// The listener base leaves the nodes, whichever of the two goes first.
TCommandPanel::~TCommandPanel() {
    // Without this, the application would keep sending events to a destroyed panel.
    qApp->removeEventFilter(this);
}

void TCommandPanel::BuildActions() {
    for (const TCommand& command : Commands()) {
        auto* action = new QAction(Q(command.Caption), this);
        action->setObjectName(Q(command.Name));
        action->setToolTip(Q(command.Hint));
        ShowShortcuts(*action, command.Shortcuts);
        action->setIcon(CommandImage(command.ImageIndex));
        // Only state rules that can tick give a checkable action; None and Adjusted never tick.
        action->setCheckable(command.State != TStateRule::None && command.State != TStateRule::Adjusted);
        action->setVisible(!command.Hidden);
        // The action's position equals its command's position in Commands(). Run, ApplyStates and
        // the key lookups rely on that to reach actions_ by index; paramEntries_ matches
        // ParamEntries() the same way.
        const std::size_t index = actions_.size();
        connect(action, &QAction::triggered, this, [this, index] {
            // Qt flips a checkable action by itself; the tick follows the state rule at the refresh.
            QAction& self = *actions_[index];
            if (self.isCheckable()) self.setChecked(!self.isChecked());
            Run(index);
        });
        actions_.push_back(action);
    }
    for (const TParamEntry& entry : ParamEntries()) {
        auto* action = new QAction(Q(entry.Caption), this);
        action->setToolTip(Q(entry.Hint));
        const std::string_view shortcut = entry.Shortcut;
        // The single shortcut is wrapped as a span of one so the same helper serves both tables.
        ShowShortcuts(*action, std::span(&shortcut, 1));
        const std::size_t index = paramEntries_.size();
        connect(action, &QAction::triggered, this, [this, index] { RunParamEntry(index); });
        paramEntries_.push_back(action);
    }
}

// An unknown name in the button list makes Command throw during construction. Buttons take no
// focus, so keys keep reaching the widget that routes them to KeyPressed.
void TCommandPanel::BuildToolBar() {
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setFocusPolicy(Qt::NoFocus);
    Command("MipDetailAction").setIconText("MIP detail");
    Command("MipNaviAction").setIconText("&MIPnavi");
    const char* const buttons[] = {"MipDetailAction",
                                   "MipNaviAction",
                                   "-",
                                   "OverlayAction",
                                   "ExchangeAction",
                                   "-",
                                   "SwingAction",
                                   "SweepAction",
                                   "RotationAction",
                                   "-",
                                   "ResampleAlignedAction",
                                   "TwinAction"};
    for (const char* name : buttons) {
        if (std::string_view(name) == "-") {
            toolBar_->addSeparator();
            continue;
        }
        QAction& action = Command(name);
        toolBar_->addAction(&action);
        if (QWidget* button = toolBar_->widgetForAction(&action)) button->setFocusPolicy(Qt::NoFocus);
    }
}

void TCommandPanel::BuildContextMenu() {
    contextMenu_ = new QMenu(this);
    const auto submenu = [](QMenu& parent, const char* title, const char* hint = nullptr) -> QMenu& {
        QMenu* menu = parent.addMenu(title);
        if (hint) menu->menuAction()->setToolTip(hint);
        return *menu;
    };
    // "Copy params" and "Paste params" map to the first two param entries, so they depend on the
    // order of ParamEntries(). Every other name goes through Command and throws if unknown. The
    // same QAction may appear in several menus, so its state shows in each of them.
    const auto add = [this](QMenu& menu, std::initializer_list<const char*> entries) {
        for (const char* entry : entries) {
            const std::string_view name(entry);
            if (name == "-") {
                menu.addSeparator();
            } else if (name == "Copy params") {
                menu.addAction(paramEntries_[0]);
            } else if (name == "Paste params") {
                menu.addAction(paramEntries_[1]);
            } else {
                menu.addAction(&Command(entry));
            }
        }
    };
    QMenu& menu = *contextMenu_;
    add(submenu(menu, "&File"), {"OpenDirectoryAction", "AddDirectoryAction", "AddFileAction", "-",
                                 "AboutAction", "-", "SaveBitmapAutoAction", "SaveBitmapAction",
                                 "SaveBitmapOpenAction", "-", "MinimizeAction", "QuitAction"});
    QMenu& basic = submenu(menu, "&Basic", "Common actions");
    add(basic, {"FullScreenAction"});
    add(submenu(basic, "Detail view"), {"SagitalAction", "CoronarAction", "TransaxialAction"});
    add(basic, {"AutoLevelsAction", "AlphaAction", "CenterAction", "FitAction", "HighAction", "LowAction",
                "SliceAction", "WidthAction", "-", "SaveBitmapAutoAction", "SaveBitmapAction",
                "SaveBitmapOpenAction", "-", "OverlayAction", "MipNaviAction", "ExchangeAction"});
    add(menu, {"PopupAction", "QuitAction", "-", "OverlayAction", "-"});
    QMenu& general = submenu(menu, "&General", "General viewer functions");
    add(general, {"PrevSeriesAction", "NextSeriesAction", "-", "LargeIncAction", "IncAction", "ResetAction",
                  "DecAction", "LargeDecAction", "-", "AutoSetupAction"});
    add(submenu(general, "Extras"), {"AddDirectoryAction", "Copy params", "Paste params", "ReleaseAction",
                                     "ReloadAction", "SaveCuboidAction", "ExtraAction"});
    add(submenu(menu, "&Levels", "Scaling and levels functions"),
        {"CenterAction", "WidthAction", "LowAction", "HighAction", "GammaAction", "ThicknessAction", "-",
         "AutoLevelsAction", "EnhanceAction", "MipNaviAction", "MipDetailAction", "-", "PhaseAction",
         "Light3dAction"});
    QMenu& position = submenu(menu, "&Position", "Image position functions");
    add(submenu(position, "Move"),
        {"ZeroAction", "-", "MoveLeftAction", "MoveRightAction", "MoveUpAction", "MoveDownAction"});
    add(submenu(position, "Scroll"),
        {"ScrollLeftAction", "ScrollRightAction", "ScrollUpAction", "ScrollDownAction"});
    add(submenu(position, "Shift", "Shift coordination system"),
        {"ShiftLeftAction", "ShiftRightAction", "ShiftUpAction", "ShiftDownAction"});
    add(position, {"-", "PrevSliceAction", "NextSliceAction", "-", "AnimateAction", "SliceAction", "-",
                   "AngleAction", "RotationAction", "SwingAction"});
    QMenu& volume = submenu(menu, "Volume");
    add(submenu(volume, "Cuboid", "&Transposing and upscaling source data"),
        {"TransposeLRAction", "TransposeTBAction", "TransposeNFAction", "-", "UpscaleXAction",
         "UpscaleYAction", "UpscaleZAction", "UpscalUAction", "-", "ResampleAlignedAction", "TwinAction",
         "RevertAction"});
    add(submenu(volume, "&View orientation", "View orientation"),
        {"SwapLRAction", "SwapBUAction", "SwapNFAction", "-", "SwapLUAction", "SwapFRAction",
         "SwapUFAction"});
    add(submenu(menu, "La&yout"), {"FullScreenAction", "GridAction", "PermGrid"});
    add(submenu(menu, "&Fusion", "Fusion options and operations"),
        {"AlphaAction", "OverlayAction", "FusionAction", "ExchangeAction"});
    add(submenu(menu, "&Zoom", "Zoom functions"), {"ZoomAction", "FitAction", "-", "ZoomNoneAction",
                                                   "ZoomFit2Action", "ZoomFit1Action", "ZoomRealAction"});
}

QAction& TCommandPanel::Command(const std::string& name) {
    // CommandIndex gives the position in Commands(), which is also the position in actions_.
    const auto index = CommandIndex(name);
    if (!index) throw std::logic_error("No command " + name);
    return *actions_[*index];
}

void TCommandPanel::SetRoot(TConfigNode* root) {
    // Every node is found before anything changes: a tree that lacks one raises and the panel
    // stays bound as it was.
    if (root) {
        for (const TSliderPath& bound : kSliderPaths) NodeToBind(*root, bound.Path);
        for (std::string_view path : kListenedPaths) NodeToBind(*root, path);
    }
    // Listening is dropped before root_ changes, because Listen reads root_ to find the nodes.
    Listen(false);
    root_ = root;
    coloring_->SetRoot(root);
    // If the node is not a TColorMapping, the dynamic_cast gives null and the coloring frame gets
    // no mapping.
    coloring_->SetMapping(root ? dynamic_cast<TColorMapping*>(root->FindNode(kDetailMapping)) : nullptr);
    // With no root, every slider is unbound, slider 0 stays selected, and no listening or state
    // refresh takes place.
    if (!root) {
        for (TSliderFrame* slider : sliders_) slider->Bind(nullptr);
        Select(0);
        return;
    }
    for (const TSliderPath& bound : kSliderPaths) BindByPath(bound.Slider, bound.Path);
    Select(0);
    Listen(true);
    ApplyStates();
}

void TCommandPanel::Listen(bool on) {
    // Every earlier registration and cached node is dropped first, so repeated calls never
    // register twice.
    for (TConfigNode* node : listened_) node->RemoveListener(*this);
    listened_.clear();
    level_ = nullptr;
    scaling_ = nullptr;
    if (!on || !root_) return;
    for (std::string_view path : kListenedPaths) {
        TConfigNode& node = NodeToBind(*root_, path);
        node.AddListener(*this);
        listened_.push_back(&node);
    }
    level_ = root_->FindNode(kDetailLevel);
    // If the node is not a TScalingNode, scaling_ stays null and ReconfigureLevel does nothing.
    scaling_ = dynamic_cast<TScalingNode*>(root_->FindNode(kDetailScaling));
}

void TCommandPanel::SetSubject(TDicomObject* object) {
    subject_ = object;
    coloring_->SetSeries(object);
}

bool TCommandPanel::WheelStep(bool shift, int delta) {
    // Only the sign of delta counts: any wheel turn is one step, and shift is passed on as
    // StepBy's second argument. The result is true even when nothing steps.
    if (selected_ && delta != 0) Guarded([&] { selected_->StepBy(delta > 0 ? 1 : -1, shift); });
    return true;
}

std::string TCommandPanel::SelectedCaption() const {
    return selected_ ? StripAccelerator(selected_->Caption()) : std::string();
}

std::string TCommandPanel::TakePendingCaption() {
    // The caption is handed out once, because taking it also clears it.
    std::string caption = StripAccelerator(pendingCaption_);
    pendingCaption_.clear();
    return caption;
}

void TCommandPanel::RefreshCommands() {
    const auto now = static_cast<std::int64_t>(Host().TickCount());
    // RefreshDue throttles refreshes by the host's tick count, and Run moves lastRefresh_ through
    // RefreshSoon when it notes a pending caption.
    if (!RefreshDue(lastRefresh_, now)) return;
    lastRefresh_ = now;
    ApplyStates();
}

void TCommandPanel::ApplyStates() {
    if (!root_) return;
    const auto commands = Commands();
    for (std::size_t i = commands.size(); i-- > 0;) {
        const TCommandState state = CommandState(commands[i], *root_);
        QAction& action = *actions_[i];
        action.setEnabled(state.Enabled);
        if (action.isCheckable()) action.setChecked(state.Ticked);
        // Only commands with a state rule get their picture from the state, through CommandImage.
        if (commands[i].State != TStateRule::None) action.setIcon(CommandImage(state.ImageIndex));
    }
}

void TCommandPanel::BeginSliderUpdate() {
    // Every slider is suspended, so each call must be paired with EndSliderUpdate.
    for (TSliderFrame* slider : sliders_) slider->Suspend();
}

void TCommandPanel::EndSliderUpdate() {
    for (TSliderFrame* slider : sliders_) slider->Resume();
}

void TCommandPanel::SetPanelCursor(const QCursor& cursor) {
    setCursor(cursor);
    for (TSliderFrame* slider : sliders_) slider->SetCursor(cursor);
}

bool TCommandPanel::KeyPressed(const QKeyEvent& event) {
    // Keys typed with AltGr held, AltGr itself and group-switched keys are left unhandled, so
    // characters typed on such layouts never fire commands. Meta combinations are left unhandled
    // as well.
    if (altGrHeld_ || event.key() == Qt::Key_AltGr || (event.modifiers() & Qt::GroupSwitchModifier))
        return false;
    if (event.modifiers() & Qt::MetaModifier) return false;
    const auto stroke = StrokeOf(event.key(), event.modifiers());
    if (!stroke) return false;
    // Commands are tried before param entries, so a command shortcut wins when both match.
    if (const auto index = CommandForKey(*stroke)) {
        Run(*index);
        return true;
    }
    if (const auto index = ParamEntryForKey(*stroke)) {
        RunParamEntry(*index);
        return true;
    }
    return false;
}

bool TCommandPanel::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_AltGr)
            altGrHeld_ = event->type() == QEvent::KeyPress;
        break;
    case QEvent::ApplicationDeactivate:
        // A key let go in another window is never seen here.
        altGrHeld_ = false;
        break;
    default:
        break;
    }
    // The filter only watches and always returns false, so every event continues to its target.
    return false;
}

template <typename Work>
void TCommandPanel::Guarded(Work&& work) {
    try {
        work();
    } catch (const std::exception& error) {
        if (OnError)
            OnError(error.what());
        else
            QMessageBox::critical(window(), QApplication::applicationName(), QString::fromUtf8(error.what()));
    }
}

void TCommandPanel::Run(std::size_t index) {
    if (!root_) return;
    const TCommand& command = Commands()[index];
    // The enabled check runs inside Guarded because evaluating the state may throw.
    Guarded([&] {
        if (!CommandState(command, *root_).Enabled) return;
        if (NotesPendingCaption(command)) {
            pendingCaption_ = std::string(command.Caption);
            // The caption is stored before the effect runs, and the next refresh is brought
            // forward.
            lastRefresh_ = RefreshSoon(static_cast<std::int64_t>(Host().TickCount()));
        }
        RunEffect(command);
    });
}

void TCommandPanel::RunParamEntry(std::size_t index) {
    if (!root_) return;
    Guarded([&] {
        // A missing path, or a node that is not an event, is passed over without a message.
        if (auto* event = dynamic_cast<TEventNode*>(root_->FindNode(ParamEntries()[index].Path)))
            event->Fire();
    });
}

void TCommandPanel::RunEffect(const TCommand& command) {
    switch (command.Effect) {
    case TCommandEffect::ParamKey:
        ParamKey(command.Key);
        return;
    case TCommandEffect::Step:
        StepSelected(command.Tag);
        return;
    case TCommandEffect::Reset:
        if (selected_) selected_->ResetToMin();
        return;
    case TCommandEffect::Popup:
        Popup();
        return;
    case TCommandEffect::About:
        if (OnAbout) OnAbout();
        return;
    case TCommandEffect::Release:
        if (OnRelease) OnRelease();
        return;
    default:
        // Every other effect works on the nodes, receiving the subject's serial number when a
        // subject is set.
        ApplyNodeEffect(command, *root_,
                        subject_ ? std::optional<std::int32_t>(subject_->SerialNumber()) : std::nullopt);
        return;
    }
}

void TCommandPanel::ParamKey(char key) {
    // 'F' cycles the fit mode through NextFit. '*' toggles animation, where AnimateToggle weighs
    // the last toggle time against the current tick and returns both the new value and the time to
    // keep. Other keys rebind sliders through KeyPlan.
    if (key == 'F') {
        TConfigNode& fit = NodeAt(*root_, kDetailFit);
        fit.SetAsInteger(NextFit(fit.GetAsInteger()));
    } else if (key == '*') {
        TConfigNode& animate = NodeAt(*root_, kDetailAnimate);
        const TAnimateStep step = AnimateToggle(lastAnimate_, static_cast<std::int64_t>(Host().TickCount()),
                                                animate.GetAsInteger());
        lastAnimate_ = step.LastAnimate;
        animate.SetAsInteger(step.Value);
    } else {
        ApplyPlan(KeyPlan(key));
    }
}

void TCommandPanel::ApplyPlan(const TKeyPlan& plan) {
    for (const TSliderBinding& binding : plan.Bindings) BindByKey(binding.Slider, binding.Key);
    // A negative Selected leaves the current selection as it is.
    if (plan.Selected >= 0) Select(plan.Selected);
}

void TCommandPanel::BindByKey(int slider, char key) {
    const TConfigNode* detail = root_ ? root_->FindNode(kDetail) : nullptr;
    // If the detail branch or a node for the key is missing, the slider keeps its current binding.
    if (TScalarNode* node = detail ? FindByKey(*detail, key) : nullptr)
        sliders_[static_cast<std::size_t>(slider)]->Bind(node);
}

void TCommandPanel::BindByPath(int slider, std::string_view path) {
    sliders_[static_cast<std::size_t>(slider)]->Bind(&NodeToBind(*root_, path));
}

void TCommandPanel::Select(int slider) {
    // The slider index must lie within sliders_. Exactly one slider ends highlighted, and it
    // becomes selected_.
    for (std::size_t i = 0; i < sliders_.size(); ++i)
        sliders_[i]->SetHighlighted(static_cast<int>(i) == slider);
    selected_ = sliders_[static_cast<std::size_t>(slider)];
}

void TCommandPanel::StepSelected(int tag) {
    // The sign of tag gives the direction, and any magnitude other than 1 makes a large step: tag
    // -2 gives StepBy(-1, true).
    if (selected_) selected_->StepBy(tag > 0 ? 1 : -1, std::abs(tag) != 1);
}

void TCommandPanel::Popup() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize();
    // The menu opens at the middle of the primary screen; with no screen, size is invalid and the
    // point works out to (0,0).
    contextMenu_->popup(QPoint(size.width() / 2, size.height() / 2));
}

void TCommandPanel::NodeChanged(TConfigNode& node) {
    // Listened nodes other than level and scaling are ignored here.
    if (&node != level_ && &node != scaling_) return;
    Guarded([&] { ReconfigureLevel(); });
}

void TCommandPanel::ReconfigureLevel() {
    auto* mapping = dynamic_cast<TColorMapping*>(root_->FindNode(kDetailMapping));
    if (!scaling_ || !mapping) return;
    TScalingNode& scaling = *scaling_;
    // A dirty scaling is refreshed before its values are read, so the conversions use current
    // data.
    if (scaling.Dirty()) scaling.Refresh();
    // The window's raw bounds are converted to scaled values under the present scaling.
    const double low = scaling.RawToValue(mapping->WindowLow(), true);
    const double high = scaling.RawToValue(mapping->WindowHigh(), false);
    const auto present = [](TScalarNode& node, double min, double max, std::int32_t steps,
                            const std::string& units) {
        node.BeginUpdate();
        node.SetMin(min);
        node.SetMax(max);
        node.SetSteps(steps);
        node.SetUnits(units);
        node.EndUpdate(false);
    };
    TScalarNode& lowNode = NodeAt<TScalarNode>(*level_, "low");
    TScalarNode& highNode = NodeAt<TScalarNode>(*level_, "high");
    // Low, high and center all take the scaling's value range, step count and units.
    for (TScalarNode* node : {&lowNode, &highNode, &NodeAt<TScalarNode>(*level_, "center")})
        present(*node, scaling.MinValue(), scaling.MaxValue(), scaling.StepCount(), scaling.UnitsText());
    // Width runs from zero to the span of the scale, with RawHigh + 1 steps: a scale from -1024 to
    // 3071 gives a width range of 0..4095.
    present(NodeAt<TScalarNode>(*level_, "width"), 0, std::abs(scaling.MaxValue() - scaling.MinValue()),
            scaling.RawHigh() + 1, "\xC2\xB1" + scaling.UnitsText());
    // The window bounds are assigned only after the new ranges are in place.
    lowNode.SetAsFloat(low);
    highNode.SetAsFloat(high);
    ApplyPlan(LevelPlan(scaling.Centered()));
}

} // namespace tarvicon
