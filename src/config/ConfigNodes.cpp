/*
 * Implements the parameter tree: nodes own their children, find one another by slash paths, and
 * pass each change up through their ancestors. Each node's change handler gets the changed node
 * and its path relative to that node. Listeners and nodes point at each other, and both
 * destructors unlink both sides. Persistence writes each node as an element, or an attribute for
 * attribute scalars, and loads by matching child elements by name, resolving id references from
 * section groups below a reference root.
 */
#include "config/ConfigNodes.h"

#include "config/XmlDocs.h"
#include "util/Errors.h"
#include "util/Strings.h"

#include <algorithm>
#include <cmath>

namespace tarvicon {

namespace {

// Rounded to the nearest integer, ties to even; a range error outside 32 bits.
std::int32_t RoundToInt32(double value) {
    const double rounded = std::nearbyint(value);
    // Written as a negated range test so that NaN fails too and raises; under the default rounding
    // mode 2.5 becomes 2 and 3.5 becomes 4.
    if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) RaiseRangeError();
    return static_cast<std::int32_t>(rounded);
}

pugi::xml_node FirstChildElement(pugi::xml_node element, const std::string& name) {
    for (pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element && name == child.name()) return child;
    return {};
}

bool HasChildElements(pugi::xml_node element) {
    for (pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element) return true;
    return false;
}

} // namespace

INodeListener::~INodeListener() {
    // Removes every occurrence of this listener from each node it joined.
    for (TConfigNode* node : std::vector<TConfigNode*>(attachedTo_)) {
        auto& list = node->listeners_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

TConfigNode::~TConfigNode() {
    // Children first, while this node still knows them; nobody is told.
    while (!children_.empty()) children_.erase(children_.begin());
    // Every listener forgets this node, so its own destructor later will not reach back into it.
    for (INodeListener* listener : listeners_) {
        auto& nodes = listener->attachedTo_;
        nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
    }
}

std::string TConfigNode::DefaultNameOf(std::string_view className) {
    std::string name(className);
    // "TLevelNode" loses its T, then its Node suffix (compared upper-cased), and is lowered to
    // "level"; "TNode" ends up empty, and only ASCII A to Z are lowered.
    if (!name.empty() && (name.front() == 'T' || name.front() == 't')) name.erase(0, 1);
    if (name.size() >= 4 && UpperCase(name.substr(name.size() - 4)) == "NODE") name.resize(name.size() - 4);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return name;
}

std::string TConfigNode::DefaultName() const {
    return DefaultNameOf(ClassName());
}

void TConfigNode::Change(TConfigNode& node, const std::string& path) {
    // While this node or any ancestor is in an update, the change is only marked pending on this
    // node and goes no further up.
    if (IsLocked()) {
        changePending_ = true;
        return;
    }
    // Listeners hear only the node where the change began; ancestors learn of it through their
    // handlers, the path growing by one name per level, e.g. center under level reaches level as
    // "center" and level's parent as "level/center".
    if (path.empty()) NotifyListeners();
    if (onChange_) onChange_(*this, node, path);
    if (parent_) parent_->Change(node, path.empty() ? name_ : name_ + "/" + path);
}

double TConfigNode::GetAsFloat() const {
    return ParseReal(GetText()).value_or(0.0);
}

void TConfigNode::SetAsFloat(double value) {
    SetText(FormatReal(value));
}

std::int32_t TConfigNode::GetAsInteger() const {
    return RoundToInt32(GetAsFloat());
}

void TConfigNode::SetAsInteger(std::int32_t value) {
    SetText(std::to_string(value));
}

std::string TConfigNode::ResolveText(const std::string&, const std::string& text) const {
    return text;
}

pugi::xml_node TConfigNode::SaveToXml(pugi::xml_node parentElement) const {
    pugi::xml_node element = parentElement.append_child(name_.c_str());
    if (!caption_.empty()) element.append_attribute("caption") = caption_.c_str();
    if (!hint_.empty()) element.append_attribute("hint") = hint_.c_str();
    const std::string text = GetText();
    if (!text.empty()) element.append_child(pugi::node_pcdata).set_value(text.c_str());
    return element;
}

void TConfigNode::LoadFromXml(bool followRefs, pugi::xml_node refRoot, pugi::xml_node element,
                              pugi::xml_node) {
    if (!element) return;
    const std::string id = element.attribute("id").value();
    const std::string section = SectionName();
    // A reference needs followed references, a section name and a reference root. The first
    // element named like this node with the same id, inside any section group under refRoot, e.g.
    // <levels><level id="x"> for a level node, loads first, so this element's own text and
    // children override it.
    if (followRefs && !id.empty() && !section.empty() && refRoot) {
        pugi::xml_node found;
        for (pugi::xml_node group : refRoot.children(section.c_str())) {
            for (pugi::xml_node candidate : group.children(name_.c_str()))
                if (id == candidate.attribute("id").value()) {
                    found = candidate;
                    break;
                }
            if (found) break;
        }
        if (!found) RaiseError("Cannot find configuration node " + name_ + "." + id);
        LoadFromXml(false, refRoot, found, {});
    }
    // Only a leaf element carries a value; text is set only when it differs or notification is
    // forced, so reloading equal values sends no changes.
    if (!HasChildElements(element)) {
        const std::string text = NodeText(element);
        if (text != GetText() || forceNotify_) SetText(text);
    }
    // Each child loads from the first element with its name, or a null handle when absent, which
    // makes it return at once unless it reads an attribute of this element; children always follow
    // references.
    for (const auto& child : children_)
        child->LoadFromXml(true, refRoot, FirstChildElement(element, child->name_), element);
}

void TConfigNode::EndUpdate(bool force) {
    // A forced end marks a change even when none occurred; the change is reported once, as a
    // change of this node, only when the outermost bracket closes.
    --updateCount_;
    if (force) changePending_ = true;
    if (updateCount_ == 0 && changePending_) {
        changePending_ = false;
        Change(*this, {});
    }
}

void TConfigNode::CancelUpdate() {
    // Drops the pending change instead of reporting it, but only when this closes the outermost
    // bracket.
    if (--updateCount_ == 0) changePending_ = false;
}

void TConfigNode::ClearChildren() {
    while (!children_.empty()) children_.erase(children_.begin());
}

void TConfigNode::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    Change(*this, {});
}

TConfigNode* TConfigNode::FindChild(std::string_view name) const {
    for (const auto& child : children_)
        if (child->name_ == name) return child.get();
    return nullptr;
}

TConfigNode* TConfigNode::FindNode(std::string_view path) const {
    const TConfigNode* node = this;
    // Segments are trimmed and matched exactly; an empty path gives this node, and " level /
    // center " reaches level's child center.
    path = Trim(path);
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        node = node->FindChild(path.substr(0, slash));
        if (!node) return nullptr;
        path = slash == std::string_view::npos ? std::string_view() : Trim(path.substr(slash + 1));
    }
    return const_cast<TConfigNode*>(node);
}

std::string TConfigNode::Path() const {
    if (!parent_) return {};
    const std::string above = parent_->Path();
    return above.empty() ? name_ : above + "/" + name_;
}

void TConfigNode::AddListener(INodeListener& listener) {
    // Duplicates are not checked, so adding twice makes two entries and two calls per
    // notification; RemoveListener takes one away.
    listeners_.push_back(&listener);
    listener.attachedTo_.push_back(this);
}

void TConfigNode::RemoveListener(INodeListener& listener) {
    const auto at = std::find(listeners_.begin(), listeners_.end(), &listener);
    if (at == listeners_.end()) return;
    listeners_.erase(at);
    Detach(listener);
}

void TConfigNode::Detach(INodeListener& listener) {
    auto& nodes = listener.attachedTo_;
    const auto at = std::find(nodes.begin(), nodes.end(), this);
    if (at != nodes.end()) nodes.erase(at);
}

void TConfigNode::NotifyListeners() {
    const std::vector<INodeListener*> present = listeners_;
    for (INodeListener* listener : present) {
        // A listener that left (or was destroyed) during this round is not called.
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
        listener->NodeChanged(*this);
    }
}

bool TConfigNode::IsLocked() const {
    for (const TConfigNode* node = this; node; node = node->parent_)
        if (node->updateCount_ > 0) return true;
    return false;
}

void TConfigNode::SaveTree(pugi::xml_node parentElement) const {
    const pugi::xml_node element = SaveToXml(parentElement);
    // A null handle, as from an attribute scalar or event node, leaves no element for the children
    // to go into.
    if (!element) return;
    // Children marked notSaved_ are left out with their whole subtrees.
    for (const auto& child : children_)
        if (!child->notSaved_) child->SaveTree(element);
}

std::string TConfigNode::SaveToString() const {
    TXmlDocument document;
    // Saving writes this node's own name under configuration, while loading reads
    // configuration/preset, so the text reads back when the node is named preset.
    SaveTree(document.Dom().append_child("configuration"));
    return document.Xml();
}

void TConfigNode::LoadFromDocument(const TXmlDocument& document) {
    LoadFromDocument(document, pugi::xml_node());
}

void TConfigNode::LoadFromDocument(const TXmlDocument& document, pugi::xml_node refRoot) {
    if (!refRoot) refRoot = document.Root();
    // A document without that element gives a null handle and loads nothing; references are not
    // followed for the top element itself.
    LoadFromXml(false, refRoot, SelectSingle(document.Node(), "/configuration/preset").node(), {});
}

void TConfigNode::LoadFromString(std::string_view text) {
    LoadFromString(text, pugi::xml_node());
}

void TConfigNode::LoadFromString(std::string_view text, pugi::xml_node refRoot) {
    TXmlDocument document;
    if (!document.LoadXml(text)) RaiseError(document.ParseError().Message());
    LoadFromDocument(document, refRoot);
}

// --- TScalarNode ---

void TScalarNode::SetKeyChar(char key) {
    if (key == keyChar_) return;
    keyChar_ = key;
    Change(*this, {});
}

void TScalarNode::SetMin(double min) {
    if (min == min_) return;
    min_ = min;
    Change(*this, {});
}

void TScalarNode::SetMax(double max) {
    if (max == max_) return;
    max_ = max;
    Change(*this, {});
}

void TScalarNode::SetSteps(std::int32_t steps) {
    if (steps == steps_) return;
    steps_ = steps;
    Change(*this, {});
}

void TScalarNode::SetFormat(const std::string& format) {
    if (format == format_) return;
    format_ = format;
    Change(*this, {});
}

void TScalarNode::SetUnits(const std::string& units) {
    if (units == units_) return;
    units_ = units;
    Change(*this, {});
}

void TScalarNode::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Change(*this, {});
}

// Calls each setter in turn, so every attribute that differs sends its own change unless the tree
// is in an update.
TScalarNode& TScalarNode::Present(char key, const std::string& caption, const std::string& hint, double min,
                                  double max, std::int32_t steps, const std::string& format,
                                  const std::string& units) {
    SetKeyChar(key);
    SetCaption(caption);
    SetHint(hint);
    SetMin(min);
    SetMax(max);
    SetSteps(steps);
    SetFormat(format);
    SetUnits(units);
    return *this;
}

void TScalarNode::SetAsInteger(std::int32_t value) {
    // A cyclic range wraps by one whole span before clamping, e.g. with min 0 and max 360, 370
    // becomes 10, -10 becomes 350, and 800 wraps once to 440 and then clamps to 360.
    double v = value;
    if (min_ < max_) {
        if (cyclic_) {
            const double span = std::nearbyint(max_ - min_);
            if (v < min_)
                v += span;
            else if (v > max_)
                v -= span;
        }
        if (v < min_)
            v = std::nearbyint(min_);
        else if (v > max_)
            v = std::nearbyint(max_);
    } else {
        // With min not below max the bounds act the other way round, e.g. min 10 and max 0: 15
        // becomes 10 and -5 becomes 0.
        if (v > min_)
            v = std::nearbyint(min_);
        else if (v < max_)
            v = std::nearbyint(max_);
    }
    SetText(std::to_string(RoundToInt32(v)));
}

std::string TScalarNode::ResolveText(const std::string& childName, const std::string& text) const {
    const std::string_view trimmed = Trim(text);
    // "50%" with min 10 and max 30 gives 10 + 50 * 20 / 100 = 20; a bare "%" is too short and
    // stays text.
    if (trimmed.size() >= 2 && trimmed.back() == '%') {
        const double percent = ParseReal(trimmed.substr(0, trimmed.size() - 1)).value_or(0.0);
        return FormatReal(min_ + percent * (max_ - min_) / 100);
    }
    // Other text goes once to the parent with this node's name, so a scalar parent resolves
    // percentages against its own range, while a plain parent returns the text untrimmed.
    if (!Parent() || !childName.empty()) return std::string(trimmed);
    return Parent()->ResolveText(Name(), text);
}

pugi::xml_node TScalarNode::SaveToXml(pugi::xml_node parentElement) const {
    if (!isAttribute_) return TConfigNode::SaveToXml(parentElement);
    // The value goes into an attribute of the parent's element, reused when already there; the
    // null return keeps SaveTree from descending.
    pugi::xml_attribute attribute = parentElement.attribute(Name().c_str());
    if (!attribute) attribute = parentElement.append_attribute(Name().c_str());
    attribute = GetText().c_str();
    return {};
}

void TScalarNode::LoadFromXml(bool followRefs, pugi::xml_node refRoot, pugi::xml_node element,
                              pugi::xml_node parentElement) {
    if (isAttribute_) {
        // Attribute scalars read from the parent's element, skip references and keep their value
        // when the attribute is absent.
        const pugi::xml_attribute attribute = parentElement.attribute(Name().c_str());
        if (attribute && attribute.value() != GetText()) SetText(attribute.value());
        return;
    }
    TConfigNode::LoadFromXml(followRefs, refRoot, element, parentElement);
    if (!element) return;
    const pugi::xml_attribute caption = element.attribute("caption");
    if (caption && caption.value() != Caption()) {
        // Stored without a notification of its own: ancestors hear "@caption", listeners nothing.
        SetCaptionQuietly(caption.value());
        Change(*this, "@caption");
    }
}

double TScalarNode::GetPercent() const {
    // E.g. min 0, max 200 and value 50 give 25.
    return (GetAsFloat() - min_) / (max_ - min_) * 100;
}

void TScalarNode::SetPercent(double percent) {
    SetAsFloat(min_ + (max_ - min_) * percent / 100);
}

// --- TEventNode ---

void TEventNode::SetText(const std::string&) {
    Fire();
}

pugi::xml_node TEventNode::SaveToXml(pugi::xml_node) const {
    return {};
}

// --- typed nodes ---

namespace {

// A decimal integer text, 0 when not a number, checked against low..high; digits beyond 32
// (or 64) bits are a number too, out of every range here.
long long CheckedInteger(const std::string& text, long long low, long long high) {
    const long long value = ParseWholeNumber(text).value_or(0);
    if (value < low || value > high) RaiseRangeError();
    return value;
}

} // namespace

std::string TByteNode::GetText() const {
    return std::to_string(Value());
}

void TByteNode::SetText(const std::string& text) {
    // "300" raises a range error; text that is not a number stores 0.
    SetValue(static_cast<std::uint8_t>(CheckedInteger(ResolveText({}, text), 0, 255)));
}

std::string TWordNode::GetText() const {
    return std::to_string(Value());
}

void TWordNode::SetText(const std::string& text) {
    SetValue(static_cast<std::uint16_t>(CheckedInteger(ResolveText({}, text), 0, 65535)));
}

std::string TIntegerNode::GetText() const {
    return std::to_string(Value());
}

void TIntegerNode::SetText(const std::string& text) {
    // Reals are rounded, e.g. "2.6" to 3 and "2.5" to 2.
    SetValue(RoundToInt32(ParseReal(ResolveText({}, text)).value_or(0.0)));
}

std::string TDoubleNode::GetText() const {
    return FormatReal(Value());
}

void TDoubleNode::SetText(const std::string& text) {
    SetValue(ParseReal(ResolveText({}, text)).value_or(0.0));
}

void TBooleanNode::SetText(const std::string& text) {
    // Any nonzero integer is true; text ParseInteger rejects is false.
    SetValue(ParseInteger(ResolveText({}, text)).value_or(0) != 0);
}

void TStringNode::SetText(const std::string& text) {
    SetValue(ResolveText({}, text));
}

TScalarNode* FindScalar(const TConfigNode& start, std::string_view path) {
    return dynamic_cast<TScalarNode*>(start.FindNode(path));
}

TConfigNode& NodeToBind(const TConfigNode& start, std::string_view path) {
    if (TConfigNode* node = start.FindNode(path)) return *node;
    // The message joins start's path and path, e.g. start at a/b with path c reports "a/b/c", and
    // at the root just "c".
    const std::string base = start.Path();
    RaiseError("No parameter \"" + (base.empty() ? "" : base + "/") + std::string(path) + "\" to bind");
}

TScalarNode* FindByKey(const TConfigNode& start, char key) {
    // Depth first in child order, so the first match in that order wins; key 0 matches any scalar
    // whose key was never set.
    for (int i = 0; i < start.ChildCount(); ++i) {
        TConfigNode& child = start.Child(i);
        if (auto* scalar = dynamic_cast<TScalarNode*>(&child)) {
            if (scalar->KeyChar() == key) return scalar;
        } else if (TScalarNode* found = FindByKey(child, key)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace tarvicon
