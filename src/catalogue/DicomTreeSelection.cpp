// TDicomTree's selection and overlay, and the objects in tree order.

#include "catalogue/DicomTreeParts.h"
#include "util/Errors.h"

#include <algorithm>

namespace tarvicon {

namespace {

// Pre-order walk: each node comes before its children, and siblings keep their list order, so a
// patient is followed by its study, that study's series and their images before the next study.
// The node passed in is not listed itself.
void CollectOrder(const TTreeNode& node, std::vector<const TTreeNode*>& order) {
    for (const auto& child : node.Children()) {
        order.push_back(child.get());
        CollectOrder(*child, order);
    }
}

} // namespace

// The order is rebuilt from root_ on every call, so each lookup below walks the whole tree once.
std::vector<TTreeNode*> TDicomTree::TreeOrder() const {
    std::vector<const TTreeNode*> order;
    CollectOrder(root_, order);
    // The tree owns every node; the order is handed out for the tree's own changes.
    std::vector<TTreeNode*> nodes;
    nodes.reserve(order.size());
    for (const TTreeNode* node : order) nodes.push_back(const_cast<TTreeNode*>(node));
    return nodes;
}

// Passing the current node returns without telling anyone. A node whose topmost ancestor is not
// root_ raises before any listener hears of it, and null clears the selection.
void TDicomTree::SelectNode(const TTreeNode* node) {
    if (node == selected_) return;
    if (node) {
        const TTreeNode* top = node;
        while (top->parent_) top = top->parent_;
        if (top != &root_) RaiseError("The node is not part of this study tree");
    }
    Tell([&](ITreeListener& l) { l.SelectionChanging(*this); });
    selected_ = const_cast<TTreeNode*>(node);
    Tell([&](ITreeListener& l) { l.SelectionChanged(*this); });
}

// A selected patient, study or series node may hold no object. The first object at or after it in
// tree order then stands for it, usually the first image below it.
TDicomObject* TDicomTree::SelectedObject() const {
    if (!selected_) return nullptr;
    const auto order = TreeOrder();
    for (auto it = std::find(order.begin(), order.end(), selected_); it != order.end(); ++it)
        if ((*it)->object_) return (*it)->object_.get();
    return nullptr;
}

const TTreeNode* TDicomTree::NodeOf(const TDicomObject* object) const {
    if (!object) return nullptr;
    for (const TTreeNode* node : TreeOrder())
        if (node->object_.get() == object) return node;
    return nullptr;
}

void TDicomTree::SelectObject(const TDicomObject* object) {
    Trace("Selecting object " + std::to_string(object ? object->SerialNumber() : 0));
    SelectNode(NodeOf(object));
}

// With no object-holding node after the selection, the selection stays as it is.
void TDicomTree::SelectNext() {
    const auto order = TreeOrder();
    if (order.empty()) return;
    auto it = selected_ ? std::find(order.begin(), order.end(), selected_) : order.begin();
    if (it == order.end()) return;
    for (++it; it != order.end(); ++it)
        if ((*it)->object_) {
            SelectNode(*it);
            return;
        }
}

void TDicomTree::SelectPrevious() {
    const auto order = TreeOrder();
    if (order.empty()) return;
    auto it = selected_ ? std::find(order.begin(), order.end(), selected_) : order.begin();
    if (it == order.end()) return;
    while (it != order.begin()) {
        --it;
        if ((*it)->object_) {
            SelectNode(*it);
            return;
        }
    }
}

std::int32_t TDicomTree::SelectedSerial() const {
    const TDicomObject* object = SelectedObject();
    return object ? object->SerialNumber() : 0;
}

// A negative serial, or one that no node holds, clears the selection; the first match in tree
// order wins.
void TDicomTree::SelectBySerial(std::int32_t serial) {
    TTreeNode* found = nullptr;
    if (serial >= 0)
        for (TTreeNode* node : TreeOrder())
            if (node->object_ && node->object_->SerialNumber() == serial) {
                found = node;
                break;
            }
    SelectNode(found);
}

std::int32_t TDicomTree::OverlaySerial() const {
    return overlay_ ? overlay_->SerialNumber() : 0;
}

// The old overlay node is unmarked before the new one is marked, and listeners hear
// SelectionChanged even when the object is unchanged. An object found in no node is kept as
// overlay without any node marked.
void TDicomTree::SelectOverlay(TDicomObject* object) {
    Trace("Selecting overlay object " + std::to_string(object ? object->SerialNumber() : 0));
    const auto mark = [this](const TDicomObject* holder, bool marked) {
        if (TTreeNode* node = const_cast<TTreeNode*>(NodeOf(holder));
            node && node->overlayMarked_ != marked) {
            node->overlayMarked_ = marked;
            Tell([&](ITreeListener& l) { l.TreeNodeChanged(*this, *node); });
        }
    };
    mark(overlay_, false);
    overlay_ = object;
    mark(object, true);
    Tell([&](ITreeListener& l) { l.SelectionChanged(*this); });
}

void TDicomTree::SelectOverlayBySerial(std::int32_t serial) {
    TDicomObject* found = nullptr;
    if (serial >= 0)
        for (TTreeNode* node : TreeOrder())
            if (node->object_ && node->object_->SerialNumber() == serial) {
                found = node->object_.get();
                break;
            }
    SelectOverlay(found);
}

int TDicomTree::ObjectCount() const {
    const auto order = TreeOrder();
    return int(
        std::count_if(order.begin(), order.end(), [](const TTreeNode* n) { return bool(n->object_); }));
}

// Only object-holding nodes count toward index: with objects on nodes A, C and D, index 1 gives
// C's object. A negative or too large index gives null.
TDicomObject* TDicomTree::ObjectAt(int index) const {
    for (TTreeNode* node : TreeOrder())
        if (node->object_ && index-- == 0) return node->object_.get();
    return nullptr;
}

} // namespace tarvicon
