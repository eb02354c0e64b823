/*
 * Tests the about box at three levels: the text lines it is built from, the dialog that shows
 * them, and the blocking call that shows and disposes of the dialog. AboutLines supplies six
 * lines. MakeAboutBox turns them into a modal dialog with an icon label and an OK button.
 * ShowAboutBox runs such a dialog until OK closes it. The dialog tests find the OK button through
 * the dialog's button box.
 */
#include "app/AboutBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvicon {
namespace {

// Returns null when the dialog has no button box, or when its box has no OK button, so callers
// check the result before clicking.
QPushButton* OkButton(const QDialog& box) {
    const auto* buttons = box.findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
}

TEST(AboutBoxTest, LinesNameTheProjectVersionAndSystem) {
    const std::vector<std::string> lines = AboutLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Quintar Tarvicon");
    EXPECT_EQ(lines[1], "Tarvicon");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_EQ(lines[2].find('\n'), std::string::npos);
    EXPECT_EQ(lines[3], std::string("Verze: ") + TARVICON_VERSION);
    EXPECT_EQ(lines[5], "Quintar");

    // "OS: " + product + " (" + kernel + ") " + architecture + " " + address space + "B"
    const QString system = QString::fromStdString(lines[4]);
    // The expected prefix ends with the space before the address-space figure. That figure is not
    // predictable, so the text after the prefix is matched on its own.
    const QString expectedStart = "OS: " + QSysInfo::prettyProductName() + " (" + QSysInfo::kernelType() +
                                  " " + QSysInfo::kernelVersion() + ") " +
                                  QSysInfo::currentCpuArchitecture() + " ";
    EXPECT_TRUE(system.startsWith(expectedStart)) << lines[4];
    const QString space = system.mid(expectedStart.size());
    // The rest must be a decimal number of at least seven digits with no leading zero, followed by
    // B, e.g. "1048576B".
    EXPECT_TRUE(QRegularExpression("^[1-9][0-9]{6,}B$").match(space).hasMatch()) << lines[4];
}

TEST(AboutBoxTest, BoxShowsTheIconAndLinesAndClosesWithOk) {
    QWidget owner;
    const std::unique_ptr<QDialog> box = MakeAboutBox(&owner);
    EXPECT_EQ(box->windowTitle(), "About Application...");
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(box->parentWidget(), &owner);

    const auto* icon = box->findChild<QLabel*>("Icon");
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_FALSE(box->windowIcon().isNull());

    QStringList shown;
    const QLabel* moduleName = nullptr;
    // Collects every label except the icon in child order, so the comparison below also checks the
    // order of the lines.
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (label == icon) continue;
        shown << label->text();
        if (label->text() == "Tarvicon") moduleName = label;
    }
    QStringList expected;
    for (const std::string& line : AboutLines()) expected << QString::fromStdString(line);
    // The address space may have grown between the two readings; the rest is the same.
    ASSERT_EQ(shown.size(), expected.size());
    // section(' ', 0, -2) drops the last space-separated field, which is the address-space figure.
    // Only that field may differ between the dialog's reading and the second AboutLines call.
    shown[4] = shown[4].section(' ', 0, -2);
    expected[4] = expected[4].section(' ', 0, -2);
    EXPECT_EQ(shown, expected);
    ASSERT_NE(moduleName, nullptr);
    // The module name must be drawn in a font more than one and a half times the dialog's base
    // point size.
    EXPECT_GT(moduleName->font().pointSizeF(), box->font().pointSizeF() * 1.5);

    box->show();
    ASSERT_NE(OkButton(*box), nullptr);
    OkButton(*box)->click();
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->result(), QDialog::Accepted);
}

TEST(AboutBoxTest, ShowAboutBoxWaitsForOkAndReleasesTheBox) {
    QWidget owner;
    QPointer<QDialog> shownBox;
    // A zero-delay timer fires only once ShowAboutBox has entered its modal loop. At that point
    // the active modal widget is the box, and clicking OK ends the loop so ShowAboutBox can
    // return.
    QTimer::singleShot(0, &owner, [&shownBox] {
        shownBox = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (shownBox && OkButton(*shownBox)) OkButton(*shownBox)->click();
    });
    ShowAboutBox(&owner);
    // A QPointer becomes null when its dialog is destroyed. Together with the owner having no
    // dialog children, this checks that nothing outlives the call.
    EXPECT_TRUE(shownBox.isNull()); // it was shown, then released
    EXPECT_TRUE(owner.findChildren<QDialog*>().isEmpty());
}

} // namespace
} // namespace tarvicon
