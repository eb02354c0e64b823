/*
 * Builds the parameter tree's schema and implements the behaviour of the colour-mapping nodes.
 * Each Build method creates its children in a fixed order through small Add helpers: the root
 * yields detail with its values, commands, series and slices, then the colour mapping with level,
 * scaling and coloring. TScalingNode caches its children's values behind a dirty flag and
 * refreshes lazily before converting between display values and raw 0..65535 samples; it can
 * follow the scale of the series shown. TColoringNode loads a 256-entry colour table by id from
 * XML and copies the table's ends into its end colours.
 */
#include "config/Schema.h"

#include "config/ColorMappings.h"
#include "config/ParameterPaths.h"
#include "config/XmlDocs.h"
#include "util/Errors.h"
#include "util/Host.h"
#include "util/Strings.h"

#include <cmath>

namespace tarvicon {

namespace {

// Units text for the align and angle values.
const std::string kDegree = "\xC2\xB0";

template <typename T>
T& Add(TConfigNode& parent, const std::string& name) {
    // Creates a child of class T named name under parent and returns the typed reference, so
    // callers can chain Present, SetValue and similar calls onto it.
    return TConfigNode::Create<T>(&parent, name);
}

// Creates the child and sets its starting value in one step. V must be a type that T::SetValue
// accepts; the word nodes get std::uint16_t literals for this reason.
template <typename T, typename V>
T& AddValue(TConfigNode& parent, const std::string& name, V value) {
    T& node = Add<T>(parent, name);
    node.SetValue(value);
    return node;
}

// Creates one event node per name, so sibling order follows the list.
void AddEvents(TConfigNode& parent, std::initializer_list<const char*> names) {
    for (const char* name : names) Add<TEventNode>(parent, name);
}

} // namespace

void TPresetNode::Build() {
    // The root's only child is the detail view. Its name comes from kDetailView, so every absolute
    // path can begin with it.
    Add<TViewNode>(*this, std::string(kDetailView));
}

void TViewNode::Build() {
    auto& animate = Add<TIntegerNode>(*this, "animate");
    animate.Present('_', "Animate", "Slice series animation", -1, 1, 3, "", "fps");
    // animate is marked cyclic, as angle is below.
    animate.SetCyclic(true);
    Add<TWordNode>(*this, "slice").Present('S', "&Slice", "Slice image index", 0, 0, 100, "", "");
    Add<TDoubleNode>(*this, "zoom").Present('Z', "&Zoom", "Image zoom factor", 20, -20, 100, "0", "");
    // path and the flags in the loop below get no starting value and keep their class defaults.
    Add<TStringNode>(*this, "path");
    for (const char* name :
         {"exchange", "color-fusion", "mip-navi", "swing", "sweep", "rotate", "mip-detail"})
        Add<TBooleanNode>(*this, name);
    Add<TIntegerNode>(*this, "chroma-fusion");
    // twin is the only flag here given a starting value, and that value is true.
    AddValue<TBooleanNode>(*this, "twin", true);
    AddEvents(*this, {"autosetup", "paste", "reload", "savebitmap", "savebitmapauto"});
    Add<TBooleanNode>(*this, "crop-frame");
    AddEvents(*this, {"savebitmapopen", "savecuboid", "copy"});
    Add<TBooleanNode>(*this, "enhance");
    AddEvents(*this, {"zero"});
    // overlay is marked not saved.
    Add<TIntegerNode>(*this, "overlay").SetNotSaved(true);
    // screensplit defaults to a third of the host's screen width, using integer division, and is
    // bounded by 0 and that width. A width of 1920 gives 640, within 0..1920. It is marked not
    // saved.
    const int screenWidth = Host().ScreenWidth();
    auto& split = AddValue<TIntegerNode>(*this, "screensplit", screenWidth / 3);
    split.SetMin(0);
    split.SetMax(screenWidth);
    split.SetNotSaved(true);
    Add<TDoubleNode>(*this, "alpha")
        .Present('A', "&Alpha", "Overlay image alpha value", 0, 100, 101, "0", "%");
    AddValue<TDoubleNode>(*this, "grid", 3.0)
        .Present('D', "Gri&d", "Navigation grid opacity", 0, 100, 101, "0", "%");
    AddValue<TDoubleNode>(*this, "gamma", 1.0)
        .Present('G', "&Gamma", "View gamma correction", 0.25, 4, 40, "0.0", "y");
    Add<TDoubleNode>(*this, "align").Present('I', "Al&ign", "Align cuboid", -45, 45, 901, "0.0", kDegree);
    Add<TDoubleNode>(*this, "extra").Present('X', "E&xtra", "Extra parameter", -100, 100, 201, "0", "%");
    AddValue<TIntegerNode>(*this, "thickness", 1)
        .Present('T', "&Thickn", "Slice thickness", 1, 255, 255, "0", "px");
    auto& angle = Add<TDoubleNode>(*this, "angle");
    angle.Present('N', "A&ngle", "Slice angle", -180, 180, 721, "0.0", kDegree);
    angle.SetCyclic(true);
    Add<TIntegerNode>(*this, "light3d").Present('3', "&3dLight", "Add 3d light", -100, 100, 201, "0", "");
    Add<TDoubleNode>(*this, "fit").Present('F', "&Fit", "Fit image mode", 0, 4, 5, "0", "");

    // series is an event node that also parents the series commands, filter and position. Paths
    // such as detail/series/open depend on this nesting.
    auto& series = Add<TEventNode>(*this, "series");
    AddEvents(series, {"open", "add", "addfile", "quit", "minimize", "prev", "next", "xpose-near-far",
                       "xpose-top-bottom", "xpose-left-right", "upscale-x", "upscale-y", "upscale-z",
                       "upscale-u", "resample-aligned", "revert"});
    // filter is created with force-notify set.
    Add<TIntegerNode>(series, "filter").SetForceNotify(true);
    // position is a plain grouping node holding the x, y and z doubles.
    auto& position = Add<TConfigNode>(series, "position");
    for (const char* axis : {"x", "y", "z"}) Add<TDoubleNode>(position, axis);

    // Like series, slices is an event node with children of its own.
    auto& slices = Add<TEventNode>(*this, "slices");
    AddEvents(slices, {"prev", "next"});
    // autolevels is created with force-notify set; permanent-grid starts true.
    Add<TIntegerNode>(slices, "autolevels").SetForceNotify(true);
    AddValue<TBooleanNode>(slices, "permanent-grid", true);
    AddEvents(slices, {"left", "right", "up", "down", "scroll-left", "scroll-right", "scroll-up",
                       "scroll-down", "shift-left", "shift-right", "shift-up", "shift-down", "detail-coronar",
                       "detail-sagital", "detail-transaxial"});

    // The colour mapping is created last; it adds level and coloring itself.
    Add<TColorMapping>(*this, "colormapping");
}

void TColorMappingNode::Build() {
    Add<TLevelNode>(*this, "level");
    Add<TColoringNode>(*this, "coloring");
}

void TLevelNode::Build() {
    // scaling comes first, then low, high, center and width, which TLevelLink keeps in step, and
    // phase last.
    Add<TScalingNode>(*this, "scaling");
    Add<TDoubleNode>(*this, "low").Present('L', "&Low", "Low scaling value", 0, 100, 101, "0", "%");
    Add<TDoubleNode>(*this, "high").Present('H', "&High", "High scaling value", 0, 100, 101, "0", "%");
    Add<TDoubleNode>(*this, "center").Present('C', "&Center", "Center scaling value", 0, 100, 101, "0", "%");
    Add<TDoubleNode>(*this, "width").Present('W', "&Width", "Width scaling value", 0, 100, 101, "0", "%");
    Add<TDoubleNode>(*this, "phase").Present('P', "&Phase", "Phase scaling value", 0, 100, 51, "0", "%");
}

// --- scaling ---

void TScalingNode::Build() {
    Add<TBooleanNode>(*this, "centered");
    AddValue<TStringNode>(*this, "format", std::string("0"));
    Add<TDoubleNode>(*this, "min");
    AddValue<TDoubleNode>(*this, "max", 100.0);
    AddValue<TWordNode>(*this, "low", std::uint16_t{10});
    AddValue<TWordNode>(*this, "high", std::uint16_t{2000});
    AddValue<TIntegerNode>(*this, "steps", 101);
    Add<TStringNode>(*this, "units");
    Add<TStringNode>(*this, "follow");
    // Defaults are format "0", max 100, raw ends 10 and 2000, and 101 steps. Setting dirty_ makes
    // the first conversion call Refresh.
    dirty_ = true;
}

void TScalingNode::Change(TConfigNode&, const std::string&) {
    // Any change below the scaling marks the cache stale. It is passed on as a change of the
    // scaling itself with an empty path, so listeners need not watch each child.
    dirty_ = true;
    TConfigNode::Change(*this, {});
}

std::string TScalingNode::ResolveText(const std::string& childName, const std::string& text) const {
    // Text for the node itself passes through untouched; text for a child is trimmed.
    if (childName.empty()) return text;
    const std::string trimmed(Trim(text));
    const std::string upperName = UpperCase(childName);
    const std::size_t q = UpperCase(trimmed).find('Q');
    // The quantile notation applies only to low and high, in any case. A "Q" splits the text into
    // a factor before it and a percent after it, and each part defaults to 100 when it cannot be
    // parsed. For example, "5q300" gives factor 5 and percent 300, which clamps to 200.
    if ((upperName != "LOW" && upperName != "HIGH") || q == std::string::npos) return trimmed;
    double factor = ParseReal(trimmed.substr(0, q)).value_or(100.0);
    double percent = ParseReal(trimmed.substr(q + 1)).value_or(100.0);
    factor = std::clamp(factor, 0.0, 65535.0);
    percent = std::clamp(percent, 0.0, 200.0);
    // With a handler set, the factor is replaced by the raw value the handler returns. Without
    // one, the clamped factor itself is the result. Either way it becomes a truncated integer
    // text.
    if (onQuantilValue_) factor = onQuantilValue_(const_cast<TScalingNode&>(*this), factor, percent);
    return std::to_string(static_cast<long long>(std::trunc(factor)));
}

void TScalingNode::Refresh() {
    // Reloads every cached value from the children. The raw ends start as the low and high words
    // and are replaced only when the scaling follows the series shown.
    rawLow_ = static_cast<std::uint16_t>(FindChild("low")->GetAsInteger());
    rawHigh_ = static_cast<std::uint16_t>(FindChild("high")->GetAsInteger());
    steps_ = FindChild("steps")->GetAsInteger();
    min_ = FindChild("min")->GetAsFloat();
    max_ = FindChild("max")->GetAsFloat();
    units_ = FindChild("units")->GetText();
    centered_ = FindChild("centered")->GetAsInteger() != 0;
    const std::string follow = UpperCase(std::string(Trim(FindChild("follow")->GetText())));
    following_ = false;
    // A zero slope would divide by zero below, so it counts as nothing to follow. "SUV" needs a
    // factor.
    if (shown_ && shown_->Slope != 0 && (follow == "VALUE" || (follow == "SUV" && shown_->SuvFactor))) {
        // The document's ends are true values or SUV; SUV divided by the factor is a true value.
        const double toTrue = follow == "SUV" ? 1 / *shown_->SuvFactor : 1;
        // Inverts true value = raw × Slope + Intercept. With Slope 1, Intercept −1024, follow
        // "VALUE", min 0 and max 100, the raw ends become 1024 and 1124. With follow "SUV", factor
        // 0.5 and min 2, the true value is 4, so the raw low is 1028.
        rawLow_ = (min_ * toTrue - shown_->Intercept) / shown_->Slope;
        rawHigh_ = (max_ * toTrue - shown_->Intercept) / shown_->Slope;
        // Units are filled in only when the units child is empty.
        if (units_.empty()) units_ = follow == "SUV" ? "SUV" : shown_->Units;
        following_ = true;
    } else if (!follow.empty()) {
        // Nothing to follow: per cent of the document's raw ends, never units the series lacks.
        min_ = 0;
        max_ = 100;
        units_ = "%";
    }
    dirty_ = false;
}

void TScalingNode::SetShownScale(std::optional<TShownScale> scale) {
    // Ignores a scale equal to the current one. Otherwise the cache is marked stale, and a change
    // is reported only when follow is set, because only then do the raw ends depend on the series.
    if (scale == shown_) return;
    shown_ = std::move(scale);
    dirty_ = true;
    if (!Trim(FindChild("follow")->GetText()).empty()) TConfigNode::Change(*this, {});
}

std::uint16_t TScalingNode::RoundedRaw(double raw) {
    // Rounds in the current rounding mode, which by default goes to the nearest value with ties to
    // even, then clamps. So −3.2 gives 0, 70000 gives 65535 and 10.5 gives 10.
    return static_cast<std::uint16_t>(std::clamp(std::nearbyint(raw), 0.0, 65535.0));
}

std::uint16_t TScalingNode::ValueToRaw(bool lowFlag, double value) {
    // Maps value linearly from min..max onto the raw ends, then rounds and clamps into 0..65535.
    if (dirty_) Refresh();
    // Equal min and max would divide by zero, so the requested raw end is returned instead.
    if (min_ == max_) return lowFlag ? RawLow() : RawHigh();
    // With min 0, max 100 and raw ends 10 and 2000, the value 50 gives 0.5 × 1990 + 10 = 1005.
    const double raw = std::nearbyint((value - min_) / (max_ - min_) * (rawHigh_ - rawLow_) + rawLow_);
    return static_cast<std::uint16_t>(std::clamp(raw, 0.0, 65535.0));
}

double TScalingNode::RawToValue(double raw, bool lowFlag) {
    if (dirty_) Refresh();
    // Equal raw ends would divide by zero, so min or max is returned according to lowFlag.
    // Otherwise the mapping runs inverse to ValueToRaw on the unrounded ends: raw 1005 with the
    // ends above gives 50.
    if (rawLow_ == rawHigh_) return lowFlag ? min_ : max_;
    return min_ + (raw - rawLow_) / (rawHigh_ - rawLow_) * (max_ - min_);
}

// --- colour, phase, coloring ---

void TColorNode::Build() {
    // Creates four byte children marked as attributes, in R, G, B, A order.
    for (const char* channel : {"R", "G", "B", "A"}) Add<TByteNode>(*this, channel).SetIsAttribute(true);
}

TColor TColorNode::GetColor() const {
    const auto channel = [&](const char* name) {
        return TColor(static_cast<TByteNode*>(FindChild(name))->Value());
    };
    // Packs A into the top byte, followed by R, G and B; SetColor reads the bytes back with the
    // same shifts.
    return channel("A") << 24 | channel("R") << 16 | channel("G") << 8 | channel("B");
}

void TColorNode::SetColor(TColor color) {
    const auto set = [&](const char* name, int shift) {
        // The cast to uint8_t keeps only the byte selected by the shift.
        static_cast<TByteNode*>(FindChild(name))->SetValue(static_cast<std::uint8_t>(color >> shift));
    };
    set("R", 16);
    set("G", 8);
    set("B", 0);
    set("A", 24);
}

std::string TPhaseNode::GetText() const {
    // Any value other than 1 or 2 reads as "both".
    switch (Value()) {
    case 1:
        return "tint";
    case 2:
        return "intensity";
    default:
        return "both";
    }
}

void TPhaseNode::SetText(const std::string& text) {
    // Only the first character counts, in any case: "Intensity" gives 2 and "tint" gives 1.
    // Anything else, including the empty text, gives 0.
    const char first =
        text.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    SetValue(first == 'I' ? 2 : first == 'T' ? 1 : 0);
}

void TColoringNode::Build() {
    // Each colour is created, then set in GetColor's packed layout. phasemode sits between
    // phasehigh and high, so children follow this order.
    const auto color = [&](const char* name, TColor value) { Add<TColorNode>(*this, name).SetColor(value); };
    color("background", 0xFF000005);
    color("zero", 0xFF000010);
    color("low", 0xFF000000);
    color("phaselow", 0xFF804040);
    color("phasehigh", 0xFF808040);
    Add<TPhaseNode>(*this, "phasemode");
    color("high", 0xFFFFFFFF);
    color("range", 0xFFFAFAFF);
}

pugi::xml_node TColoringNode::SaveToXml(pugi::xml_node parentElement) const {
    pugi::xml_node element = TConfigNode::SaveToXml(parentElement);
    // Only the table's id is written, as a colortable child; the 256 entries are not saved with
    // the node.
    if (!tableId_.empty()) element.append_child("colortable").append_attribute("id") = tableId_.c_str();
    return element;
}

void TColoringNode::LoadFromXml(bool followRefs, pugi::xml_node refRoot, pugi::xml_node element,
                                pugi::xml_node parentElement) {
    // The old table is kept only to decide whether to report a change. Table and id are cleared
    // before the base load, so an element without a colortable id leaves no table, and that case
    // reports no change of its own.
    const std::optional<TColorTable256> previous = std::move(table_);
    table_.reset();
    tableId_.clear();
    TConfigNode::LoadFromXml(followRefs, refRoot, element, parentElement);
    // A missing element leaves the node with no table and no id.
    if (!element) return;
    const std::string id = element.child("colortable").attribute("id").value();
    if (id.empty()) return;
    tableId_ = id;

    // The table lives in the element's own document, or, for a parameter snapshot (which holds
    // only the table's id), in the document its references resolve against.
    const auto findTable = [&id](pugi::xml_node document) {
        for (const pugi::xpath_node& candidate : SelectList(document, "/*/colortables/colortable"))
            if (id == candidate.node().attribute("id").value()) return candidate.node();
        return pugi::xml_node();
    };
    // The element's own document is searched first, then the document refRoot belongs to, if that
    // is a different document.
    pugi::xml_node found = findTable(element.root());
    if (!found && refRoot && refRoot.root() != element.root()) found = findTable(refRoot.root());
    if (!found) RaiseError("Cannot find colortable " + id);
    std::vector<pugi::xml_node> values;
    for (pugi::xml_node value : found.children("value")) values.push_back(value);
    // Exactly 256 value children are required; any other count raises with the count found.
    if (values.size() != 256) RaiseError("Invalid color table size (" + std::to_string(values.size()) + ")");

    TColorTable256 table{};
    for (std::size_t i = 0; i < 256; ++i) {
        // Each channel is read from an attribute or a child element of that name through the XPath
        // union. A missing or unparsable channel takes the fallback: the entry's index for A, and
        // 0 otherwise. Values outside 0..255 raise. For example, entry 10 with only R="255" gives
        // A 10, R 255, and G and B 0.
        const auto channel = [&](const char* name, long long fallback) -> TColor {
            const std::string pattern = std::string("@") + name + "|" + name;
            const long long value =
                ParseInteger(NodeText(SelectSingle(values[i], pattern))).value_or(fallback);
            if (value < 0 || value > 255) RaiseRangeError();
            return static_cast<TColor>(value);
        };
        table[i] = channel("A", static_cast<long long>(i)) << 24 | channel("R", 0) << 16 |
                   channel("G", 0) << 8 | channel("B", 0);
    }
    table_ = table;
    // Entry 0 becomes the low and zero colours, and entry 255 becomes high and range. Each of
    // these SetColor calls may report changes itself.
    static_cast<TColorNode*>(FindChild("low"))->SetColor(table[0]);
    static_cast<TColorNode*>(FindChild("zero"))->SetColor(table[0]);
    static_cast<TColorNode*>(FindChild("high"))->SetColor(table[255]);
    static_cast<TColorNode*>(FindChild("range"))->SetColor(table[255]);
    // The node reports one change of its own when the table is new or differs from the previous
    // one, unless the node is locked.
    if ((!previous || *previous != table) && !IsLocked()) Change(*this, {});
}

std::unique_ptr<TPresetNode> CreateParameterTree() {
    // The caller receives sole ownership of the root through the unique_ptr.
    return TConfigNode::CreateRoot<TPresetNode>();
}

} // namespace tarvicon
