/*
 * Builds the about dialog and the application icon. AboutLines assembles the dialog's text, and
 * its system line combines QSysInfo's product, kernel and architecture with the process's
 * address-space size read from /proc/self/status. ApplicationIcon registers the embedded resources
 * once, then renders one SVG at several pixel sizes. MakeAboutBox places the icon beside the lines
 * above an OK button. ShowAboutBox runs the dialog modally and gives up ownership if a parent
 * destroyed it during the run.
 */
#include "app/AboutBoxes.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QVBoxLayout>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string_view>

// The resources live in a static library: nothing references them, so they are registered by hand.
static void InitAppResources() {
    // Qt's resource-initialisation macro cannot be used inside a namespace, which is why this
    // helper sits outside tarvicon.
    Q_INIT_RESOURCE(app);
}

namespace tarvicon {

namespace {

constexpr const char* Company = "Quintar";
constexpr const char* Product = "Tarvicon";
constexpr const char* Description = "DICOM volume viewer";
constexpr int IconSize = 64;

// The process's virtual address space in bytes ("VmSize" of /proc/self/status); 0 when unknown.
std::uint64_t AddressSpaceBytes() {
    // Where the file cannot be opened, getline fails at once and the function returns 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    constexpr std::string_view key = "VmSize:";
    while (std::getline(status, line)) {
        // Only the first "VmSize:" line is parsed, and its value is in kilobytes. For example,
        // "VmSize:   123456 kB" skips the blanks, parses 123456 (from_chars stops at the space
        // before "kB") and returns 126418944.
        if (!line.starts_with(key)) continue;
        const std::size_t digits = line.find_first_not_of(" \t", key.size());
        if (digits == std::string::npos) return 0;
        std::uint64_t kilobytes = 0;
        const auto [end, error] = std::from_chars(line.data() + digits, line.data() + line.size(), kilobytes);
        return error == std::errc() ? kilobytes * 1024 : 0;
    }
    return 0;
}

std::string Decimal(std::uint64_t value) {
    // 24 characters hold the 20 digits of the largest uint64_t, so to_chars cannot run out of room
    // and end is always valid.
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

// "OS: " + product + " (" + kernel + ") " + processor architecture + " " + address space + "B".
std::string SystemLine() {
    // An unknown address space shows as "0B".
    return "OS: " + QSysInfo::prettyProductName().toStdString() + " (" +
           QSysInfo::kernelType().toStdString() + " " + QSysInfo::kernelVersion().toStdString() + ") " +
           QSysInfo::currentCpuArchitecture().toStdString() + " " + Decimal(AddressSpaceBytes()) + "B";
}

QLabel* Line(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // Plain text keeps system strings from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

std::vector<std::string> AboutLines() {
    return {std::string(Company) + " " + Product,      Product,      Description,
            std::string("Verze: ") + TARVICON_VERSION, SystemLine(), Company};
}

QIcon ApplicationIcon() {
    // The static's initialiser runs InitAppResources once per process, on the first call; the
    // comma expression only yields a value to store.
    static const bool registered = (InitAppResources(), true);
    (void)registered;
    QSvgRenderer renderer(QStringLiteral(":/app/tarvicon.svg"));
    QIcon icon;
    // If the resource is missing or unparsable, the icon stays empty and pixmaps taken from it are
    // null.
    if (!renderer.isValid()) return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        // render scales the whole SVG to each pixmap, so every size is drawn fresh rather than
        // scaled from another bitmap.
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

std::unique_ptr<QDialog> MakeAboutBox(QWidget* parent) {
    auto box = std::make_unique<QDialog>(parent);
    box->setWindowTitle(QStringLiteral("About Application..."));
    box->setModal(true);
    const QIcon icon = ApplicationIcon();
    box->setWindowIcon(icon);

    auto* picture = new QLabel(box.get());
    picture->setObjectName(QStringLiteral("Icon"));
    picture->setPixmap(icon.pixmap(IconSize, IconSize));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    const std::vector<std::string> lines = AboutLines();
    auto* text = new QVBoxLayout;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        QLabel* line = Line(lines[index], box.get());
        // Index 1 is the second entry of AboutLines; reordering that list moves the enlarged bold
        // font to another line.
        if (index == 1) { // the module name
            QFont large = line->font();
            large.setPointSizeF(large.pointSizeF() * 2);
            large.setBold(true);
            line->setFont(large);
        }
        text->addWidget(line);
    }

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addSpacing(12);
    top->addLayout(text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box.get());
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);

    auto* layout = new QVBoxLayout(box.get());
    // The fixed-size constraint sizes the dialog to its layout and keeps the user from resizing
    // it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(top);
    layout->addWidget(buttons);
    return box;
}

void ShowAboutBox(QWidget* parent) {
    std::unique_ptr<QDialog> box = MakeAboutBox(parent);
    // The QPointer becomes null if the dialog is deleted during exec. Releasing the unique_ptr
    // then avoids deleting the dialog a second time.
    const QPointer<QDialog> alive(box.get());
    box->exec();
    // A parent closed while the box was open has taken the box along.
    if (!alive) (void)box.release();
}

} // namespace tarvicon
