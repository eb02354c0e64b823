// TDicomTree's squeeze at the end of a run: the single images of a series merged into one
// series object with one cube, the captions sorted; and the level keys that filing looks up.

#include "catalogue/DicomTreeParts.h"
#include "util/Progress.h"
#include "util/Strings.h"

#include <algorithm>

namespace tarvicon {

namespace {

std::string NormalKey(std::string_view key) {
    return UpperCase(Trim(key));
}

const TTreeNode* FirstWithObject(const TTreeNode& node) {
    if (node.Object()) return &node;
    return node.Children().empty() ? nullptr : FirstWithObject(*node.Children().front());
}

const TDicomSingleImage* SingleImage(const TTreeNode& node) {
    return dynamic_cast<const TDicomSingleImage*>(node.Object());
}

// Every child is a single image read completely, all of one width, height and pixel format.
bool SameFormat(const std::vector<std::unique_ptr<TTreeNode>>& children) {
    const TDicomSingleImage* first = SingleImage(*children.front());
    if (!first || !first->HasPixelFormat()) return false;
    return std::all_of(children.begin(), children.end(), [first](const auto& child) {
        const TDicomSingleImage* image = SingleImage(*child);
        return image && image->HasPixelFormat() && image->File()->Width() == first->File()->Width() &&
               image->File()->Height() == first->File()->Height() &&
               image->File()->PixelFormat() == first->File()->PixelFormat();
    });
}

} // namespace

std::string LevelKey(const TDicomObject& object, const std::string& keyNames) {
    std::string names = keyNames, key;
    bool first = true;
    while (!names.empty()) {
        const std::string name = SplitFirst(names, ';');
        if (!first) key += "|";
        key += object.GetValue(name);
        first = false;
    }
    return key;
}

TTreeNode& TDicomTree::FindOrAdd(TTreeNode& parent, const std::string& keyNames, const std::string& key,
                                 const std::string& caption) {
    const std::string wanted = NormalKey(key);
    if (TTreeNode* found = FindChild(parent, keyNames, wanted)) return *found;
    auto node = std::make_unique<TTreeNode>();
    node->keyCache_ = "=" + wanted;
    node->caption_ = caption;
    node->parent_ = &parent;
    // Below the invisible root a patient; below a node the level after the parent's.
    static constexpr TNodePicture kBelow[] = {TNodePicture::Study, TNodePicture::Series, TNodePicture::Image,
                                              TNodePicture::Image};
    node->picture_ = parent.parent_ ? kBelow[std::clamp(parent.Level(), 0, 3)] : TNodePicture::Patient;
    parent.children_.push_back(std::move(node));
    TTreeNode& added = *parent.children_.back();
    if (parent.keyIndexValid_ && parent.keysIndexed_ + 1 == parent.children_.size()) {
        // No earlier sibling has the key, so the new child is the first of it.
        parent.keyIndex_.emplace(std::string_view(added.keyCache_).substr(1), parent.keysIndexed_++);
    }
    return added;
}

TTreeNode* TDicomTree::FindChild(TTreeNode& parent, const std::string& keyNames, std::string_view wanted) {
    auto& children = parent.children_;
    if (!parent.keyIndexValid_ || parent.keysIndexed_ != children.size()) {
        // A child's key comes from the first object below it. A child with none has no key yet
        // and may get one later: the index is then built again at the next look.
        parent.keyIndex_.clear();
        bool whole = true;
        for (std::size_t i = 0; i < children.size(); ++i) {
            TTreeNode& child = *children[i];
            if (child.keyCache_.empty()) {
                const TTreeNode* holder = FirstWithObject(child);
                if (!holder) {
                    whole = false;
                    continue;
                }
                child.keyCache_ = "=" + NormalKey(LevelKey(*holder->Object(), keyNames));
            }
            parent.keyIndex_.try_emplace(std::string_view(child.keyCache_).substr(1), i);
        }
        parent.keysIndexed_ = children.size();
        parent.keyIndexValid_ = whole;
    }
    const auto found = parent.keyIndex_.find(wanted);
    return found == parent.keyIndex_.end() ? nullptr : children[found->second].get();
}

void TDicomTree::Squeeze() {
    Trace("Squeezing");
    loadedCount_ = 0;
    ChangingStructure([&] {
        if (SqueezeChildren(root_)) SortCaptions(root_);
    });
}

bool TDicomTree::Fresh(const TTreeNode& node) const {
    return node.object_ && filedThisRun_.contains(node.object_.get());
}

// False when the user cancelled. Only objects filed in this run are built or merged; a node
// from an earlier run keeps its object, and what was filed below it is squeezed on its own.
bool TDicomTree::SqueezeChildren(TTreeNode& parent) {
    auto& children = parent.children_;
    if (children.empty()) return true;
    const bool allHold =
        std::all_of(children.begin(), children.end(), [](const auto& c) { return bool(c->object_); });
    // By index: merging below a child may append a node to this list (a series beside the one of
    // an earlier run), which is built already and needs no squeeze.
    const std::size_t count = children.size();
    if (!allHold) {
        for (std::size_t i = 0; i < count; ++i)
            if (!SqueezeChildren(*children[i])) return false;
        return true;
    }
    const bool allFresh =
        std::all_of(children.begin(), children.end(), [this](const auto& c) { return Fresh(*c); });
    if (allFresh && SameFormat(children)) return Merge(parent);
    for (std::size_t i = 0; i < count; ++i) {
        TTreeNode& child = *children[i];
        if (!Fresh(child)) {
            if (!SqueezeChildren(child)) return false;
            continue;
        }
        if (!UpdateProgress(loadedCount_, cache_->Count(), child.object_->Description())) {
            cache_->Clear();
            return false;
        }
        ++loadedCount_;
        child.object_->BuildCube();
    }
    return true;
}

bool TDicomTree::Merge(TTreeNode& parent) {
    auto& children = parent.children_;
    auto array = std::make_unique<TDicomArrayImage>();
    array->SetOnGetTradeOff(onGetTradeOff_);
    for (auto& child : children) {
        if (!UpdateProgress(loadedCount_, cache_->Count(), child->object_->Description())) {
            cache_->Clear();
            return false;
        }
        auto& image = dynamic_cast<TDicomSingleImage&>(*child->object_);
        array->SetDescription(image.Description());
        array->AddFile(image.TakeFile());
        ReleaseNodes(*child);
        ++loadedCount_;
    }
    children.clear();
    KeysChanged(parent);
    const std::string modality = array->GetValue("Modality");
    const int count = array->ImageCount();
    const std::string caption = std::string(Trim(parent.caption_.substr(0, parent.caption_.find('(')))) +
                                " (" + modality + (count != 1 ? "[" + std::to_string(count) + "]" : "") + ")";
    array->SortImages();
    array->BuildCube();
    array->FreePixelData();
    const std::uint32_t depth = array->Cube().Depth();
    const bool thickness = !array->GetValue("Slice thickness").empty();
    array->SetIsVolume(depth > 64 || (thickness && depth >= 4));
    if (!array->IsVolume()) {
        TCubePoint metrics = array->Cube().Metrics();
        metrics.Z = 1;
        array->Cube().SetMetrics(metrics);
    }
    if (!parent.object_) {
        parent.caption_ = caption;
        parent.object_ = std::move(array);
        return true;
    }
    // The series node holds a series of an earlier run with its operations: the files filed
    // below it again become a series of their own beside it.
    auto sibling = std::make_unique<TTreeNode>();
    sibling->caption_ = caption;
    sibling->picture_ = parent.picture_;
    sibling->parent_ = parent.parent_;
    sibling->keyCache_ = parent.keyCache_;
    sibling->object_ = std::move(array);
    parent.parent_->children_.push_back(std::move(sibling));
    KeysChanged(*parent.parent_);
    return true;
}

void TDicomTree::SortCaptions(TTreeNode& parent) {
    const auto compare = [this](const std::unique_ptr<TTreeNode>& a, const std::unique_ptr<TTreeNode>& b) {
        return compareCaptions_ ? compareCaptions_(a->caption_, b->caption_) < 0 : a->caption_ < b->caption_;
    };
    std::stable_sort(parent.children_.begin(), parent.children_.end(), compare);
    KeysChanged(parent);
    for (auto& child : parent.children_) SortCaptions(*child);
}

} // namespace tarvicon
