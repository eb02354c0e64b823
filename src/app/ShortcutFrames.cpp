/*
 * Builds the shortcut bar as three toolbars in a row: a front bar with the Menu, Help, Auto and
 * Preset buttons, then two key bars of which only one is visible at a time. The constructor
 * creates 24 actions: F1–F12 go on keyBar_, while Alt+F1–Alt+F12 go on altKeyBar_ and into the Alt
 * menu. ClearPresets then leaves all of them hidden and disabled. AddPresetKey gives a preset
 * index to the action whose shortcut matches the key text and reveals the keys up to it; a
 * triggered action hands its stored index to OnPreset. ShowAltSet swaps the two key bars.
 */
#include "app/ShortcutFrames.h"

#include <QAction>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace tarvicon {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// "F1" … "F12" for the plain keys, "Alt+F1" … "Alt+F12" for the Alt keys.
QString KeyText(std::size_t i) {
    // For example, i = 13 gives "Alt+F2"; i % 12 + 1 numbers both sets from 1.
    return QString(i < 12 ? "F%1" : "Alt+F%1").arg(i % 12 + 1);
}

// The height the bars take once keys are assigned.
constexpr int kBarHeight = 25;

QToolBar* MakeBar(const QString& name, QWidget* parent) {
    // Each bar is fixed in place, shows text only and has no margins, so the bars sit flush side
    // by side.
    auto* bar = new QToolBar("Preset", parent);
    bar->setObjectName(name);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setContentsMargins(0, 0, 0, 0);
    return bar;
}

QToolButton* MakeButton(const QString& name, const QString& caption, const QString& hint, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(caption);
    button->setToolTip(hint);
    button->setStatusTip(hint);
    button->setAutoRaise(true);
    return button;
}

} // namespace

TShortcutFrame::TShortcutFrame(QWidget* parent)
    : QWidget(parent), helpAddress_(QUrl::fromLocalFile(TARVICON_HELP_PAGE)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The buttons in front of both key sets.
    QToolBar* front = MakeBar("FrontBar", this);
    menuButton_ = MakeButton("DropDownMenu", "Menu", "Dropdown main menu", front);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuPlace_ = front->addWidget(menuButton_);
    // The button stays hidden until SetDropDownMenu gives it a menu; hiding the action that
    // addWidget returned hides the button with it.
    menuPlace_->setVisible(false);

    helpAction_ = new QAction("Help", this);
    helpAction_->setObjectName("HelpAction");
    helpAction_->setToolTip("Help on application");
    helpAction_->setStatusTip("Help on application");
    helpAction_->setShortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Slash));
    // The tag keeps the help action's data apart from the preset indices and from −1.
    helpAction_->setData(kHelpActionTag);
    connect(helpAction_, &QAction::triggered, this, [this] { QDesktopServices::openUrl(helpAddress_); });
    QToolButton* help = MakeButton("HelpButton", {}, {}, front);
    help->setDefaultAction(helpAction_);
    front->addWidget(help);

    autoButton_ = MakeButton("AutoButton", "Auto", "Autosetup by modality", front);
    front->addWidget(autoButton_);

    altMenu_ = new QMenu(this);
    altMenu_->setObjectName("AltMenu");
    altMenu_->setToolTipsVisible(true);
    QToolButton* altButton = MakeButton("PresetButton", "Preset", "Secondary function keys Alt+Fn", front);
    altButton->setPopupMode(QToolButton::InstantPopup);
    altButton->setMenu(altMenu_);
    front->addWidget(altButton);
    layout->addWidget(front);

    keyBar_ = MakeBar("KeyBar", this);
    altKeyBar_ = MakeBar("AltKeyBar", this);
    // The plain set shows first; ShowAltSet swaps the two bars.
    altKeyBar_->hide();
    layout->addWidget(keyBar_);
    layout->addWidget(altKeyBar_);
    layout->addStretch(1);

    for (std::size_t i = 0; i < actions_.size(); ++i) {
        QToolBar* bar = i < 12 ? keyBar_ : altKeyBar_;
        // True for i = 4, 8, 16 and 20. The slot i / 4 − 1 − i / 12 maps these to 0, 1, 2 and 3;
        // for example, 16 / 4 − 1 − 1 = 2.
        if (i % 4 == 0 && i % 12 != 0) {
            // The keys in groups of four; the gap before a group shows with the group.
            auto* gap = new QWidget(bar);
            gap->setFixedWidth(8);
            spacers_[i / 4 - 1 - i / 12] = bar->addWidget(gap);
            // Qt menus have no columns: the Alt menu's groups are parted by separators.
            if (i > 12) altMenu_->addSeparator();
        }
        auto* action = new QAction(this);
        action->setObjectName(QString(i < 12 ? "F%1Action" : "AltF%1Action").arg(i % 12 + 1));
        action->setShortcut(QKeySequence(KeyText(i)));
        connect(action, &QAction::triggered, this, [this, action] {
            // Only an assigned key reaches OnPreset, and it passes the index that AddPresetKey
            // stored.
            if (action->isEnabled() && OnPreset) OnPreset(action->data().toInt());
        });
        bar->addAction(action);
        if (i >= 12) altMenu_->addAction(action);
        actions_[i] = action;
    }

    // The frame's height is taken from the plain bar before any key is assigned.
    setFixedHeight(keyBar_->sizeHint().height());
    ClearPresets();
}

void TShortcutFrame::ClearPresets() {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        QAction* action = actions_[i];
        // The caption falls back to the key's portable text, such as "Alt+F3".
        const QString key = action->shortcut().toString(QKeySequence::PortableText);
        action->setData(-1);
        action->setEnabled(false);
        action->setText(key);
        action->setToolTip("Preset key " + key);
        action->setStatusTip("Preset key " + key);
        action->setVisible(false);
    }
    for (QAction* spacer : spacers_) spacer->setVisible(false);
}

void TShortcutFrame::AddPresetKey(const std::string& key, const std::string& caption, int index,
                                  const std::string& hint) {
    const QKeySequence wanted = QKeySequence::fromString(Q(key), QKeySequence::PortableText);
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        QAction* action = actions_[i];
        // The 24 shortcuts are distinct, so at most one action matches; a key text that does not
        // parse matches none.
        if (wanted.isEmpty() || action->shortcut() != wanted) continue;
        action->setData(index);
        action->setEnabled(true);
        action->setText(Q(caption));
        action->setToolTip(Q(hint));
        action->setStatusTip(Q(hint));
        // The keys before the assigned one also show, staying disabled if they are unassigned:
        // assigning Alt+F3 (i = 14) shows all of F1–F12 and Alt+F1–Alt+F3.
        for (std::size_t j = 0; j <= i; ++j) actions_[j]->setVisible(true);
    }
    // The gap before F5 shows with F5, and so on.
    constexpr std::array<std::size_t, 4> kAfter = {4, 8, 16, 20};
    for (std::size_t s = 0; s < spacers_.size(); ++s)
        spacers_[s]->setVisible(actions_[kAfter[s]]->isVisible());
    keyBar_->setFixedHeight(kBarHeight);
    altKeyBar_->setFixedHeight(kBarHeight);
    keyBar_->updateGeometry();
}

void TShortcutFrame::ShowAltSet(bool altHeld) {
    if (AltSetShown() == altHeld) return;
    altKeyBar_->setVisible(altHeld);
    keyBar_->setVisible(!altHeld);
}

bool TShortcutFrame::AltSetShown() const {
    // isHidden reflects only an explicit hide, so the answer is correct even before the frame
    // itself is shown.
    return !altKeyBar_->isHidden();
}

int TShortcutFrame::PresetOf(const std::string& key) const {
    const QKeySequence wanted = QKeySequence::fromString(Q(key), QKeySequence::PortableText);
    for (const QAction* action : actions_)
        if (!wanted.isEmpty() && action->shortcut() == wanted) return action->data().toInt();
    return -1;
}

void TShortcutFrame::SetDropDownMenu(QMenu* menu) {
    menuButton_->setMenu(menu);
    // A null menu hides the Menu button again.
    menuPlace_->setVisible(menu != nullptr);
}

} // namespace tarvicon
