/*
 * Holds TDicomTree's life cycle and bookkeeping: construction with its fetch queue, an ordered
 * teardown, listener registration, and paired Begin/End depth counters that tell listeners only at
 * the outermost level. Objects leave the tree through DestroyObject, which tells listeners first
 * and drops the overlay and run records pointing at them. ReleaseNodes applies it to a whole
 * subtree, and Clear and AddObject change the root's children inside a structure bracket.
 */
#include "catalogue/DicomTrees.h"

#include "catalogue/DicomTreeParts.h"

#include <algorithm>
#include <utility>

namespace tarvicon {

// Ancestors below the invisible root are counted: a patient is 0, a study 1, a series 2, an image
// 3.
int TTreeNode::Level() const {
    int level = 0;
    for (const TTreeNode* p = parent_; p && p->parent_; p = p->parent_) ++level;
    return level;
}

TDicomTree::TDicomTree() : cache_(std::make_unique<TFetchQueue>()) {}

// No listener is told anything here: the owner that destroys the tree is going away itself.
TDicomTree::~TDicomTree() {
    // Order matters: the pending reads end before the reader pool is destroyed, and the pool
    // before the fetch queue.
    DropPending();
    readers_.reset();
    cache_.reset(); // waits for the fetch threads first
    overlay_ = nullptr;
    selected_ = nullptr;
}

void TDicomTree::AddListener(ITreeListener& listener) {
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
        listeners_.push_back(&listener);
}

void TDicomTree::RemoveListener(ITreeListener& listener) {
    std::erase(listeners_, &listener);
}

void TDicomTree::Trace(const std::string& text) {
    Tell([&](ITreeListener& l) { l.TreeTrace(*this, text); });
}

void TDicomTree::BeginStructure() {
    if (structureDepth_++ == 0) Tell([&](ITreeListener& l) { l.StructureChanging(*this); });
}

void TDicomTree::EndStructure() {
    // An End without a matching Begin leaves the depth at zero and tells nobody.
    if (structureDepth_ > 0 && --structureDepth_ == 0)
        Tell([&](ITreeListener& l) { l.StructureChanged(*this); });
}

void TDicomTree::DestroyObject(std::unique_ptr<TDicomObject>& object) {
    if (!object) return;
    Tell([&](ITreeListener& l) { l.ObjectDestroying(*this, *object); });
    if (overlay_ == object.get()) overlay_ = nullptr;
    filedThisRun_.erase(object.get());
    object.reset();
}

// Children go before their parent. The nodes stay in their lists, so the caller erases them.
void TDicomTree::ReleaseNodes(TTreeNode& node) {
    for (auto& child : node.children_) ReleaseNodes(*child);
    DestroyObject(node.object_);
    if (selected_ == &node) selected_ = nullptr;
}

void TDicomTree::Clear() {
    overlay_ = nullptr;
    // The selection is cleared while its nodes still exist, so listeners see it change; the
    // overlay is dropped without notice.
    if (selected_) SelectNode(nullptr);
    ChangingStructure([&] {
        ReleaseNodes(root_);
        root_.children_.clear();
        KeysChanged(root_);
    });
}

TDicomObject& TDicomTree::AddObject(std::unique_ptr<TDicomObject> object, const std::string& caption) {
    TDicomObject& added = *object;
    ChangingStructure([&] {
        auto node = std::make_unique<TTreeNode>();
        node->caption_ = caption;
        node->picture_ = TNodePicture::Series;
        node->parent_ = &root_;
        node->object_ = std::move(object);
        root_.children_.push_back(std::move(node));
        KeysChanged(root_);
    });
    return added;
}

TDicomObject& TDicomTree::AddCuboidFile(const std::string& path) {
    auto cuboid = std::make_unique<TDicomSingleImage>();
    TPixelCube& cube = cuboid->Cube();
    // A load that throws leaves the tree untouched. A 512×512×100 cube is positioned at 256, 256,
    // 50.
    cube.LoadFromFile(path);
    cuboid->SetPosition(
        {std::int32_t(cube.Width() / 2), std::int32_t(cube.Height() / 2), std::int32_t(cube.Depth() / 2)});
    return AddObject(std::move(cuboid), path);
}

void TDicomTree::BeginOperation() {
    if (operationDepth_++ == 0) Tell([&](ITreeListener& l) { l.SelectionChanging(*this); });
}

void TDicomTree::EndOperation() {
    if (operationDepth_ > 0 && --operationDepth_ == 0) {
        changed_ = true;
        Tell([&](ITreeListener& l) { l.SelectionChanged(*this); });
    }
}

bool TDicomTree::TakeChanged() {
    return std::exchange(changed_, false);
}

void TDicomTree::NotifyCubeChanged() {
    Tell([&](ITreeListener& l) { l.CubeChanged(*this); });
}

void TDicomTree::NotifySelectionChanged() {
    Tell([&](ITreeListener& l) { l.SelectionChanged(*this); });
}

} // namespace tarvicon
