#include "config/ParameterPaths.h"

#include "config/ConfigDocuments.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>

namespace tarvicon {
namespace {

// The tree as the configuration document the viewer ships leaves it at start-up.
std::unique_ptr<TPresetNode> ShippedTree() {
    auto root = CreateParameterTree();
    TConfigDocument document;
    LoadConfiguration(document, std::string(TARVICON_SOURCE) + "/config/tarvicon.cfg", *root);
    return root;
}

TEST(ParameterPaths, EveryPathNamesANodeOfItsClass) {
    const auto root = ShippedTree();
    std::set<std::string_view> seen;
    for (const TAnyParamPath& path : kAllParamPaths) {
        EXPECT_TRUE(seen.insert(path.Text).second) << path.Text << " is named twice";
        const TConfigNode* node = root->FindNode(path.Text);
        if (!node) {
            ADD_FAILURE() << path.Text << " is missing";
            continue;
        }
        EXPECT_TRUE(path.Names(*node))
            << path.Text << " is a " << node->ClassName() << ", not its declared class";
    }
}

// Only the detail view has a branch today; a navigation view given one must hold the same.
TEST(ParameterPaths, EveryViewBranchHoldsWhatABoundViewReaches) {
    const auto root = ShippedTree();
    ASSERT_NE(root->FindChild(kDetailView), nullptr);
    for (std::string_view view : kViewNames) {
        const TConfigNode* branch = root->FindChild(view);
        if (!branch) continue;
        for (std::string_view path : kViewListened)
            EXPECT_NE(branch->FindNode(path), nullptr) << view << "/" << path;
        EXPECT_NE(dynamic_cast<const TColorMapping*>(branch->FindNode(kViewMapping)), nullptr) << view;
        EXPECT_NE(dynamic_cast<const TLevelNode*>(branch->FindNode(kViewLevel)), nullptr) << view;
    }
}

TEST(ParameterPaths, BindingAMissingNodeRaisesItsPathFromTheRoot) {
    const auto root = CreateParameterTree();
    EXPECT_EQ(&NodeToBind(*root, kDetailZoom), root->FindNode(kDetailZoom));
    EXPECT_EQ(test::ErrorOf([&] { NodeToBind(*root, "detail/fitt"); }),
              "No parameter \"detail/fitt\" to bind");
    EXPECT_EQ(test::ErrorOf([&] { NodeToBind(NodeAt(*root, kDetail), "fitt"); }),
              "No parameter \"detail/fitt\" to bind");
}

} // namespace
} // namespace tarvicon
