// The shortcut bar's preset keys and the preset page's menus and parameter tree.

#include "app/PresetFrames.h"
#include "app/ShortcutFrames.h"
#include "config/ConfigDocuments.h"
#include "config/Schema.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvicon {
namespace {

// Visible, enabled, caption and tag of every key, "F1" … "Alt+F12" in order.
struct TKeyState {
    // Whether the key's action is visible.
    bool Visible;
    // Whether the key's action is enabled.
    bool Enabled;
    // The key's action text, which is the preset caption when a preset is assigned.
    std::string Caption;
    // The action's data as an int: the preset index, or -1 for a key with no preset.
    int Tag;
};

// Reads the frame's actions in order, so index i of the result describes key KeyName(i).
std::vector<TKeyState> KeyStates(const TShortcutFrame& frame) {
    std::vector<TKeyState> states;
    for (const QAction* action : frame.Actions())
        states.push_back(
            {action->isVisible(), action->isEnabled(), action->text().toStdString(), action->data().toInt()});
    return states;
}

// Indices 0–11 map to F1–F12 and 12–23 to Alt+F1–Alt+F12; for example, i = 14 gives "Alt+F" + (14
// % 12 + 1) = "Alt+F3".
std::string KeyName(std::size_t i) {
    return (i < 12 ? "F" : "Alt+F") + std::to_string(i % 12 + 1);
}

// The texts of a bar's visible key buttons, left to right.
std::vector<std::string> ShownButtons(const QToolBar& bar) {
    // Only tool buttons whose action is visible and carries a shortcut are counted; other actions
    // of the bar are skipped.
    std::vector<std::string> texts;
    for (QAction* action : bar.actions())
        if (auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(action));
            button && action->isVisible() && !action->shortcut().isEmpty())
            texts.push_back(button->text().toStdString());
    return texts;
}

TEST(ShortcutBarTest, AKeyShowsTheKeysUpToItAndEnablesItAlone) {
    struct TCase {
        const char* Key;
        int Shown;    // keys visible from F1 on
        int Assigned; // position of the assigned key, -1 for none
    };
    // The lower-case "alt+f3" gets the same result as "Alt+F3": index 14, so 15 keys are shown.
    // Ctrl+A, F13 and the empty key match no preset key, so every key stays hidden and disabled.
    const TCase cases[] = {
        {"F2", 2, 1},      {"F12", 12, 11}, {"Alt+F3", 15, 14}, {"alt+f3", 15, 14},
        {"Ctrl+A", 0, -1}, {"F13", 0, -1},  {"", 0, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        TShortcutFrame frame;
        frame.AddPresetKey(c.Key, "Brain", 7, "CT brain window");
        const std::vector<TKeyState> states = KeyStates(frame);
        for (std::size_t i = 0; i < states.size(); ++i) {
            SCOPED_TRACE(KeyName(i));
            const bool assigned = static_cast<int>(i) == c.Assigned;
            // A key is visible exactly when its index is below Shown; for F2 that means indices 0
            // and 1.
            EXPECT_EQ(states[i].Visible, static_cast<int>(i) < c.Shown);
            EXPECT_EQ(states[i].Enabled, assigned);
            EXPECT_EQ(states[i].Caption, assigned ? "Brain" : KeyName(i));
            EXPECT_EQ(states[i].Tag, assigned ? 7 : -1);
            // An assigned key's tooltip is the preset's hint; every other key's tooltip names the
            // key.
            EXPECT_EQ(frame.Actions()[i]->toolTip().toStdString(),
                      assigned ? "CT brain window" : "Preset key " + KeyName(i));
        }
        // PresetOf gives the tag 7 for a matched key and -1 for a key that does not match.
        EXPECT_EQ(frame.PresetOf(c.Key), c.Assigned >= 0 ? 7 : -1);
    }
}

TEST(ShortcutBarTest, TheDocumentsLaterPresetOwnsASharedKeyAndClearingResetsEveryKey) {
    TConfigDocument document;
    // Two presets share F2, Ctrl+A is no preset key, and Bone sits on Alt+F3; the indices are the
    // presets' positions 0 to 3.
    document.LoadXml(R"(<initialize><presets>
        <preset caption="Brain" hint="CT brain window" shortcut="F2"/>
        <preset caption="Lung" shortcut="F2"/>
        <preset caption="Hidden" shortcut="Ctrl+A"/>
        <preset caption="Bone" hint="CT bone window" shortcut="Alt+F3"/>
    </presets></initialize>)");
    TShortcutFrame frame;
    // The later preset on F2 (Lung, index 1) replaces Brain when the keys are added in document
    // order.
    for (const TPresetShortcut& shortcut : document.PresetShortcuts({}))
        frame.AddPresetKey(shortcut.Key, shortcut.Caption, shortcut.Index, shortcut.Hint);
    EXPECT_EQ(frame.PresetOf("F2"), 1);
    EXPECT_EQ(frame.Actions()[1]->text(), "Lung");
    EXPECT_EQ(frame.PresetOf("Alt+F3"), 3);
    int enabled = 0;
    for (const QAction* action : frame.Actions()) enabled += action->isEnabled();
    // Only F2 and Alt+F3 end up enabled; the Ctrl+A preset enables no key.
    EXPECT_EQ(enabled, 2);

    // ClearPresets returns every key to its bare name, tag -1, disabled and hidden.
    frame.ClearPresets();
    for (std::size_t i = 0; i < frame.Actions().size(); ++i) {
        const QAction& action = *frame.Actions()[i];
        EXPECT_EQ(action.data().toInt(), -1);
        EXPECT_FALSE(action.isEnabled());
        EXPECT_FALSE(action.isVisible());
        EXPECT_EQ(action.text().toStdString(), KeyName(i));
    }
    // The help key is no preset key: clearing leaves it.
    EXPECT_TRUE(frame.HelpAction().isEnabled());
    // The help action keeps its own tag, kHelpActionTag, after clearing.
    EXPECT_EQ(frame.HelpAction().data().toInt(), kHelpActionTag);
}

TEST(ShortcutBarTest, AltShowsTheAltBarWithThePresetsCaption) {
    TShortcutFrame frame;
    frame.AddPresetKey("Alt+F3", "Bone", 4, "CT bone window");
    auto* plain = frame.findChild<QToolBar*>("KeyBar");
    auto* alt = frame.findChild<QToolBar*>("AltKeyBar");
    ASSERT_TRUE(plain && alt);
    EXPECT_FALSE(frame.AltSetShown());
    EXPECT_TRUE(alt->isHidden());

    // Showing the Alt set hides the plain bar.
    frame.ShowAltSet(true);
    EXPECT_TRUE(plain->isHidden());
    EXPECT_FALSE(alt->isHidden());
    // Assigning Alt+F3 made keys 0–14 visible, so the Alt bar shows three buttons, and all 12
    // plain keys count as shown even while their bar is hidden, because ShownButtons checks the
    // action's visibility rather than the widget's.
    EXPECT_EQ(ShownButtons(*alt), (std::vector<std::string>{"Alt+F1", "Alt+F2", "Bone"}));
    EXPECT_EQ(ShownButtons(*plain).size(), 12u);
    // Calling ShowAltSet(true) a second time leaves the Alt set shown.
    frame.ShowAltSet(true);
    EXPECT_TRUE(frame.AltSetShown());

    frame.ShowAltSet(false);
    EXPECT_FALSE(plain->isHidden());
    EXPECT_TRUE(alt->isHidden());
}

// OnPreset receives the tag of the triggered key, not its position.
TEST(ShortcutBarTest, AnAssignedKeyReportsItsPresetAndADisabledOneNothing) {
    TShortcutFrame frame;
    std::vector<int> applied;
    frame.OnPreset = [&](int index) { applied.push_back(index); };
    frame.AddPresetKey("F3", "Soft", 5, "CT soft tissue window");
    frame.AddPresetKey("Alt+F2", "Hot", 9, "PET hot");

    // Key 2 is F3, pressed through its button; key 13 is Alt+F2, triggered directly.
    auto* button =
        qobject_cast<QToolButton*>(frame.findChild<QToolBar*>("KeyBar")->widgetForAction(frame.Actions()[2]));
    ASSERT_NE(button, nullptr);
    button->click();
    frame.Actions()[13]->trigger();
    // Neither of these calls reaches OnPreset, because F1 is disabled and Alt+F3 is disabled and
    // hidden, so only 5 and 9 are recorded.
    frame.Actions()[0]->trigger();  // F1 shows but has no preset
    frame.Actions()[14]->trigger(); // Alt+F3 is hidden
    EXPECT_EQ(applied, (std::vector<int>{5, 9}));
}

TEST(ShortcutBarTest, ThePresetButtonListsTheAltKeysInThreeGroups) {
    TShortcutFrame frame;
    std::vector<std::string> items;
    for (const QAction* action : frame.AltMenu().actions())
        items.push_back(action->isSeparator() ? "|" : action->shortcut().toString().toStdString());
    EXPECT_EQ(items,
              (std::vector<std::string>{"Alt+F1", "Alt+F2", "Alt+F3", "Alt+F4", "|", "Alt+F5", "Alt+F6",
                                        "Alt+F7", "Alt+F8", "|", "Alt+F9", "Alt+F10", "Alt+F11", "Alt+F12"}));
    const auto* altButton = frame.findChild<QToolButton*>("PresetButton");
    ASSERT_NE(altButton, nullptr);
    EXPECT_EQ(altButton->text(), "Preset");
    EXPECT_EQ(altButton->toolTip(), "Secondary function keys Alt+Fn");
    // The Preset button opens the same menu object that AltMenu returns.
    EXPECT_EQ(altButton->menu(), &frame.AltMenu());
}

TEST(ShortcutBarTest, TheMenuButtonShowsOnceItHasTheWindowsMenu) {
    TShortcutFrame frame;
    frame.show();
    auto* menuButton = frame.findChild<QToolButton*>("DropDownMenu");
    ASSERT_NE(menuButton, nullptr);
    // Qt events are processed before each check so that the button's visibility has settled.
    QApplication::processEvents();
    EXPECT_FALSE(menuButton->isVisible());
    QMenu menu;
    frame.SetDropDownMenu(&menu);
    QApplication::processEvents();
    EXPECT_TRUE(menuButton->isVisible());
    EXPECT_EQ(menuButton->menu(), &menu);
}

TEST(ShortcutBarTest, HelpOpensTheProjectsReadme) {
    TShortcutFrame frame;
    QAction& help = frame.HelpAction();
    EXPECT_EQ(help.text(), "Help");
    EXPECT_EQ(help.toolTip(), "Help on application");
    EXPECT_EQ(help.shortcut(), QKeySequence(Qt::KeypadModifier | Qt::Key_Slash));
    // The data value -747 marks the help action apart from the preset tags.
    EXPECT_EQ(help.data().toInt(), -747);
    EXPECT_TRUE(QFileInfo(frame.HelpAddress().toLocalFile()).isFile())
        << frame.HelpAddress().toString().toStdString();

    // The desktop's handler for files stands in for the browser.
    QTextBrowser browser;
    // File URLs are routed to QTextBrowser::setSource, so the click sets the browser's source
    // instead of launching a program; the handler is removed right away so it cannot affect later
    // tests.
    QDesktopServices::setUrlHandler("file", &browser, "setSource");
    frame.findChild<QToolButton*>("HelpButton")->click();
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(browser.source(), frame.HelpAddress());
}

// The kind is the trimmed text from the first '[' up to the next ']', or the whole hint when it
// has none; for example, "Odd [ level          [level]" yields "level          [level".
TEST(PresetMenuTest, KindIsReadBackFromTheHintsFirstBracket) {
    const std::pair<const char*, const char*> cases[] = {
        {"Preset option          [coloring]", "coloring"},
        {"CT bone window          [preset]", "preset"},
        {"Lung [wide] window          [level]", "wide"},
        {"Odd [ level          [level]", "level          [level"},
        {"[  scaling  ]", "scaling"},
        {"No bracket", "No bracket"},
        {"", ""},
    };
    for (const auto& [hint, kind] : cases) EXPECT_EQ(KindFromHint(hint), kind) << hint;
}

TEST(PresetMenuTest, AnItemShowsItsHintAndAClickReportsKindAndIndex) {
    TConfigDocument document;
    document.LoadXml(R"(<initialize>
        <colorings><coloring caption="Grey" hint="Black to white"/><coloring/></colorings>
        <levels><level caption="Brain"/><level caption="Lung" hint="Lung [wide] window"/></levels>
    </initialize>)");
    TPresetFrame frame;
    std::vector<std::pair<std::string, int>> chosen;
    frame.OnSelectPreset = [&](const std::string& kind, int index) { chosen.emplace_back(kind, index); };
    // Fills the coloring menu and the level menu.
    for (const char* kind : {"coloring", "level"}) frame.FillMenu(kind, document.MenuEntries(kind));
    // After the second fill the level menu still holds 2 items, not 4.
    frame.FillMenu("level", document.MenuEntries("level")); // a second fill replaces the first

    const QList<QAction*> colorings = frame.Menu("coloring").actions();
    ASSERT_EQ(colorings.size(), 2);
    EXPECT_EQ(colorings[0]->text(), "Grey");
    // The tooltip is the hint followed by ten blanks and "[kind]"; an entry with no hint gets
    // "Preset option" in its place.
    EXPECT_EQ(colorings[0]->toolTip(), "Black to white          [coloring]");
    EXPECT_EQ(colorings[1]->text(), "");
    EXPECT_EQ(colorings[1]->toolTip(), "Preset option          [coloring]");
    const QList<QAction*> levels = frame.Menu("level").actions();
    ASSERT_EQ(levels.size(), 2);
    // "preset" is a valid menu that was never filled, so it stays empty.
    EXPECT_TRUE(frame.Menu("preset").isEmpty());

    colorings[1]->trigger();
    levels[0]->trigger();
    // The kind reported for this item is read back from its tooltip, so "Lung [wide] window"
    // reports "wide".
    levels[1]->trigger(); // the bracket in the hint names a kind there is none of
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, int>>{{"coloring", 1}, {"level", 0}, {"wide", 1}}));
    // A kind the frame has no menu for throws std::invalid_argument.
    EXPECT_THROW(frame.Menu("palette"), std::invalid_argument);
}

// The tree's lines, two blanks of indent per level.
std::vector<std::string> TreeLines(const QTreeWidget& tree) {
    std::vector<std::string> lines;
    // std::function lets the lambda call itself; items are added depth first, each parent before
    // its children.
    const std::function<void(const QTreeWidgetItem&, int)> add = [&](const QTreeWidgetItem& item, int depth) {
        lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + item.text(0).toStdString());
        for (int i = 0; i < item.childCount(); ++i) add(*item.child(i), depth + 1);
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i) add(*tree.topLevelItem(i), 0);
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(PresetTreeTest, ListsEveryParameterWithItsValueSortedAndRefreshesOnUpdate) {
    const auto root = CreateParameterTree();
    TPresetFrame frame;
    frame.SetRoot(root.get());
    const std::vector<std::string> lines = TreeLines(frame.Tree());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "preset");
    EXPECT_EQ(lines[1], "  detail");
    // zoom sits at depth 2, under preset and detail, so it gets four blanks of indent.
    EXPECT_TRUE(Contains(lines, "    zoom = 0"));
    EXPECT_TRUE(Contains(lines, "    gamma = 1"));
    // Event nodes show their name without "= value".
    EXPECT_TRUE(Contains(lines, "      next")); // an event node: its name alone

    // Every node has its line, and each level reads in order.
    int nodes = 0;
    const std::function<void(const TConfigNode&)> count = [&](const TConfigNode& node) {
        ++nodes;
        for (int i = 0; i < node.ChildCount(); ++i) count(node.Child(i));
    };
    count(*root);
    // One line per configuration node means no node is missing from the tree or listed twice.
    EXPECT_EQ(static_cast<int>(lines.size()), nodes);
    const std::function<void(const QTreeWidgetItem&)> sorted = [&](const QTreeWidgetItem& item) {
        for (int i = 1; i < item.childCount(); ++i)
            EXPECT_LT(item.child(i - 1)->text(0), item.child(i)->text(0)) << item.text(0).toStdString();
        for (int i = 0; i < item.childCount(); ++i) sorted(*item.child(i));
    };
    sorted(*frame.Tree().topLevelItem(0));

    // A change shows after "Update", which opens the first line.
    root->FindNode("detail/zoom")->SetAsFloat(2);
    EXPECT_TRUE(Contains(TreeLines(frame.Tree()), "    zoom = 0"));
    // Triggering UpdateButton rebuilds the tree from the current values.
    frame.findChild<QAction*>("UpdateButton")->trigger();
    EXPECT_TRUE(Contains(TreeLines(frame.Tree()), "    zoom = 2"));
    EXPECT_TRUE(frame.Tree().topLevelItem(0)->isExpanded());
}

} // namespace
} // namespace tarvicon
