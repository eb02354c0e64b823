/*
 * Holds the command table that the control panel turns into actions, plus the rules that act on
 * it: shortcut parsing and matching, changes to the parameter tree, toggle and enable states,
 * slider binding plans and timing helpers. A key press becomes a TKeyStroke, CommandForKey maps it
 * to an index into Commands(), and the panel runs that entry. ApplyNodeEffect makes the tree
 * change for the effects it knows and returns false for the rest, which the panel handles itself.
 * CommandState gives each entry's enabled, checked and image values for the periodic refresh. The
 * only state is the constant tables and a parsed-shortcut cache built on first use.
 */
#include "app/CommandRules.h"

#include "config/ParameterPaths.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarvicon {

namespace {

using E = TCommandEffect;
using S = TStateRule;

// Parameter commands dispatch on their shortcut's character.
constexpr TCommand ParamKey(std::string_view name, std::string_view category, std::string_view caption,
                            std::string_view hint, std::string_view shortcut, char key,
                            std::string_view path = {}) {
    // Only FitAction and AnimateAction pass a path; the other keyed commands leave it empty and
    // act only through Key.
    return {.Name = name,
            .Category = category,
            .Caption = caption,
            .Hint = hint,
            .Shortcuts = {shortcut},
            .Effect = E::ParamKey,
            .Path = path,
            .Key = key};
}

// The image stays -1 unless given, as for the three Transpose entries; hidden is true only for
// AddDirectoryAction and AddFileAction.
constexpr TCommand Fire(std::string_view name, std::string_view category, std::string_view caption,
                        std::string_view hint, std::string_view shortcut, std::string_view path,
                        int image = -1, bool hidden = false) {
    return {.Name = name,
            .Category = category,
            .Caption = caption,
            .Hint = hint,
            .Shortcuts = {shortcut},
            .ImageIndex = image,
            .Hidden = hidden,
            .Effect = E::Fire,
            .Path = path};
}

// A command that toggles a value and shows its state as the toggle picture.
constexpr TCommand Toggle(std::string_view name, std::string_view category, std::string_view caption,
                          std::string_view hint, std::string_view shortcut, std::string_view path,
                          TStateRule state = S::Toggle) {
    // The entry starts with the off picture; CommandState later swaps in the on or off picture
    // from the node's value. The state rule defaults to Toggle but can be OverlayToggle or
    // NodeEnabled.
    return {.Name = name,
            .Category = category,
            .Caption = caption,
            .Hint = hint,
            .Shortcuts = {shortcut},
            .ImageIndex = kImageToggleOff,
            .Effect = E::Toggle,
            .Path = path,
            .State = state};
}

// Tag and Value are the same fit number, so Assign writes it to kDetailFit and the FitTag state
// checks the entry whose Tag equals the current fit; for example fit 2 checks ZoomFit1Action.
// These entries have no shortcut.
constexpr TCommand FitMode(std::string_view name, std::string_view caption, std::string_view hint, int tag) {
    return {.Name = name,
            .Category = "Zoom",
            .Caption = caption,
            .Hint = hint,
            .Tag = tag,
            .Effect = E::Assign,
            .Path = kDetailFit,
            .Value = tag,
            .State = S::FitTag};
}

// The tag gives the step: 1 and -1 for a normal step, 2 and -2 for a large one. There is no path;
// the panel does the step, and NotesPendingCaption leaves these entries out.
constexpr TCommand Step(std::string_view name, std::string_view caption, std::string_view hint,
                        std::array<std::string_view, 3> shortcuts, int tag) {
    return {.Name = name,
            .Category = "General",
            .Caption = caption,
            .Hint = hint,
            .Shortcuts = shortcuts,
            .Tag = tag,
            .Effect = E::Step};
}

// i and j are 1-based positions in the first three letters of kDetailPath's text; a negative
// position means the opposite letter at that position, as SwapPath shows.
constexpr TCommand Swap(std::string_view name, std::string_view caption, std::string_view hint, int image,
                        int i, int j) {
    return {.Name = name,
            .Category = "Swap",
            .Caption = caption,
            .Hint = hint,
            .ImageIndex = image,
            .Effect = E::Swap,
            .Path = kDetailPath,
            .I = i,
            .J = j};
}

// Order matters: the panel builds its actions in this order, and CommandForKey returns the first
// entry whose stroke matches. Where two entries share a stroke, the earlier one takes the key, so
// "X" runs ExchangeAction, not ExtraAction, and "Space" runs EnhanceAction, not PermGrid.
const TCommand kCommands[] = {
    ParamKey("CenterAction", "Levels", "&Center", "Center scale level", "C", 'C'),
    ParamKey("HighAction", "Levels", "&High", "High scale level", "H", 'H'),
    ParamKey("LowAction", "Levels", "&Low", "Low scale level", "L", 'L'),
    ParamKey("PhaseAction", "Levels", "&Phase", "Coloring phase level", "P", 'P'),
    ParamKey("WidthAction", "Levels", "&Width", "Width scale level", "W", 'W'),
    ParamKey("ZoomAction", "Zoom", "&Zoom", "Zoom", "Z", 'Z'),
    Step("IncAction", "Increment", "Increment selected parameter", {"Num +", "Ins", "+"}, 1),
    Step("DecAction", "Decrement", "Decrement selected parameter", {"Num -", "Del", "-"}, -1),
    Step("LargeIncAction", "Large Increment", "Large increment selected parameter",
         {"Shift+Num +", "Shift+Ins", "Shift++"}, 2),
    Step("LargeDecAction", "Large Decrement", "Large decrement selected parameter",
         {"Shift+Num -", "Shift+Del", "Shift+-"}, -2),
    ParamKey("SliceAction", "Position", "Slice", "Select selected slice", "S", 'S'),
    ParamKey("FitAction", "Zoom", "&Fit screen", "Fit screen size", "F", 'F', kDetailFit),
    ParamKey("AlphaAction", "Levels", "Alpha", "Overlay alpha blending", "A", 'A'),
    {.Name = "EnhanceAction",
     .Category = "Levels",
     .Caption = "Enhance",
     .Hint = "Enhance image detail",
     .Shortcuts = {"E", "Space"},
     .ImageIndex = kImageToggleOff,
     .Effect = E::Assign,
     .Path = kDetailEnhance,
     .Value = 1,
     .State = S::Toggle},
    ParamKey("AnimateAction", "Position", "A&nimate", "Animate slices", "", '*', kDetailAnimate),
    Fire("PrevSeriesAction", "General", "Previous series", "Select previous series", "Home",
         kDetailSeriesPrev),
    Fire("NextSeriesAction", "General", "Next series", "Select next series", "End", kDetailSeriesNext),
    Fire("PrevSliceAction", "Position", "Previous slice", "Select previous slice", "PgUp", kDetailSlicesPrev),
    Fire("NextSliceAction", "Position", "Next slice", "Select next slice", "PgDn", kDetailSlicesNext),
    Swap("SwapLRAction", "Swap Left / Right", "Swap dimensions Left nd Right", 1, -1, -1),
    Swap("SwapBUAction", "Swap Bottom / Up", "Swap dimensions Bottom and Up", 0, -2, -2),
    Swap("SwapNFAction", "Swap Near / Far", "Swap dimensions Near and Far", 2, -3, -3),
    Swap("SwapLUAction", "Swap Left / Up", "Swap dimensions Left and Up", 3, 1, 2),
    Swap("SwapUFAction", "Swap Up / Far", "Swap dimensions Up and Far", 4, 2, 3),
    Swap("SwapFRAction", "Swap Far / Right", "Swap dimensions Far and Right", 5, 1, 3),
    FitMode("ZoomNoneAction", "Zoom 1:1", "Pixel to Pixel zoom", 0),
    FitMode("ZoomFit2Action", "Fit both", "Fit both sides zoom", 1),
    FitMode("ZoomFit1Action", "Fit one", "Fit one side zoom", 2),
    FitMode("ZoomRealAction", "&Real size", "Zoom to real size", 3),
    {.Name = "PopupAction",
     .Category = "General",
     .Caption = "Popup",
     .Hint = "Popup popup menu",
     .Shortcuts = {"Esc"},
     .Effect = E::Popup},
    // The node notifies even when it stays 0 (forced notification), so this always recomputes.
    {.Name = "AutoLevelsAction",
     .Category = "Levels",
     .Caption = "Auto levels",
     .Hint = "Compute levels",
     .Effect = E::Assign,
     .Path = kDetailSlicesAutolevels,
     .Value = 0},
    Fire("MoveLeftAction", "Position", "Move &Left", "Move one pixel left", "Left", kDetailSlicesLeft),
    Fire("MoveRightAction", "Position", "Move &Right", "Move one pixel right", "Right", kDetailSlicesRight),
    Fire("MoveUpAction", "Position", "Move &Up", "Move one pixel up", "Up", kDetailSlicesUp),
    Fire("MoveDownAction", "Position", "Move &Down", "Move one pixel down", "Down", kDetailSlicesDown),
    Fire("ScrollLeftAction", "Position", "Scroll left", "Scroll one pixel left", "Ctrl+Left",
         kDetailSlicesScrollLeft),
    Fire("ScrollRightAction", "Position", "Scroll Right", "Scroll one pixel right", "Ctrl+Right",
         kDetailSlicesScrollRight),
    Fire("ScrollUpAction", "Position", "Scroll Up", "Scroll one pixel up", "Ctrl+Up", kDetailSlicesScrollUp),
    Fire("ScrollDownAction", "Position", "Scroll Down", "Scroll one pixel down", "Ctrl+Down",
         kDetailSlicesScrollDown),
    Fire("TransposeNFAction", "Transpose", "Transpose Near/Far", "Transpose near and far slices",
         "Shift+Ctrl+Z", kDetailSeriesXposeNearFar, 2),
    Fire("TransposeTBAction", "Transpose", "Transpose Top / Bottom", "Transpose top and bottom pixels",
         "Shift+Ctrl+Y", kDetailSeriesXposeTopBottom, 0),
    {.Name = "FullScreenAction",
     .Category = "General",
     .Caption = "Control panel",
     .Hint = "Show/hide control panel",
     .Shortcuts = {"Tab"},
     .Effect = E::Negate,
     .Path = kDetailScreensplit},
    Fire("TransposeLRAction", "Transpose", "Transpose Left / Right", "Transpose left and right pixels",
         "Shift+Ctrl+X", kDetailSeriesXposeLeftRight, 1),
    ParamKey("ThicknessAction", "Levels", "&Thickness", "Relative slice thickness", "T", 'T'),
    Toggle("MipNaviAction", "Levels", "MIPnavi", "Maximum Intensity Projection on/off on navigation views",
           "M", kDetailMipNavi),
    Fire("AutoSetupAction", "General", "Autosetup", "Select preset  according series name", "Ctrl+A",
         kDetailAutosetup),
    Toggle("MipDetailAction", "Levels", "&MIPdetail", "Maximum Intensity Projection on detail view", "Ctrl+M",
           kDetailMipDetail),
    Fire("ZeroAction", "Position", "Zero position", "Move to zere reference point", "Alt+Z", kDetailZero),
    ParamKey("GammaAction", "Levels", "&Gamma", "Set gamma image correction", "G", 'G'),
    Toggle("ExchangeAction", "General", "E&xchange", "Show the overlay object in navigation views", "X",
           kDetailExchange, S::OverlayToggle),
    {.Name = "OverlayAction",
     .Category = "General",
     .Caption = "&Overlay",
     .Hint = "Use selected object as the overlay ",
     .Shortcuts = {"O"},
     .ImageIndex = kImageToggleOff,
     .Effect = E::Overlay,
     .Path = kDetailOverlay,
     .State = S::Toggle},
    {.Name = "FusionAction",
     .Category = "Levels",
     .Caption = "Ch&roma",
     .Hint = "Enable image chroma fusion",
     .Shortcuts = {"R"},
     .ImageIndex = kImageToggleOff,
     .Effect = E::Cycle3,
     .Path = kDetailChromaFusion,
     .State = S::OverlayToggle},
    ParamKey("GridAction", "Levels", "Gri&d opacity", "Navigation grid opacity", "D", 'D'),
    Fire("OpenDirectoryAction", "File", "Open directory", "Open DICOM directory", "Ctrl+O",
         kDetailSeriesOpen),
    Fire("AddDirectoryAction", "File", "Add directory", "Add DICOM directory", "Ctrl+D", kDetailSeriesAdd, -1,
         true),
    Fire("QuitAction", "File", "Quit", "Close viewer", "Q", kDetailSeriesQuit),
    Fire("MinimizeAction", "File", "Minimize", "Iconize the application", "Ctrl+Space",
         kDetailSeriesMinimize),
    Fire("ReloadAction", "General", "Reload", "Reload configuration", "Shift+Ctrl+Alt+R", kDetailReload),
    ParamKey("Light3dAction", "Levels", "3dLight", "Add 3d light", "3", '3'),
    Fire("SaveBitmapAction", "File", "Save bitmap", "Save detail view bitmap to file", "Shift+Ctrl+S",
         kDetailSaveBitmap),
    ParamKey("AngleAction", "Position", "Angle", "Slice rotation angle", "N", 'N'),
    {.Name = "SwingAction",
     .Category = "Position",
     .Caption = "Swing",
     .Hint = "Swing rotation angle",
     .Shortcuts = {"Ctrl+W"},
     .ImageIndex = kImageToggleOff,
     .Effect = E::ToggleAndClear,
     .Path = kDetailSwing,
     .Other = kDetailRotate,
     .State = S::Toggle},
    {.Name = "RotationAction",
     .Category = "Position",
     .Caption = "Rotate",
     .Hint = "Progress rotation angle",
     .Shortcuts = {"Ctrl+R"},
     .ImageIndex = kImageToggleOff,
     .Effect = E::ToggleAndClear,
     .Path = kDetailRotate,
     .Other = kDetailSwing,
     .State = S::Toggle},
    {.Name = "ResetAction",
     .Category = "General",
     .Caption = "Reset",
     .Hint = "Reset value to low range bound",
     .Shortcuts = {"Ctrl+0", "Ctrl+Ins"},
     .Effect = E::Reset},
    Fire("AddFileAction", "File", "Add file", "Add one or more files", "Shift+Ctrl+D", kDetailSeriesAddFile,
         -1, true),
    {.Name = "PermGrid",
     .Category = "Position",
     .Caption = "Permanent grid",
     .Hint = "Show/hid navigation grid permanently",
     .Shortcuts = {"Space"},
     .Effect = E::Invert,
     .Path = kDetailSlicesPermanentGrid},
    Fire("UpscaleZAction", "Transpose", "Upscale Z", "Upscale cuboid in z coord", "Shift+Ctrl+Alt+Z",
         kDetailSeriesUpscaleZ),
    Fire("UpscaleXAction", "Transpose", "Upscale X", "Upscale cuboid in x coord", "Shift+Ctrl+Alt+X",
         kDetailSeriesUpscaleX),
    Fire("UpscaleYAction", "Transpose", "Upscale Y", "Upscale cuboid in y coord", "Shift+Ctrl+Alt+Y",
         kDetailSeriesUpscaleY),
    Fire("UpscalUAction", "Transpose", "Upscale ", "Upscale cuboid in all coords", "Ctrl+U",
         kDetailSeriesUpscaleU),
    Fire("SaveCuboidAction", "File", "Save cuboid", "Save cuboid to a file", "", kDetailSaveCuboid),
    Toggle("SweepAction", "Levels", "Sweep", "Sweep alpha ", "Ctrl+E", kDetailSweep, S::NodeEnabled),
    {.Name = "AboutAction",
     .Category = "File",
     .Caption = "About...",
     .Hint = "About application...",
     .Effect = E::About},
    Fire("SaveBitmapAutoAction", "File", "Autosave bitmap", "Autosave detail view bitmap to file", "Ctrl+S",
         kDetailSaveBitmapAuto),
    Fire("SaveBitmapOpenAction", "File", "Open export directory", "Open export directory", "Shift+S",
         kDetailSaveBitmapOpen),
    ParamKey("AlignAction", "Position", "Align", "Align cuboid", "I", 'I'),
    {.Name = "ResampleAlignedAction",
     .Category = "Transpose",
     .Caption = "Process",
     .Hint = "Process alignment and/or rotation adjusted permanently",
     .Shortcuts = {"Enter"},
     .ImageIndex = kImageToggleOff,
     .Effect = E::Fire,
     .Path = kDetailSeriesResampleAligned,
     .State = S::Adjusted},
    Fire("ShiftLeftAction", "Position", "Shift Left", "Shift coordination system left", "Shift+Ctrl+Left",
         kDetailSlicesShiftLeft),
    Fire("ShiftRightAction", "Position", "Shift Right", "Shift coordination system right", "Shift+Ctrl+Right",
         kDetailSlicesShiftRight),
    Fire("ShiftUpAction", "Position", "Shift Up", "Shift coordination system up", "Shift+Ctrl+Up",
         kDetailSlicesShiftUp),
    Fire("ShiftDownAction", "Position", "Shift Down", "Shift coordination system down", "Shift+Ctrl+Down",
         kDetailSlicesShiftDown),
    Fire("CoronarAction", "Transpose", "Coronar detail", "Switch detail to coronar", "Ctrl+C",
         kDetailSlicesDetailCoronar),
    Fire("SagitalAction", "Transpose", "Sagital detail", "Switch detail view to sagital", "Ctrl+G",
         kDetailSlicesDetailSagital),
    Fire("TransaxialAction", "Transpose", "Transaxial detail", "Switch detail view to transaxial", "Ctrl+X",
         kDetailSlicesDetailTransaxial),
    Toggle("TwinAction", "Transpose", "Twin", "Process transformation on overlay", "Ctrl+T", kDetailTwin,
           S::OverlayToggle),
    ParamKey("ExtraAction", "General", "Extra", "Extra parameter", "X", 'X'),
    {.Name = "SaveBitmapFrameAction",
     .Category = "File",
     .Caption = "Export selection frame",
     .Hint = "Show cropping frame for bitmap export ",
     .Shortcuts = {"Alt+S"},
     .Effect = E::Toggle,
     .Path = kDetailCropFrame},
    Fire("RevertAction", "Transpose", "Revert", "Revert volume data to initial state", "Alt+R",
         kDetailSeriesRevert),
    {.Name = "ReleaseAction",
     .Caption = "Release window",
     .Hint = "Release the main window",
     .Effect = E::Release},
};
// Pins the number of entries, so any command added or removed must also change this count.
static_assert(std::size(kCommands) == 89);

// These two entries live apart from kCommands and are found by ParamEntryForKey; each holds a
// caption, a hint, a shortcut text and the path to act on.
const TParamEntry kParamEntries[] = {
    {"Copy params", "Copy parameters to clipboard", "Shift+Ctrl+Alt+C", kDetailCopy},
    {"Paste params", "Paste params from clipboard", "Shift+Ctrl+Alt+P", kDetailPaste},
};

// Accepts one uppercase letter or one digit, or one of the listed names. A lowercase letter or any
// other name is rejected, so a shortcut that uses one never binds.
bool KnownKeyName(std::string_view key) {
    static constexpr std::string_view kNames[] = {"+",    "-",     "Space", "Tab", "Esc",  "Enter",
                                                  "Ins",  "Del",   "Home",  "End", "PgUp", "PgDn",
                                                  "Left", "Right", "Up",    "Down"};
    // Covers the letter shortcuts such as "C" and the digit keys such as "3" or the "0" in
    // "Ctrl+0".
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
        return true;
    return std::find(std::begin(kNames), std::end(kNames), key) != std::end(kNames);
}

// Shortcut texts are parsed once; the table never changes.
const std::vector<std::vector<TKeyStroke>>& ParsedShortcuts() {
    // A function-local static is built once, on the first call. Entry i lines up with
    // kCommands[i]; texts that fail to parse are dropped, so an entry with an empty shortcut, such
    // as SaveCuboidAction, gets no strokes and can't be reached by key.
    static const std::vector<std::vector<TKeyStroke>> parsed = [] {
        std::vector<std::vector<TKeyStroke>> all;
        for (const TCommand& command : kCommands) {
            std::vector<TKeyStroke> strokes;
            for (std::string_view text : command.Shortcuts)
                if (auto stroke = ParseShortcut(text)) strokes.push_back(*stroke);
            all.push_back(std::move(strokes));
        }
        return all;
    }();
    return parsed;
}

// Each lookup that goes through here throws logic_error when the path is missing from the tree;
// callers don't check for null.
TConfigNode& NodeOf(const TConfigNode& root, std::string_view path) {
    TConfigNode* node = root.FindNode(path);
    if (!node) throw std::logic_error("No node " + std::string(path));
    return *node;
}

} // namespace

// The span points into the static table, so indices and references into it stay valid for the
// whole program.
std::span<const TCommand> Commands() {
    return kCommands;
}

// A linear scan by exact name; the first match wins, and an unknown name gives nullopt.
std::optional<std::size_t> CommandIndex(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kCommands); ++i)
        if (kCommands[i].Name == name) return i;
    return std::nullopt;
}

std::span<const TParamEntry> ParamEntries() {
    return kParamEntries;
}

// Parses texts such as "Shift+Ctrl+Left" into flags plus a key name; nullopt means the text gives
// no usable stroke.
std::optional<TKeyStroke> ParseShortcut(std::string_view text) {
    TKeyStroke stroke;
    // Each pass tries every prefix and the loop repeats until a pass strips nothing, so modifiers
    // may come in any order. For "Shift+Ctrl+Alt+R" a single pass strips all three, the next pass
    // strips nothing, and the key is "R".
    for (bool more = true; more;) {
        more = false;
        for (auto [prefix, flag] : {std::pair<std::string_view, bool*>{"Shift+", &stroke.Shift},
                                    {"Ctrl+", &stroke.Ctrl},
                                    {"Alt+", &stroke.Alt},
                                    {"Num ", &stroke.Keypad}}) {
            // "Shift++" is Shift with the "+" key: a prefix never takes the last character.
            if (text.size() > prefix.size() && text.starts_with(prefix)) {
                *flag = true;
                text.remove_prefix(prefix.size());
                more = true;
            }
        }
    }
    // Whatever is left must be a whole key name. An empty text, such as AnimateAction's, fails
    // here.
    if (!KnownKeyName(text)) return std::nullopt;
    stroke.Key = std::string(text);
    return stroke;
}

// Modifiers must match exactly, but the keypad flag only narrows: a "Num +" shortcut needs a
// keypad press, while a plain "+" matches either "+" key. A keypad "+" therefore finds IncAction's
// "Num +" first, and the main "+" skips it and matches "+".
bool ShortcutMatches(const TKeyStroke& shortcut, const TKeyStroke& pressed) {
    return shortcut.Key == pressed.Key && shortcut.Shift == pressed.Shift && shortcut.Ctrl == pressed.Ctrl &&
           shortcut.Alt == pressed.Alt && (!shortcut.Keypad || pressed.Keypad);
}

// Entries are scanned in table order, so the earliest matching entry is returned.
std::optional<std::size_t> CommandForKey(const TKeyStroke& pressed) {
    const auto& parsed = ParsedShortcuts();
    for (std::size_t i = 0; i < parsed.size(); ++i)
        for (const TKeyStroke& shortcut : parsed[i])
            if (ShortcutMatches(shortcut, pressed)) return i;
    return std::nullopt;
}

// Each call parses the shortcut again; unlike the command table, nothing here is cached.
std::optional<std::size_t> ParamEntryForKey(const TKeyStroke& pressed) {
    for (std::size_t i = 0; i < std::size(kParamEntries); ++i) {
        const auto shortcut = ParseShortcut(kParamEntries[i].Shortcut);
        if (shortcut && ShortcutMatches(*shortcut, pressed)) return i;
    }
    return std::nullopt;
}

// Step, About and Release don't set the caption that TakePendingCaption hands on; every other
// effect does.
bool NotesPendingCaption(const TCommand& command) {
    return command.Effect != E::Step && command.Effect != E::About && command.Effect != E::Release;
}

// Drops a single "&" and turns "&&" into one "&". For example "E&xchange" gives "Exchange", "A&&B"
// gives "A&B", and a lone "&" at the end is dropped.
std::string StripAccelerator(std::string_view caption) {
    std::string text;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') text += caption[++i];
            continue;
        }
        text += caption[i];
    }
    return text;
}

// The test is strictly greater than, so exactly kRefreshIntervalMs after the last refresh is not
// yet due.
bool RefreshDue(std::int64_t lastRefresh, std::int64_t now) {
    return now - lastRefresh > kRefreshIntervalMs;
}

// Returns a back-dated last-refresh time rather than a deadline. With last = now - (interval -
// soon), RefreshDue becomes true once more than kRefreshSoonMs has passed after now.
std::int64_t RefreshSoon(std::int64_t now) {
    return now - (kRefreshIntervalMs - kRefreshSoonMs);
}

// Cycles 0, 1, 2, 3 and back to 0; a value above 3 is clamped to 3 first, so it also goes to 0.
int NextFit(int fit) {
    return (std::min(fit, 3) + 1) % 4;
}

// A call within kAnimateToggleMs of the last one returns 0 and keeps the old timestamp, so the
// wait is measured from the last accepted toggle. Otherwise -1 and 0 give 1, 1 gives -1, and any
// other value comes back unchanged with the time updated.
TAnimateStep AnimateToggle(std::int64_t lastAnimate, std::int64_t now, int value) {
    if (now - lastAnimate < kAnimateToggleMs) return {0, lastAnimate};
    if (value == -1 || value == 0) return {1, now};
    if (value == 1) return {-1, now};
    return {value, now};
}

// Pairs B with T, F with N and L with R; any other letter gives 0.
char OppositeLetter(char letter) {
    switch (letter) {
    case 'B':
        return 'T';
    case 'T':
        return 'B';
    case 'F':
        return 'N';
    case 'N':
        return 'F';
    case 'L':
        return 'R';
    case 'R':
        return 'L';
    default:
        return 0;
    }
}

// Works on the first three characters only. A shorter text is padded with spaces, and anything
// past the third character is dropped.
std::string SwapPath(std::string_view path, int i, int j) {
    std::string text(path.substr(0, 3));
    text.resize(3, ' ');
    const auto letter = [&](int position) {
        const char c = text[static_cast<std::size_t>(std::abs(position) - 1)];
        return position < 0 ? OppositeLetter(c) : c;
    };
    // Both letters are read before either write, so a swap can't read a position it has just
    // changed.
    const char a = letter(i);
    const char b = letter(j);
    // Example with "RTN": SwapLR (-1, -1) reads the opposite of 'R', writes 'L' at position 1 and
    // gives "LTN". SwapLU (1, 2) puts 'R' at position 2 and 'T' at position 1, giving "TRN".
    text[static_cast<std::size_t>(std::abs(j) - 1)] = a;
    // When both positions are equal, as in the three mirror swaps, only the one write is made.
    if (std::abs(i) != std::abs(j)) text[static_cast<std::size_t>(std::abs(i) - 1)] = b;
    return text;
}

// Any nonzero value counts as on and gives 0, so 2.5 gives 0 and only 0 gives 1.
int ToggledValue(double value) {
    return value != 0 ? 0 : 1;
}

// Steps 0, 1, 2 and back to 0, for FusionAction.
int NextChroma(int value) {
    return (value + 1) % 3;
}

// An overlay that is on is cleared to 0. An overlay that is off takes the subject's serial, or
// stays 0 when there is no subject.
std::int32_t ToggledOverlay(std::int32_t overlay, std::optional<std::int32_t> subjectSerial) {
    return overlay != 0 ? 0 : subjectSerial.value_or(0);
}

// Returns true when the change was made on the tree. For effects not listed, such as ParamKey,
// Step, Popup, Reset, About and Release, it returns false and the panel must act itself. A missing
// path throws through NodeOf.
bool ApplyNodeEffect(const TCommand& command, TConfigNode& root, std::optional<std::int32_t> subjectSerial) {
    switch (command.Effect) {
    case E::Fire: {
        // A Fire entry's path must name an event node; any other node type throws rather than
        // being ignored.
        auto* event = dynamic_cast<TEventNode*>(&NodeOf(root, command.Path));
        if (!event) throw std::logic_error("No event node " + std::string(command.Path));
        event->Fire();
        return true;
    }
    case E::Toggle: {
        TConfigNode& node = NodeOf(root, command.Path);
        // The value is read as a float, so a fractional value still counts as on and is cleared to
        // 0.
        node.SetAsInteger(ToggledValue(node.GetAsFloat()));
        return true;
    }
    case E::Assign:
        NodeOf(root, command.Path).SetAsInteger(command.Value);
        return true;
    case E::ToggleAndClear: {
        TConfigNode& node = NodeOf(root, command.Path);
        node.SetAsInteger(ToggledValue(node.GetAsFloat()));
        // Swing and Rotate name each other as Other, so using either one turns the other off,
        // whatever the new state of the first.
        NodeOf(root, command.Other).SetAsInteger(0);
        return true;
    }
    case E::Cycle3: {
        TConfigNode& node = NodeOf(root, command.Path);
        node.SetAsInteger(NextChroma(node.GetAsInteger()));
        return true;
    }
    case E::Invert: {
        TConfigNode& node = NodeOf(root, command.Path);
        // Flips 0 and 1; any other value is mirrored around one half, so 2 becomes -1.
        node.SetAsInteger(1 - node.GetAsInteger());
        return true;
    }
    case E::Negate: {
        TConfigNode& node = NodeOf(root, command.Path);
        // Only the sign changes, so a magnitude survives two presses (250, -250, 250) and 0 stays
        // 0.
        node.SetAsInteger(-node.GetAsInteger());
        return true;
    }
    case E::Overlay: {
        TConfigNode& node = NodeOf(root, command.Path);
        node.SetAsInteger(ToggledOverlay(node.GetAsInteger(), subjectSerial));
        return true;
    }
    case E::Swap: {
        TConfigNode& node = NodeOf(root, command.Path);
        // The node's text is rewritten whole; the node keeps no other part of the old text beyond
        // the first three characters.
        node.SetText(SwapPath(node.GetText(), command.I, command.J));
        return true;
    }
    default:
        return false;
    }
}

// Returns the slider bindings as (slider index, key) pairs together with the slider to select. For
// example 'W' binds slider 1 to 'C' and slider 2 to 'W' and selects 2.
TKeyPlan KeyPlan(char key) {
    switch (key) {
    case 'C':
    case 'W':
        return {{{1, 'C'}, {2, 'W'}}, key == 'C' ? 1 : 2};
    case 'H':
    case 'L':
        return {{{1, 'L'}, {2, 'H'}}, key == 'L' ? 1 : 2};
    case 'A':
        return {{{3, 'A'}}, 3};
    case 'G':
        return {{{4, 'G'}}, 4};
    case 'S':
        return {{{0, 'S'}}, 0};
    case 'F':
    case '*':
        // Fit and Animate return an empty plan: no bindings change.
        return {};
    default:
        // Any other key, for example 'Z' or 'T', is bound to slider 5 and selects it.
        return {{{5, key}}, 5};
    }
}

// Binds the two level sliders to Center/Width or Low/High. The selected index is -1, outside the 0
// to 5 range that KeyPlan uses.
TKeyPlan LevelPlan(bool centered) {
    if (centered) return {{{1, 'C'}, {2, 'W'}}, -1};
    return {{{1, 'L'}, {2, 'H'}}, -1};
}

// Gives enabled, checked and image for one entry. The rules that read nodes throw through NodeOf
// when a path is missing.
TCommandState CommandState(const TCommand& command, const TConfigNode& root) {
    const auto value = [&](std::string_view path) { return NodeOf(root, path).GetAsFloat(); };
    const auto toggle = [&](bool enabled) {
        const bool ticked = value(command.Path) != 0;
        return TCommandState{enabled, ticked, ticked ? kImageToggleOn : kImageToggleOff};
    };
    switch (command.State) {
    case S::FitTag:
        // Always enabled; checked when the fit node equals this entry's Tag; the image is kept.
        return {true, value(kDetailFit) == command.Tag, command.ImageIndex};
    case S::Toggle:
        return toggle(true);
    case S::OverlayToggle:
        // Enabled only while an overlay is set; the tick still comes from the entry's own node.
        return toggle(value(kDetailOverlay) != 0);
    case S::NodeEnabled: {
        // A node that is not a scalar node, or is one but reports not enabled, disables the entry.
        const auto* scalar = dynamic_cast<const TScalarNode*>(&NodeOf(root, command.Path));
        return toggle(scalar && scalar->Enabled());
    }
    case S::Adjusted: {
        // Never checked; the picture shows on whenever the angle or the alignment is nonzero.
        const bool adjusted = value(kDetailAngle) != 0 || value(kDetailAlign) != 0;
        return {true, false, adjusted ? kImageToggleOn : kImageToggleOff};
    }
    default:
        // Entries with no state rule are always enabled and unchecked and keep their own image.
        return {true, false, command.ImageIndex};
    }
}

} // namespace tarvicon
