/*
 * Builds and runs the main window of a DICOM viewer: a horizontal splitter with the detail view on
 * the left, and a column on the right holding three navigation views, the study tree view and a
 * tabbed control panel. The constructor runs in a fixed order: layout, hooks, view set-up, view
 * wiring and parameter-tree binding, then the progress form and the idle timers. Idle work runs
 * from a 50 ms poll timer and from a zero-interval single-shot timer that starts when the event
 * loop is about to block after input. The first idle pass performs the deferred start (settings,
 * command line or folder dialog, configuration), and later passes load the tree in time slices.
 * The hooks in start_.Dialogs, when set, replace the Qt dialogs, and errors always go to the
 * trace.
 */
#include "app/MainWindows.h"

#include "app/AboutBoxes.h"
#include "app/CommandPanels.h"
#include "app/InfoFrames.h"
#include "app/PacsDialogs.h"
#include "app/PresetFrames.h"
#include "app/ProgressForms.h"
#include "app/ShortcutFrames.h"
#include "app/SliderFrames.h"
#include "app/StudyTreeViews.h"
#include "app/TraceFrames.h"
#include "catalogue/Quantiles.h"
#include "util/Folders.h"
#include "util/Progress.h"
#include "views/DicomViewFrames.h"
#include "views/TracedHosts.h"
#include "views/ViewCursors.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

namespace tarvicon {

namespace {

// The dark grey that PaintBackground gives the window, the splitters, the views and the preset
// page.
const QColor kBackground(20, 20, 20);

// The dark background of the views and the splitters; the panels with text inside keep the
// application's own colours.
void PaintBackground(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, kBackground);
    widget.setPalette(palette);
    // Without auto-fill the widget does not paint its Window role, so the dark colour would never
    // be drawn.
    widget.setAutoFillBackground(true);
}

// Gives a panel the application's own palette, so text panels inside the dark splitters keep
// readable colours.
void KeepApplicationColours(QWidget& widget) {
    // Every role set on its own: a palette without set roles would inherit the dark one again.
    QPalette palette = QApplication::palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            palette.setColor(g, r, palette.color(g, r));
        }
    widget.setPalette(palette);
    // Auto-fill lets the panel paint its light background over the dark splitter behind it.
    widget.setAutoFillBackground(true);
}

// The views' set-up: name, resampler, path, fit mode, scroll margin, cursor.
struct TViewSetUp {
    std::string_view Name;
    const char* Resampler;
    const char* Path;
    TFitMode FitMode;
    int ScrollMargin;
    int Cursor;
};
// Indexed like views_: entry 0 is the detail view, with the linear resampler at real size. Entries
// 1 to 3 are the navigation views, with the draft resampler fitted to one side. BuildLayout places
// views_[1] and views_[2] in the upper panel and views_[3] in the middle one, so this order must
// match that placement.
constexpr std::array<TViewSetUp, 4> kViewSetUps = {{
    {kDetailView, "TLinearResampler", "RBF", TFitMode::RealSize, 20, 8},
    {kCoronarView, "TDraftResampler", "RFT", TFitMode::FitOneSide, 33, 13},
    {kSagitalView, "TDraftResampler", "BFR", TFitMode::FitOneSide, 33, 13},
    {kTransaxialView, "TDraftResampler", "RBF", TFitMode::FitOneSide, 33, 13},
}};

// The nodes the window listens to, in the order it binds them; the study tree's series
// commands come between these and the last three.
constexpr std::string_view kWindowPaths[] = {kDetailScreensplit,
                                             kDetailAutosetup,
                                             kDetailMipNavi,
                                             kDetailChromaFusion,
                                             kDetailZero,
                                             kDetailExchange,
                                             kDetailTwin,
                                             kDetailMipDetail,
                                             kDetailPaste,
                                             kDetailAngle,
                                             kDetailReload,
                                             kDetailSaveBitmapOpen,
                                             kDetailSaveBitmapAuto,
                                             kDetailCropFrame,
                                             kDetailSaveBitmap,
                                             kDetailSaveCuboid,
                                             kDetailCopy,
                                             kDetailSeriesAdd,
                                             kDetailSeriesAddFile,
                                             kDetailSeriesOpen,
                                             kDetailSeriesQuit,
                                             kDetailSeriesMinimize,
                                             kDetailSeriesResampleAligned,
                                             kDetailSlicesDetailCoronar,
                                             kDetailSlicesDetailSagital,
                                             kDetailSlicesDetailTransaxial};
// Bound after session_.BindTree, so the window's listeners on these nodes are added after the
// tree's series commands.
constexpr std::string_view kLastWindowPaths[] = {kDetailThickness, kDetailAngle, kDetailLight3d};

} // namespace

// BuildLayout must come first, because the hooks below dereference traceFrame_, commandPanel_,
// shortcutFrame_ and presetFrame_.
TMainWindow::TMainWindow(TFormStart start, const TTraceFile& trace, TTracedHost& host, QWidget* parent)
    : QMainWindow(parent), start_(std::move(start)), trace_(trace), host_(host) {
    setWindowTitle("Tarvicon");
    setWindowIcon(ApplicationIcon());
    BuildLayout();
    // The notices the core gives go to the trace page too (the host itself writes the trace file).
    host_.OnNotice = [this](const std::string& text) { traceFrame_->AddLine(text); };

    // Each change to any node of the parameter tree logs the path with its new text and repaints
    // the coloring bar.
    session_.Root().SetOnChange([this](TConfigNode&, TConfigNode& changed, const std::string& path) {
        Log(ChangeLine(path, changed.GetText()));
        commandPanel_->ColoringBar().update();
    });
    tree_.AddListener(*this);
    shortcutFrame_->OnPreset = [this](int index) { Guarded([&] { ApplyPreset("preset", index); }); };
    presetFrame_->OnSelectPreset = [this](const std::string& kind, int index) {
        Guarded([&] { ApplyPreset(kind, index); });
    };
    presetFrame_->SetRoot(&session_.Root());
    connect(&shortcutFrame_->AutoButton(), &QToolButton::clicked, this,
            [this] { Guarded([&] { AutoSetup(false); }); });

    SetUpViews();
    WireViews();
    BindParameterTree();
    // The permanent grid starts from the node's value: any non-zero integer turns it on.
    views_[0]->SetPermanentGrid(Node(kDetailSlicesPermanentGrid).GetAsInteger() != 0);
    commandPanel_->SetPanelCursor(ViewCursor(14));
    // IdleWork returns at once until created_ is set, so no idle pass sees a half-wired window.
    created_ = true;

    // The form is registered as the progress sink; the destructor clears the sink before it resets
    // the form.
    progressForm_ = std::make_unique<TProgressForm>(this);
    SetProgressSink(progressForm_.get());
    shortcutFrame_->SetDropDownMenu(&commandPanel_->ContextMenu());
    StartIdle();
}

// Teardown undoes the constructor's hooks. The filter, the sink and the callbacks are cleared and
// the timers stopped first, so no idle pass or notice reaches a window that is being destroyed.
TMainWindow::~TMainWindow() {
    qApp->removeEventFilter(this);
    SetProgressSink(nullptr);
    host_.OnNotice = nullptr;
    pollTimer_.stop();
    idleTimer_.stop();
    session_.Root().SetOnChange(nullptr);
    for (TDicomViewFrame* view : views_) {
        view->SetObject(nullptr);
        view->SetOverlayObject(nullptr);
    }
    views_[0]->BindBranch(nullptr);
    tree_.RemoveListener(*this);
    // The widgets that hold the tree and the parameter nodes go before them.
    std::unique_ptr<QWidget>(takeCentralWidget()).reset();
    // Reset only after SetProgressSink(nullptr) above, so no progress report can reach a destroyed
    // form.
    progressForm_.reset();
}

// Builds the widget tree. The splitters own their children, so the raw pointers stored in members
// stay valid until the central widget is destroyed.
void TMainWindow::BuildLayout() {
    PaintBackground(*this);
    mainSplitter_ = new QSplitter(Qt::Horizontal, this);
    mainSplitter_->setHandleWidth(6);
    mainSplitter_->setChildrenCollapsible(false);
    PaintBackground(*mainSplitter_);
    setCentralWidget(mainSplitter_);

    // The views are created without a parent; addWidget below reparents each one into its
    // splitter.
    for (std::size_t i = 0; i < views_.size(); ++i) views_[i] = new TDicomViewFrame();
    views_[0]->setMinimumWidth(100);
    mainSplitter_->addWidget(views_[0]);

    naviPanel_ = new QWidget(mainSplitter_);
    naviPanel_->setObjectName("NaviPanel");
    auto* naviLayout = new QVBoxLayout(naviPanel_);
    naviLayout->setContentsMargins(0, 0, 0, 0);
    naviSplitter_ = new QSplitter(Qt::Vertical, naviPanel_);
    naviSplitter_->setHandleWidth(8);
    naviSplitter_->setChildrenCollapsible(false);
    PaintBackground(*naviSplitter_);
    naviLayout->addWidget(naviSplitter_);
    mainSplitter_->addWidget(naviPanel_);
    // Extra width goes to the detail view, while the navigation column keeps its width.
    mainSplitter_->setStretchFactor(0, 1);
    mainSplitter_->setStretchFactor(1, 0);

    upperNaviPanel_ = new QSplitter(Qt::Horizontal, naviSplitter_);
    upperNaviPanel_->setObjectName("UpperNaviPanel");
    upperNaviPanel_->setHandleWidth(6);
    PaintBackground(*upperNaviPanel_);
    upperNaviPanel_->addWidget(views_[1]);
    upperNaviPanel_->addWidget(views_[2]);
    upperNaviPanel_->setMinimumHeight(20);

    middleNaviPanel_ = new QSplitter(Qt::Horizontal, naviSplitter_);
    middleNaviPanel_->setObjectName("MiddleNaviPanel");
    middleNaviPanel_->setHandleWidth(6);
    PaintBackground(*middleNaviPanel_);
    middleNaviPanel_->addWidget(views_[3]);
    // The tree view shows tree_, which the loading in IdleWork fills.
    treeView_ = new TDicomTreeView(tree_, middleNaviPanel_);
    treeView_->setToolTip("Study structure");
    middleNaviPanel_->addWidget(treeView_);
    middleNaviPanel_->setMinimumHeight(50);

    controlPanel_ = new QWidget(naviSplitter_);
    controlPanel_->setObjectName("ControlPanel");
    controlPanel_->setMinimumHeight(100);
    KeepApplicationColours(*controlPanel_);
    auto* controlLayout = new QVBoxLayout(controlPanel_);
    controlLayout->setContentsMargins(0, 0, 0, 0);
    controlLayout->setSpacing(0);
    shortcutFrame_ = new TShortcutFrame(controlPanel_);
    controlLayout->addWidget(shortcutFrame_);
    pageControl_ = new QTabWidget(controlPanel_);
    pageControl_->setTabPosition(QTabWidget::South);
    controlLayout->addWidget(pageControl_, 1);
    commandPanel_ = new TCommandPanel(pageControl_);
    overviewFrame_ = new TDicomOverviewFrame(pageControl_);
    infoFrame_ = new TDicomInfoFrame(pageControl_);
    presetFrame_ = new TPresetFrame(pageControl_);
    presetFrame_->setToolTip("Preset page");
    PaintBackground(*presetFrame_);
    traceFrame_ = new TTraceFrame(pageControl_);
    pageControl_->addTab(commandPanel_, "Control");
    pageControl_->addTab(overviewFrame_, "Info");
    pageControl_->addTab(infoFrame_, "FullInfo");
    pageControl_->addTab(presetFrame_, "Presets");
    pageControl_->addTab(traceFrame_, "Trace");
    pageControl_->setCurrentIndex(0);
    naviSplitter_->addWidget(upperNaviPanel_);
    naviSplitter_->addWidget(middleNaviPanel_);
    naviSplitter_->addWidget(controlPanel_);
    // Index 2 is the control panel, so it takes all vertical growth, and the two view rows keep
    // their heights.
    naviSplitter_->setStretchFactor(2, 1);

    // The fifth panel, at the right end, holds the true value under the cross with its units.
    constexpr std::array<int, 5> kPanelWidths = {200, 160, 200, 100, 240};
    // Panels 0 to 3 go in the normal area; panel 3 has stretch 1 and takes the spare width. Panel
    // 4, 240 pixels wide, is permanent and stays at the right edge.
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        statusPanels_[i] = new QLabel(this);
        statusPanels_[i]->setMinimumWidth(kPanelWidths[i]);
        if (i == 4)
            statusBar()->addPermanentWidget(statusPanels_[i]);
        else
            statusBar()->addWidget(statusPanels_[i], i == 3 ? 1 : 0);
    }
    statusBar()->setSizeGripEnabled(false);
    // Light text on the window's dark background.
    QPalette statusColours = statusBar()->palette();
    statusColours.setColor(QPalette::WindowText, QColor(210, 210, 210));
    statusBar()->setPalette(statusColours);

    // The window's context menu is the command panel's.
    commandPanel_->OnAbout = [this] { ShowAboutBox(this); };
    commandPanel_->OnRelease = [this] { ReleaseWindow(); };
    AddPacsEntry(commandPanel_->ContextMenu(), commandPanel_->Command("AddFileAction"),
                 [this] { OpenFromPacs(); });
    commandPanel_->OnError = [this](const std::string& text) { ShowError(text); };
    // With the custom policy Qt emits customContextMenuRequested with a point in window
    // coordinates, which mapToGlobal converts for popup.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { commandPanel_->ContextMenu().popup(mapToGlobal(at)); });
    // Adding the shortcut frame's actions to the window makes their key shortcuts active in the
    // whole window.
    for (QAction* action : shortcutFrame_->Actions()) addAction(action);

    // The window starts without a frame; ReleaseWindow toggles this.
    setWindowFlag(Qt::FramelessWindowHint, true);
    // An application-wide filter, so it sees events for every widget; the destructor removes it
    // first.
    qApp->installEventFilter(this);
}

// Applies kViewSetUps by index, each view's settings made inside one BeginUpdate/EndUpdate
// bracket.
void TMainWindow::SetUpViews() {
    for (std::size_t i = 0; i < views_.size(); ++i) {
        TDicomViewFrame& view = *views_[i];
        const TViewSetUp& setUp = kViewSetUps[i];
        view.BeginUpdate();
        PaintBackground(view);
        view.SetName(std::string(setUp.Name));
        view.SetResampler(setUp.Resampler);
        view.SetPath(setUp.Path);
        view.SetFitMode(setUp.FitMode);
        view.SetScrollMargin(setUp.ScrollMargin);
        view.SetViewCursor(setUp.Cursor);
        // Only the navigation views get grid alpha 1.0; the detail view keeps its own.
        if (i > 0) view.SetGridAlpha(1.0);
        view.EndUpdate();
    }
    // Only the detail view may show a MIP.
    views_[0]->SetMipAllowed(true);
}

// The label, rebuild and mouse-status hooks go on the detail view only; the position,
// double-click, status and paint hooks go on every view.
void TMainWindow::WireViews() {
    TDicomViewFrame& detail = *views_[0];
    detail.OnInvalidated = [this](TSimpleViewFrame&) { UpdateViewLabel(); };
    detail.OnBuilt = [this](TSimpleViewFrame& view) {
        Log("Built " + std::to_string(view.Picture().Width()) + "x" +
            std::to_string(view.Picture().Height()));
        SyncViewsToRebuilt(view);
    };
    detail.OnMouseMove = [this](TSimpleViewFrame&, unsigned, int, int) {
        UpdateStatusBar();
        UpdateDetailCursor();
    };
    for (TDicomViewFrame* view : views_) {
        view->OnPositionChanged = [this](TDicomViewFrame& sender) {
            Guarded([&] { SyncViewsToPosition(sender); });
        };
        // Capturing view hands the handler the derived TDicomViewFrame rather than the base-class
        // sender.
        view->OnViewDblClick = [this, view](TSimpleViewFrame&) {
            Guarded([&] { ViewDoubleClicked(*view); });
        };
        view->OnStatus = [this](TSimpleViewFrame&, const std::string& text) { Log(text); };
        // Checked once, at wiring time: if frames_ is enabled later, these views get no paint
        // hook.
        if (frames_.Enabled())
            view->OnPainted = [this, view](TSimpleViewFrame&, const TFrameTimes& times) {
                frames_.Frame(view->ViewName(), times);
            };
    }
}

// The order of listeners matters. First comes the detail branch and the window paths, then the
// tree's series commands through BindTree, then the last three paths.
void TMainWindow::BindParameterTree() {
    TPresetNode& root = session_.Root();
    commandPanel_->SetRoot(&root);
    views_[0]->BindBranch(&NodeToBind(root, kDetail));
    for (std::string_view path : kWindowPaths) NodeToBind(root, path).AddListener(*this);
    session_.BindTree(tree_);
    for (std::string_view path : kLastWindowPaths) NodeToBind(root, path).AddListener(*this);
    // The scaling's quantiles read the cube the detail view shows.
    session_.SetDetailObject(views_[0]->DicomObject());
}

void TMainWindow::StartIdle() {
    // The poll pass runs every 50 ms whatever the input, so the view label stays current during
    // long loads.
    pollTimer_.setInterval(50);
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        IdleWork();
        Guarded([&] { UpdateViewLabel(); });
    });
    pollTimer_.start();
    // A zero interval makes the single-shot timer fire on the event loop's next pass.
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(0);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { IdleWork(); });
    // An idle pass once the loop has handled the user's input and is about to wait again. Only
    // input counts: the repaints and timers that idle work causes itself must not call for more.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            // Started only if not already pending, so repeated aboutToBlock signals never restart
            // it.
            if (eventsSinceIdle_ && !idleTimer_.isActive()) idleTimer_.start();
        });
    }
}

// True until the deferred start has run, while a load is pending, or while any view has a non-null
// pending scroll.
bool TMainWindow::WantsBusyIdle() {
    if (!started_ || LoadPending()) return true;
    for (const TDicomViewFrame* view : views_)
        if (!view->PendingScroll().isNull()) return true;
    return false;
}

void TMainWindow::IdleWork() {
    // inIdle_ stops re-entry from event processing inside a pass; an export also suspends idle
    // work.
    if (inIdle_ || !created_ || exporting_) return;
    inIdle_ = true;
    Guarded([&] {
        // The first pass does nothing but the deferred start; the normal work begins on the next
        // pass.
        if (!started_) {
            started_ = true;
            DeferredStart();
            return;
        }
        views_[0]->AutoScroll();
        const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
        const bool ctrlShift = (keys & Qt::ControlModifier) && (keys & Qt::ShiftModifier);
        // Holding Ctrl+Shift starts the coronal view's rotation clock at the current tick, and
        // releasing both stops it with 0. coronalRotating_ keeps the clock from being reset on
        // every pass while the keys stay down.
        if (ctrlShift && !coronalRotating_) {
            views_[1]->SetRotateClock(host_.TickCount());
            coronalRotating_ = true;
        } else if (!ctrlShift && coronalRotating_) {
            views_[1]->SetRotateClock(0);
            coronalRotating_ = false;
        }
        CapsLockWork();
        for (std::size_t i = 1; i < views_.size(); ++i) views_[i]->AutoScroll();
        traceFrame_->Flush();
        shortcutFrame_->ShowAltSet(keys & Qt::AltModifier);
        commandPanel_->RefreshCommands();
        // Load steps for a slice of about one tick of a coarse system clock: each step takes
        // at least one file and stops at the next millisecond, and a return to the event loop
        // (with the tree and the progress dialog painted) after every millisecond would cost
        // more than the files.
        const std::uint64_t sliceStart = host_.TickCount();
        const TDicomTreeView::TRowHold rows(*treeView_);
        // The loop stops when a step returns false, when the tree no longer loads, or when
        // kLoadSliceMs have passed since sliceStart.
        while (tree_.LoadStep() && tree_.Loading() && host_.TickCount() - sliceStart < kLoadSliceMs) {
        }
    });
    inIdle_ = false;
    // Cleared after the pass, so aboutToBlock starts no new pass until more input has arrived.
    eventsSinceIdle_ = false;
    // A load or a scroll goes on at once, not one step per timer tick.
    if (WantsBusyIdle() && !idleTimer_.isActive()) idleTimer_.start();
}

// Settings come first, so the selection frame has its saved size before any series is loaded.
void TMainWindow::DeferredStart() {
    ReadSettings();
    bool opened = false;
    bool handed = false;
    Guarded([&] {
        // If ProcessCommandLine throws, neither flag is set, and the folder dialog below follows.
        opened = ProcessCommandLine(tree_, start_.CommandLine);
        handed = opened;
    });
    // Paths that give the tree nothing to load would leave an empty window without a word.
    if (handed && !LoadPending() && tree_.Roots().empty()) ShowError(NothingToLoad(start_.CommandLine.Paths));
    // When the command line opened nothing, the user is asked for a folder.
    if (!opened) OpenDirectory();
    // The configuration loads after the tree has received its paths.
    LoadConfiguration();
}

// Restores the detail view's selection frame size from the saved settings; WriteSettings stores it
// back.
void TMainWindow::ReadSettings() {
    settings_ = tarvicon::ReadSettings(QString::fromStdString(start_.SettingsName));
    TSelectionFrame& frame = views_[0]->SelectionFrame();
    frame.Width = settings_.SelectionWidth;
    frame.Height = settings_.SelectionHeight;
}

void TMainWindow::WriteSettings() {
    const TSelectionFrame& frame = views_[0]->SelectionFrame();
    settings_.SelectionWidth = frame.Width;
    settings_.SelectionHeight = frame.Height;
    tarvicon::WriteSettings(QString::fromStdString(start_.SettingsName), settings_);
}

// Each exit ends the root's update bracket exactly once. The failure path calls EndUpdate and
// returns, any other exception calls it before it is rethrown, and the normal path calls it at the
// end.
void TMainWindow::LoadConfiguration() {
    TPresetNode& root = session_.Root();
    root.BeginUpdate();
    try {
        try {
            session_.LoadConfiguration(ConfigurationPath(start_.CommandLine, start_.ProgramPath));
        } catch (const std::exception& error) {
            // The program ends: nothing below runs on a tree without its document.
            ShowError(error.what());
            root.EndUpdate(false);
            if (OnFatal)
                OnFatal(1);
            else
                QCoreApplication::exit(1);
            return;
        }
        // Fills the four preset menus of the preset page from the loaded document.
        for (const char* kind : {"coloring", "scaling", "preset", "level"})
            presetFrame_->FillMenu(kind, session_.Document().MenuEntries(kind));
        BuildPresetShortcuts();
        commandPanel_->ColoringBar().SetMapping(&session_.DetailMapping());
        commandPanel_->ColoringBar().SetRoot(&root);
        for (std::size_t i = 1; i < views_.size(); ++i) views_[i]->SetColorMapping(&session_.DetailMapping());
        // Re-runs the window's selection handling on the tree now that the mappings and menus
        // exist.
        SelectionChanged(tree_);
    } catch (...) {
        root.EndUpdate(false);
        throw;
    }
    root.EndUpdate(false);
}

// Every error is logged. A hook takes precedence; without one, the message box appears only when
// tracing is off, so a traced run never blocks on a dialog.
void TMainWindow::ShowError(const std::string& text) {
    Log("Error " + text);
    if (start_.Dialogs.Error)
        start_.Dialogs.Error(text);
    else if (!trace_.Enabled())
        QMessageBox::critical(this, QApplication::applicationDisplayName(), QString::fromStdString(text));
}

void TMainWindow::Log(const std::string& text) {
    // The trace page may not exist yet, but the trace file gets the line in any case.
    if (traceFrame_) traceFrame_->AddLine(text);
    trace_.Line(text);
}

std::string TMainWindow::BrowseFolder(const std::string& caption) {
    // The error_code overload makes a missing or unreadable last directory yield false rather than
    // throw, so the dialog then opens with an empty start.
    std::error_code error;
    const std::string start = std::filesystem::is_directory(settings_.LastDirectory, error)
                                  ? settings_.LastDirectory
                                  : std::string();
    // A hook takes precedence over the Qt dialog; an empty result means the user cancelled.
    if (start_.Dialogs.BrowseFolder) return start_.Dialogs.BrowseFolder(caption, start);
    return QFileDialog::getExistingDirectory(this, QString::fromStdString(caption),
                                             QString::fromStdString(start))
        .toStdString();
}

// Trailing slashes are stripped but a lone "/" is kept; "/data/ct//" becomes "/data/ct". The
// settings are written before the old study is cleared.
void TMainWindow::OpenDirectory() {
    std::string folder = BrowseFolder("DICOM directory to open:");
    if (folder.empty()) return;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    BeginBusy();
    Guarded([&] {
        settings_.LastDirectory = folder;
        WriteSettings();
        ClearAll();
        // The tree gets the folder with one slash appended; the user sees it without.
        AddFolderOrSay(folder + "/", folder);
    });
    EndBusy();
}

// Compares the cache count before and after AddFolder to tell whether the folder gave the tree any
// files.
void TMainWindow::AddFolderOrSay(const std::string& folder, const std::string& shown) {
    const int queued = tree_.Cache().Count();
    tree_.AddFolder(folder);
    // A folder without files starts no load: the window would stay as it is without a word.
    if (tree_.Cache().Count() == queued && !tree_.Loading()) ShowError(NothingToLoad({shown}));
}

void TMainWindow::AddDirectory() {
    std::string folder = BrowseFolder("DICOM directory to add:");
    if (folder.empty()) return;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    settings_.LastDirectory = folder;
    AddFolderOrSay(folder, folder);
}

void TMainWindow::AddFiles() {
    std::vector<std::string> files;
    if (start_.Dialogs.OpenFiles) {
        files = start_.Dialogs.OpenFiles();
    } else {
        // The Qt dialog always opens at "/", not at the last directory.
        for (const QString& file : QFileDialog::getOpenFileNames(this, QString(), "/"))
            files.push_back(file.toStdString());
    }
    if (!files.empty()) tree_.AddFiles(files);
}

// The last server is stored under the settings name. Only the root of a chosen address is saved,
// and only if the address parses, since a throw skips both the write and the load.
void TMainWindow::OpenFromPacs() {
    const QString program = QString::fromStdString(start_.SettingsName);
    const std::string server = ReadLastPacsServer(program);
    std::string address;
    if (start_.Dialogs.ChoosePacsStudy) {
        address = start_.Dialogs.ChoosePacsStudy(server);
    } else {
        TPacsDialog dialog(server, this);
        if (dialog.exec() == QDialog::Accepted) address = dialog.ChosenAddress();
    }
    if (address.empty()) return;
    Guarded([&] {
        WriteLastPacsServer(program, ParseDicomWebAddress(address).Root);
        tree_.AddDicomWeb(address);
    });
}

// The views, the command panel and the session drop their objects before the tree is cleared.
void TMainWindow::ClearAll() {
    for (TDicomViewFrame* view : views_) view->SetObject(nullptr);
    views_[0]->SetOverlayObject(nullptr);
    commandPanel_->SetSubject(nullptr);
    session_.SetDetailObject(nullptr);
    tree_.Clear();
}

void TMainWindow::ConfirmQuit() {
    const std::string question =
        "Are you sure to close " + QApplication::applicationDisplayName().toStdString() + "?";
    // A traced, unattended run answers through the host: the question is logged and answered no.
    bool yes = false;
    if (start_.Dialogs.Confirm)
        yes = start_.Dialogs.Confirm(question);
    else if (trace_.Enabled())
        yes = host_.AskYesNo(question);
    else
        yes = QMessageBox::question(this, QApplication::applicationDisplayName(),
                                    QString::fromStdString(question),
                                    QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
    // Only a yes quits; Cancel or a no from the host leaves the program running.
    if (yes) QCoreApplication::quit();
}

void TMainWindow::Minimize() {
    showMinimized();
}

// The override cursor is restored only when neither rotate nor sweep is active. The views enter
// update mode from the last to the first; EndBusy ends them in forward order.
void TMainWindow::BeginBusy() {
    if (Node(kDetailRotate).GetAsInteger() == 0 && Node(kDetailSweep).GetAsInteger() == 0)
        QGuiApplication::restoreOverrideCursor();
    commandPanel_->BeginSliderUpdate();
    for (int i = 3; i >= 0; --i) views_[static_cast<std::size_t>(i)]->BeginUpdate();
}

// With rebuild every view ends its update; without it, a view ends it only if something changed.
void TMainWindow::EndBusy(bool rebuild) {
    for (TDicomViewFrame* view : views_) {
        if (rebuild)
            view->EndUpdate();
        else
            view->EndUpdateIfChanged();
    }
    commandPanel_->EndSliderUpdate();
    QGuiApplication::restoreOverrideCursor();
}

// Qt hides a visible window when its flags change, so it is shown again to stay on screen.
void TMainWindow::ReleaseWindow() {
    borderless_ = !borderless_;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, borderless_);
    if (wasVisible) show();
}

// Stopping both timers keeps any idle pass from running after closing has begun.
void TMainWindow::closeEvent(QCloseEvent* event) {
    pollTimer_.stop();
    idleTimer_.stop();
    QMainWindow::closeEvent(event);
}

} // namespace tarvicon
