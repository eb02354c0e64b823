/*
 * Reads a configuration XML document and applies its sections to a parameter tree. A kind string
 * picks a row of kSections, which gives an element pattern below the document root and a node path
 * in the tree. ApplyPreset loads one numbered entry into that node, MenuEntries lists a section's
 * entries for menus, and PresetShortcuts picks out presets that carry a key shortcut.
 * ApplyStartPreset and LoadConfiguration do their loading while a TSilenced bracket holds the
 * root's update count raised.
 */
#include "config/ConfigDocuments.h"

#include "config/ParameterPaths.h"
#include "util/Errors.h"

namespace tarvicon {

namespace {

struct TSection {
    std::string_view Kind;
    const char* Pattern;       // from the document's root element
    std::string_view NodePath; // below the root of the tree
};

// The preset row's empty node path makes FindNode return the root itself, so a preset loads into
// the whole tree.
constexpr TSection kSections[] = {
    {"coloring", "colorings/coloring", kDetailColoring},
    {"scaling", "scalings/scaling", kDetailScaling},
    {"level", "levels/level", kDetailLevel},
    {"preset", "presets/preset", ""},
};

// Linear match on the kind string; an unknown kind gives null, which ApplyPreset turns into false
// and MenuEntries into an empty list.
const TSection* SectionOf(std::string_view kind) {
    for (const TSection& section : kSections)
        if (section.Kind == kind) return &section;
    return nullptr;
}

// Closes the root's update bracket whatever happens inside.
class TSilenced {
public:
    explicit TSilenced(TConfigNode& root) : root_(root) { root_.BeginUpdate(); }
    ~TSilenced() { root_.EndUpdate(false); }
    TSilenced(const TSilenced&) = delete;
    TSilenced& operator=(const TSilenced&) = delete;

private:
    TConfigNode& root_;
};

} // namespace

void TConfigDocument::Load(const std::string& source) {
    if (!document_.Load(source)) RaiseError(document_.ParseError().Message());
}

void TConfigDocument::LoadXml(std::string_view text) {
    if (!document_.LoadXml(text)) RaiseError(document_.ParseError().Message());
}

void TConfigDocument::ApplyStartPreset(TConfigNode& root) const {
    const TSilenced silenced(root);
    // A root named "initialize" holds the start preset; other documents keep it in their
    // "initialize" section beside the selection rules.
    pugi::xml_node start = SelectSingle(document_.Node(), "initialize/preset").node();
    if (!start) start = SelectSingle(document_.Root(), "initialize/preset").node();
    // References are followed, so an id on the preset pulls the matching entry from the root's
    // sections in first; when no start preset exists the handle is null and nothing loads.
    root.LoadFromXml(true, document_.Root(), start, {});
}

bool TConfigDocument::ApplyPreset(TConfigNode& root, std::string_view kind, int index) const {
    const TSection* section = SectionOf(kind);
    if (!section || index < 0) return false;
    // The index becomes an XPath position predicate, e.g. kind level and index 2 give
    // levels/level[2].
    const pugi::xml_node entry =
        SelectSingle(document_.Root(), std::string(section->Pattern) + "[" + std::to_string(index) + "]")
            .node();
    TConfigNode* node = root.FindNode(section->NodePath);
    if (!entry || !node) return false;
    node->LoadFromXml(false, document_.Root(), entry, {});
    return true;
}

std::vector<TMenuEntry> TConfigDocument::MenuEntries(std::string_view kind) const {
    std::vector<TMenuEntry> entries;
    const TSection* section = SectionOf(kind);
    if (!section) return entries;
    int index = 0;
    for (const pugi::xpath_node& element : SelectList(document_.Root(), section->Pattern)) {
        std::string hint = element.node().attribute("hint").value();
        if (hint.empty()) hint = "Preset option";
        // Indexes count the listed elements from 0; the hint gets the kind appended after padding,
        // e.g. "Preset option          [level]" when the element has no hint.
        entries.push_back({index++, element.node().attribute("caption").value(),
                           hint + "          [" + std::string(kind) + "]"});
    }
    return entries;
}

std::vector<TPresetShortcut> TConfigDocument::PresetShortcuts(const TSeriesMatcher& matches) const {
    std::vector<TPresetShortcut> shortcuts;
    int index = -1;
    for (const pugi::xpath_node& found : SelectList(document_.Root(), "presets/preset")) {
        // The index counts every preset, skipped ones too, so a shortcut's index is its preset's
        // position in the list.
        ++index;
        const pugi::xml_node preset = found.node();
        const std::string match = preset.attribute("match").value();
        // A preset with a match attribute is kept only when a matcher exists and accepts it; one
        // without match always stays a candidate.
        if (!match.empty() && (!matches || !matches(match))) continue;
        const std::string key = preset.attribute("shortcut").value();
        if (key.empty()) continue;
        std::string hint = preset.attribute("hint").value();
        if (hint.empty())
            hint = "P\xC5\x99"
                   "edvolba " +
                   key;
        std::string caption = preset.attribute("caption").value();
        // A missing caption becomes the position, e.g. "#3".
        if (caption.empty()) caption.append("#").append(std::to_string(index));
        shortcuts.push_back({key, caption, index, hint});
    }
    return shortcuts;
}

void LoadConfiguration(TConfigDocument& document, const std::string& source, TConfigNode& root) {
    // This bracket spans both parsing and the start preset; ApplyStartPreset opens a second one
    // inside it, so the count rises by two before falling back.
    const TSilenced silenced(root);
    document.Load(source);
    document.ApplyStartPreset(root);
}

} // namespace tarvicon

namespace tarvicon {

pugi::xml_node FindTradeOff(const TConfigDocument& document, const TSeriesMatcher& matches) {
    for (const pugi::xpath_node& found : SelectList(document.Root(), "trade-offs/trade-off")) {
        const pugi::xml_node tradeOff = found.node();
        const pugi::xml_attribute match = tradeOff.attribute("match");
        if (!match) RaiseError("Trade-off without \"match\" attribute");
        // The first trade-off the matcher accepts wins; a missing match attribute raises only when
        // met before that one, and without a matcher the result is a null node.
        if (matches && matches(match.value())) return tradeOff;
    }
    return {};
}

} // namespace tarvicon
