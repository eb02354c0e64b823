// TMainWindow's export: still pictures with their legend, the animation as a GIF or a video, the
// selection frame, the export folder and the cuboid file.

#include "app/MainWindows.h"
#include "app/ProgressForms.h"
#include "catalogue/AnimationFiles.h"
#include "catalogue/Exports.h"
#include "util/Errors.h"
#include "util/Host.h"
#include "util/Progress.h"
#include "views/DicomViewFrames.h"
#include "views/ImageViewRules.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tarvicon {

namespace {

// The still picture's progress stays at least this long, so the user sees that it was saved.
constexpr std::uint64_t kStillShownMs = 444;
// Frames per second of the videos: the GIF's 10 hundredths for the rotation; a slice loop
// plays at the pace of a cine loop.
constexpr int kRotationFps = 10;
constexpr int kSliceLoopFps = 25;

// Keeps only the last path component. For example, "/a/b/study 3.jpg" gives "study 3.jpg". The
// progress caption uses it, and so does the save dialog, whose folder is set separately.
std::string FileNameOnly(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

// exporting_ makes a second request return at once while an animation is being written. The export
// folder is created once and kept in exportStartFolder_. Later exports, and the save dialog's
// start directory, reuse it. If the folder cannot be created, an error is raised before any file
// name is chosen.
void TMainWindow::ExportPicture(bool interactive, bool askLegend, bool animated) {
    if (exporting_) return;
    if (exportStartFolder_.empty()) {
        const std::string folder = ExportFolder();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) RaiseError("Cannot create folder \"" + folder + "\". " + error.message());
        exportStartFolder_ = folder;
    }
    const TDicomObject* object = tree_.SelectedObject();
    std::string file = NextExportName(exportStartFolder_, ExportBaseName(object), animated ? ".gif" : ".jpg");
    if (interactive) {
        file = ChooseExportFile(file, animated);
        // An empty name means the dialog was cancelled, so nothing is saved or logged.
        if (file.empty()) return;
    }
    std::string legend = ExportLegend(object);
    // A cancelled legend dialog does not stop the export; it gives an empty legend.
    if (askLegend) legend = AskLegend(legend);
    if (animated) {
        // False means the progress did not start or the user stopped it. No "Saved" line is logged
        // then.
        if (!ExportAnimation(file, legend)) return;
    } else {
        // A name the view has no writer kind for ends the export without a file and without a log
        // line.
        if (ViewFileKind(file) == TViewFileKind::None) return;
        ExportStill(file, legend);
    }
    Log("Saved " + file);
}

std::string TMainWindow::ChooseExportFile(const std::string& proposed, bool animated) {
    // When start_.Dialogs supplies SavePicture, it alone decides the file, and the Qt dialog is
    // not shown.
    if (start_.Dialogs.SavePicture) return start_.Dialogs.SavePicture(exportStartFolder_, proposed, animated);
    QFileDialog dialog(this, QApplication::applicationDisplayName());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters{"JPEG Image File (*.jpg)", "Bitmaps (*.bmp)"};
    // The animation formats come first, so GIF is the filter that starts selected. JPEG and BMP
    // stay offered after them.
    if (animated)
        filters = QStringList{"Animated GIF (*.gif)", "MP4 Video (*.mp4)", "WebM Video (*.webm)"} + filters;
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(animated ? "gif" : "jpg");
    dialog.setDirectory(QString::fromStdString(exportStartFolder_));
    dialog.selectFile(QString::fromStdString(FileNameOnly(proposed)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst().toStdString();
}

std::string TMainWindow::AskLegend(const std::string& legend) {
    // The legend is converted for editing, and the answer is converted back. A cancel, from either
    // the callback or the dialog, leaves answer empty and so yields an empty legend.
    const std::string shown = LegendForEditing(legend);
    std::optional<std::string> answer;
    if (start_.Dialogs.InputLegend) {
        answer = start_.Dialogs.InputLegend(shown);
    } else {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, QApplication::applicationDisplayName(), "Legend:", QLineEdit::Normal,
                                  QString::fromStdString(shown), &ok);
        if (ok) answer = text.toStdString();
    }
    return answer ? LegendFromEditing(*answer) : std::string();
}

void TMainWindow::ExportStill(const std::string& file, const std::string& legend) {
    // The parameters are stored on the selected object before the save. The matching
    // SelectionChanged runs on both the success path and the error path.
    SelectionChanging(tree_);
    const std::uint64_t t0 = Host().TickCount();
    StartProgress("Saving " + FileNameOnly(file) + "...");
    try {
        views_[0]->SaveToFile(file, legend);
        // The progress is held until kStillShownMs have passed since t0, updated every 10 ms. A
        // save of 100 ms leaves about 344 ms of updates, and a slower save skips the loop.
        for (std::uint64_t now = Host().TickCount(); now - t0 < kStillShownMs; now = Host().TickCount()) {
            UpdateProgress(static_cast<long long>(now - t0), kStillShownMs, legend);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } catch (...) {
        // The writer's message is shown after the dialog has gone.
        EndProgress();
        SelectionChanged(tree_);
        throw;
    }
    EndProgress();
    SelectionChanged(tree_);
}

bool TMainWindow::ExportAnimation(const std::string& file, const std::string& legend) {
    TDicomViewFrame& view = *views_[0];
    if (!view.DicomObject() || !view.Mapping()) RaiseError("The picture is empty");
    const bool rotation = Node(kDetailRotate).GetAsInteger() != 0;
    TConfigNode& slice = Node(kDetailSlice);
    const std::int32_t shownSlice = slice.GetAsInteger();
    // A rotation always has 72 frames, -180° to 175° in steps of 5. A slice loop has one frame per
    // slice, and at least one.
    const int count = rotation ? 72 : std::max(1, view.SliceCount());
    TAnimationWriter writer(file, GifPaletteOf(*view.Mapping()), rotation ? kRotationFps : kSliceLoopFps);

    // The frames are driven here: the animation clocks stand still and idle work waits, and
    // the progress dialog is the only window that takes input.
    exporting_ = true;
    view.HoldAnimations(true);
    if (rotation) view.SetRotateClock(std::max<std::uint64_t>(1, Host().TickCount()));
    view.SetHideCross(!view.PermanentGrid());
    view.SetGridAlpha(0);
    progressForm_->setWindowModality(Qt::ApplicationModal);
    // Its destructor undoes the setup above on every exit: success, cancel or exception. For a
    // slice loop it also puts back the slice number that was shown.
    struct TRestore {
        TMainWindow& form;
        TDicomViewFrame& view;
        bool rotation;
        TConfigNode& slice;
        std::int32_t shownSlice;
        ~TRestore() {
            view.SetHideCross(false);
            view.HoldAnimations(false);
            if (rotation) view.SetRotateClock(std::max<std::uint64_t>(1, Host().TickCount()));
            if (ProgressActive()) EndProgress();
            form.progressForm_->setWindowModality(Qt::NonModal);
            form.exporting_ = false;
            if (!rotation) form.Guarded([&] { slice.SetAsInteger(shownSlice); });
        }
    };
    const TRestore restore{*this, view, rotation, slice, shownSlice};

    if (!StartProgress("Saving " + FileNameOnly(file) + "...")) return false;
    TBitmap32 picture;
    for (int i = 0; i < count; ++i) {
        // For a rotation, i = 0 gives -180° and i = 71 gives 175°, and progress runs over angle +
        // 180 out of 360. For a slice loop, progress is i of count.
        const int angle = -180 + 5 * i;
        const bool going = rotation ? UpdateProgress(angle + 180, 360, std::to_string(angle) + "\u00B0")
                                    : UpdateProgress(i, count, "Slice " + std::to_string(i + 1));
        // A cancel stops before the frame is rendered. The writer is dropped without Save.
        if (!going) return false;
        if (rotation)
            Node(kDetailAngle).SetAsFloat(angle);
        else
            slice.SetAsInteger(i);
        view.RenderToBitmap(legend, picture);
        writer.AddFrame(picture);
        view.InvalidateView();
        // Paints the views and lets "Storno" or Esc in the progress dialog through.
        QCoreApplication::processEvents();
    }
    // The last step can still be cancelled, before Save writes the file.
    if (!UpdateProgress(count, count, "Optimizing image")) return false;
    writer.Save();
    return true;
}

void TMainWindow::OpenExportFolder() {
    const std::string folder = ExportFolder();
    // Before the first export the folder is not there yet: opening it shows where they go.
    std::error_code ignored;
    // A failure here is ignored; if the folder is missing, the open attempt below reports it.
    std::filesystem::create_directories(folder, ignored);
    const bool opened = start_.Dialogs.OpenFolder
                            ? start_.Dialogs.OpenFolder(folder)
                            : QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    if (!opened) RaiseError("Cannot open folder \"" + folder + "\".");
}

void TMainWindow::ShowSelectionFrame(bool on) {
    views_[0]->ShowFrame(on);
    WriteSettings();
    TConfigNode& node = Node(kDetailCropFrame);
    // The node is written only when it differs from on. A call made from that node's own change
    // therefore does not set it again.
    if ((node.GetAsInteger() != 0) != on) node.SetAsInteger(on ? 1 : 0);
}

void TMainWindow::SaveCuboid() {
    TDicomObject* object = views_[0]->DicomObject();
    if (!object) return;
    const std::string folder = ExportFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) RaiseError("Cannot create folder \"" + folder + "\". " + error.message());
    // The cuboid always takes the same name in the export folder.
    const std::string file = folder + "/cuboid.cub";
    object->Cube().SaveToFile(file);
    Log("Saved " + file);
}

} // namespace tarvicon
