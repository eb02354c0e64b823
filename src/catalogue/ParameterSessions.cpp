/*
 * Builds the parameter tree and connects it to the detail view's level link, to the loaded
 * configuration document and to a bound study tree's series commands. The configuration document
 * drives the automatic set-up, the initial selection and the trade-off metrics; each rule it uses
 * must carry a "match" filter that series are tested against. Snapshots copy and paste the whole
 * tree, together with the world position held in the position nodes.
 */
#include "catalogue/ParameterSessions.h"

#include "catalogue/AutoLevels.h"
#include "catalogue/Quantiles.h"
#include "util/Errors.h"
#include "util/Host.h"

namespace tarvicon {

namespace {

// The "match" attribute a rule must carry; its absence stops the operation.
std::string RequiredMatch(const pugi::xml_node& rule) {
    // An attribute that is present but empty still passes this test, and the callers skip such
    // rules.
    const pugi::xml_attribute match = rule.attribute("match");
    if (!match) {
        std::string name = rule.name();
        // Only the first letter is capitalised, so a "preset" rule without a match raises "Preset
        // without "match" attribute".
        if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
        RaiseError(name + " without \"match\" attribute");
    }
    return match.value();
}

} // namespace

// root_ is declared before link_, so the tree exists when the link looks up the level node.
TParameterSession::TParameterSession() : root_(CreateParameterTree()), link_(NodeAt(*root_, kDetailLevel)) {
    NodeAt(*root_, kDetailScaling).SetOnQuantilValue([this](TScalingNode&, double factor, double percent) {
        // The callback reads detailObject_ each time it is called, so later SetDetailObject calls
        // take effect. Without a detail object it passes a null cube.
        return DoOnQuantilValue(detailObject_ ? &detailObject_->Cube() : nullptr, percent, factor);
    });
}

TParameterSession::~TParameterSession() = default;

void TParameterSession::SetDetailObject(TDicomObject* object) {
    detailObject_ = object;
    NodeAt(*root_, kDetailScaling).SetShownScale(object ? std::optional(object->ShownScale()) : std::nullopt);
}

TConfigNode& TParameterSession::Existing(std::string_view path) {
    TConfigNode* node = root_->FindNode(path);
    if (!node) RaiseError("Cannot find parameter " + std::string(path));
    return *node;
}

TColorMapping& TParameterSession::DetailMapping() {
    auto& mapping = NodeAt(*root_, kDetailMapping);
    // The gamma is read from its node on every call, so the mapping follows edits of
    // "detail/gamma".
    mapping.SetGamma(Existing(kDetailGamma).GetAsFloat());
    return mapping;
}

void TParameterSession::LoadConfiguration(const std::string& source) {
    tarvicon::LoadConfiguration(document_, source, *root_);
}

void TParameterSession::ApplyPreset(const std::string& kind, int index) {
    document_.ApplyPreset(*root_, kind, index);
}

TSeriesCommands& TParameterSession::BindTree(TDicomTree& tree) {
    // The new commands listen to each path in kSeriesCommandPaths. Assigning them releases the
    // commands of any tree bound before.
    auto commands = std::make_unique<TSeriesCommands>(tree);
    for (std::string_view path : kSeriesCommandPaths) commands->Listen(NodeToBind(*root_, path));
    seriesCommands_ = std::move(commands);
    // The tree asks the session for trade-offs through this, so the session must stay alive while
    // the tree can call it.
    tree.SetOnGetTradeOff([this](const TDicomObject& object) { return FindTradeOff(object); });
    return *seriesCommands_;
}

TSeriesCommands& TParameterSession::SeriesCommands() {
    if (!seriesCommands_) RaiseError("No study tree is bound");
    return *seriesCommands_;
}

TTradeOffMetrics TradeOffMetricsOf(const TConfigDocument& document, const TDicomObject& object) {
    const pugi::xml_node metrics = FindTradeOff(document, [&object](const std::string& filter) {
                                       return object.Matches(filter);
                                   }).child("metrics");
    const auto axis = [&](const char* name) {
        return static_cast<std::int32_t>(XmlInteger(metrics, name, 0));
    };
    // A trade-off without "metrics" gives all zeros, and a missing or non-numeric axis gives 0 for
    // that axis alone.
    return metrics ? TTradeOffMetrics{axis("x"), axis("y"), axis("z")} : TTradeOffMetrics{};
}

TTradeOffMetrics TParameterSession::FindTradeOff(const TDicomObject& object) const {
    return TradeOffMetricsOf(document_, object);
}

TAutoSetupResult TParameterSession::AutoSetup(TDicomObject* series, bool withInits) {
    // Holding Shift skips the set-up before the document is even checked.
    if (!series || Host().ShiftHeld()) return TAutoSetupResult::Skipped;
    if (!document_.Loaded()) return TAutoSetupResult::NoDocument;
    pugi::xml_node chosen;
    // Presets are tested in document order and the first match wins. A preset without "match"
    // raises an error before any later preset is tried.
    for (const pugi::xpath_node& found : SelectList(document_.Root(), "autosetup/preset"))
        if (series->Matches(RequiredMatch(found.node()))) {
            chosen = found.node();
            break;
        }
    if (!chosen) {
        series->SetWorldPosition({0, 0, 0});
        // Without a matching preset, the levels come from the box of radius 24 around world (0, 0,
        // 0).
        Autolevels(*series, Existing(kDetailLevel), -24);
        return TAutoSetupResult::Autolevels;
    }
    root_->LoadFromXml(true, document_.Root(), chosen, {});
    // Each "transpose-z" init notifies the near/far node once, and the series commands mirror the
    // cube each time, so two such inits cancel out. Without withInits the inits are passed over.
    for (const pugi::xml_node& init : chosen.child("inits").children())
        if (withInits && std::string_view(init.name()) == "transpose-z")
            Existing(kDetailSeriesXposeNearFar).NotifyListeners();
    return TAutoSetupResult::Preset;
}

void TParameterSession::ApplyInitialSelection(TDicomTree& tree, const std::function<void()>& rebuildDetail) {
    const pugi::xml_node root = document_.Root();
    // A series without pixels (a listing's empty series) would open the window on a blank view:
    // the first matching series with a picture comes first.
    const auto firstMatching = [&tree](const std::string& match) -> TDicomObject* {
        // An empty series is kept only as a fallback, for when no matching series has pixels.
        TDicomObject* empty = nullptr;
        for (int i = 0; i < tree.ObjectCount(); ++i) {
            TDicomObject* object = tree.ObjectAt(i);
            if (!object->Matches(match)) continue;
            if (object->Cube().ByteSize() > 0) return object;
            if (!empty) empty = object;
        }
        return empty;
    };
    for (const pugi::xpath_node& rule : SelectList(root, "initialize/select-overlay")) {
        const std::string match = RequiredMatch(rule.node());
        if (match.empty()) continue;
        if (TDicomObject* object = firstMatching(match)) {
            // The overlay series is selected and its detail picture is rebuilt before it becomes
            // the overlay. Only the first select-overlay rule that finds a series is applied.
            tree.SelectObject(object);
            if (rebuildDetail) rebuildDetail();
            tree.SelectOverlay(object);
            break;
        }
    }
    for (const pugi::xpath_node& rule : SelectList(root, "initialize/select")) {
        const std::string match = RequiredMatch(rule.node());
        if (match.empty()) continue;
        if (TDicomObject* object = firstMatching(match)) {
            // The first select rule that finds a series wins. The overlay chosen above stays in
            // place.
            tree.SelectObject(object);
            return;
        }
    }
}

std::string TParameterSession::CopyParameters(const TCubePoint& worldPosition) {
    // The position is written into the nodes first so that the snapshot carries it.
    Existing(kDetailSeriesPositionX).SetAsInteger(worldPosition.X);
    Existing(kDetailSeriesPositionY).SetAsInteger(worldPosition.Y);
    Existing(kDetailSeriesPositionZ).SetAsInteger(worldPosition.Z);
    return root_->SaveToString();
}

TCubePoint TParameterSession::PasteParameters(const std::string& text) {
    root_->LoadFromString(text, document_.Root());
    // Position nodes that the snapshot does not set keep their earlier values.
    return {Existing(kDetailSeriesPositionX).GetAsInteger(), Existing(kDetailSeriesPositionY).GetAsInteger(),
            Existing(kDetailSeriesPositionZ).GetAsInteger()};
}

} // namespace tarvicon
