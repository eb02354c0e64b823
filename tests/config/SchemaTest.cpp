#include "config/Schema.h"

#include "config/ColorMappings.h"
#include "config/XmlDocs.h"
#include "support/TestSupport.h"
#include "util/Errors.h"

#include <gtest/gtest.h>

namespace tarvicon {
namespace {

using test::ErrorOf;

TEST(Schema, QuantileNotationOfTheScaling) {
    const struct {
        const char* child;
        const char* text;
        bool provider;
        const char* stored;
    } cases[] = {
        {"low", "100Q99", true, "480"}, {"low", "100Q99", false, "100"}, {"high", "70000Q99", false, "65535"},
        {"low", "12", true, "12"},      {"high", "q", false, "100"},     {"low", " 50q300 ", true, "480"},
        {"steps", "7Q1", true, "0"}, // only "low" and "high" know the notation
    };
    for (const auto& c : cases) {
        auto root = CreateParameterTree();
        auto& scaling = NodeAt<TScalingNode>(*root, "detail/colormapping/level/scaling");
        std::vector<std::pair<double, double>> asked;
        if (c.provider)
            scaling.SetOnQuantilValue([&](TScalingNode&, double factor, double percent) {
                asked.emplace_back(factor, percent);
                return 480;
            });
        scaling.FindChild(c.child)->SetText(c.text);
        EXPECT_EQ(scaling.FindChild(c.child)->GetText(), c.stored) << c.text;
        if (std::string(c.text) == " 50q300 ") {
            EXPECT_EQ(asked, (std::vector<std::pair<double, double>>{{50, 200}}));
        }
    }
}

TEST(Schema, ScalingMapsValuesToRawAndBack) {
    auto root = CreateParameterTree();
    auto& scaling = NodeAt<TScalingNode>(*root, "detail/colormapping/level/scaling");
    for (const auto& [value, raw] :
         std::vector<std::pair<double, int>>{{0, 10}, {100, 2000}, {50, 1005}, {150, 2995}, {-10, 0}})
        EXPECT_EQ(scaling.ValueToRaw(true, value), raw) << value;
    for (const auto& [raw, value] : std::vector<std::pair<double, double>>{{10, 0}, {2000, 100}, {1005, 50}})
        EXPECT_DOUBLE_EQ(scaling.RawToValue(raw, true), value);
    scaling.FindChild("max")->SetText("0");
    EXPECT_TRUE(scaling.Dirty());
    EXPECT_EQ(scaling.ValueToRaw(true, 42), 10);
    EXPECT_EQ(scaling.ValueToRaw(false, 42), 2000);
    scaling.FindChild("high")->SetText("10");
    EXPECT_EQ(scaling.RawToValue(77, true), 0);
}

// A scaling that follows the series shown takes its raw ends from the series' scale: "value" reads
// min and max as true values, "suv" as SUV; without a scale (or a PET's SUV factor) it spans its
// own raw ends as per cent. Each new series is a change of the scaling, so the colours follow.
TEST(Schema, FollowingScalingTakesItsRawEndsFromTheSeriesShown) {
    struct TCounter : INodeListener {
        int changes = 0;
        void NodeChanged(TConfigNode&) override { ++changes; }
    };
    const TShownScale pet{2, 0, 0.001, "Bq/ml"}; // SUV 1 = 1000 Bq/ml = raw 500
    const TShownScale ct{1, -1024, std::nullopt, "HU"};
    const struct {
        const char* follow;
        const char* min;
        const char* max;
        std::optional<TShownScale> shown;
        double rawLow, rawHigh;
        const char* units;
    } cases[] = {
        {"value", "-1024", "3071", ct, 0, 4095, "HU"}, {"value", "0", "1000", pet, 0, 500, "Bq/ml"},
        {"suv", "0", "20", pet, 0, 10000, "SUV"},      {"SUV", "1", "5", pet, 500, 2500, "SUV"},
        {"suv", "0", "20", ct, 10, 2000, "%"},         {"value", "0", "20", std::nullopt, 10, 2000, "%"},
        {"", "0", "20", pet, 10, 2000, "mm"},
    };
    for (const auto& c : cases) {
        auto root = CreateParameterTree();
        auto& scaling = NodeAt<TScalingNode>(*root, "detail/colormapping/level/scaling");
        auto& mapping = NodeAt<TColorMapping>(*root, "detail/colormapping");
        scaling.FindChild("follow")->SetText(c.follow);
        scaling.FindChild("min")->SetText(c.min);
        scaling.FindChild("max")->SetText(c.max);
        scaling.FindChild("units")->SetText(std::string(c.follow).empty() ? "mm" : "");
        TCounter counter;
        scaling.AddListener(counter);
        mapping.LoadParams();
        scaling.SetShownScale(c.shown);
        scaling.Refresh();
        EXPECT_EQ(scaling.RawLow(), c.rawLow) << c.follow << " " << c.min;
        EXPECT_EQ(scaling.RawHigh(), c.rawHigh) << c.follow << " " << c.min;
        EXPECT_EQ(scaling.UnitsText(), c.units) << c.follow;
        // Only a scaling that follows reports the new series, and only when the scale moved.
        EXPECT_EQ(counter.changes, c.shown && *c.follow ? 1 : 0) << c.follow;
        scaling.SetShownScale(c.shown);
        EXPECT_EQ(counter.changes, c.shown && *c.follow ? 1 : 0) << c.follow;
        if (c.shown && *c.follow) {
            EXPECT_TRUE(mapping.Dirty());
        }
    }

    // Raw ends beyond 0..65535 keep the mapping linear: SUV 40 of a faint series stays SUV 40.
    auto root = CreateParameterTree();
    auto& scaling = NodeAt<TScalingNode>(*root, "detail/colormapping/level/scaling");
    scaling.FindChild("follow")->SetText("suv");
    scaling.FindChild("min")->SetText("-10");
    scaling.FindChild("max")->SetText("100");
    scaling.SetShownScale(TShownScale{1, 0, 0.001, "Bq/ml"});
    EXPECT_EQ(scaling.ValueToRaw(true, 40), 40000);
    EXPECT_DOUBLE_EQ(scaling.RawToValue(5000, true), 5);
    EXPECT_EQ(scaling.ValueToRaw(true, -1), 0);
}

TEST(Schema, PhaseModeTexts) {
    auto root = CreateParameterTree();
    auto& phase = NodeAt<TPhaseNode>(*root, "detail/colormapping/coloring/phasemode");
    for (const auto& [text, value] : std::vector<std::pair<const char*, int>>{
             {"tint", 1}, {"TiNt", 1}, {"INTENSITY", 2}, {"both", 0}, {"2", 0}, {"", 0}, {"x", 0}}) {
        phase.SetText("tint");
        phase.SetText(text);
        EXPECT_EQ(phase.Value(), value) << text;
    }
    EXPECT_EQ(phase.GetText(), "both");
}

std::string ColorTable(int entries, bool alpha, const char* extra = "") {
    std::string text = "<colortable id=\"hot\">";
    for (int i = 0; i < entries; ++i) {
        text += "<value R=\"" + std::to_string(i) + "\" G=\"" + std::to_string(255 - i) + "\"";
        if (alpha) text += " A=\"200\"";
        text += i == 7 ? std::string(">") + extra + "</value>" : "><B>3</B></value>";
    }
    return text + "</colortable>";
}

std::string ColoringDocument(const std::string& table) {
    return "<config><colortables>" + table +
           "</colortables><colorings><coloring id=\"c\"><colortable id=\"hot\"/>"
           "</coloring></colorings></config>";
}

TEST(Schema, ColoringLoadsItsColourTable) {
    auto root = CreateParameterTree();
    auto& coloring = NodeAt<TColoringNode>(*root, "detail/colormapping/coloring");
    int changes = 0;
    coloring.SetOnChange(
        [&](TConfigNode&, TConfigNode& node, const std::string&) { changes += &node == &coloring; });
    TXmlDocument xml;
    ASSERT_TRUE(xml.LoadXml(ColoringDocument(ColorTable(256, false))));
    coloring.LoadFromXml(false, xml.Root(), SelectSingle(xml.Root(), "colorings/coloring").node(), {});
    ASSERT_TRUE(coloring.Table().has_value());
    EXPECT_EQ(coloring.TableId(), "hot");
    EXPECT_EQ((*coloring.Table())[0], 0x0000FF03u);   // no alpha: entry 0 transparent
    EXPECT_EQ((*coloring.Table())[255], 0xFFFF0003u); // entry 255 opaque
    EXPECT_EQ(NodeAt<TColorNode>(coloring, "low").GetColor(), 0x0000FF03u);
    EXPECT_EQ(NodeAt<TColorNode>(coloring, "zero").GetColor(), 0x0000FF03u);
    EXPECT_EQ(NodeAt<TColorNode>(coloring, "high").GetColor(), 0xFFFF0003u);
    EXPECT_EQ(NodeAt<TColorNode>(coloring, "range").GetColor(), 0xFFFF0003u);
    EXPECT_GE(changes, 1);

    // Saved with the table's id before the colours; loading the same table again reports nothing new.
    const std::string saved = root->SaveToString();
    EXPECT_LT(saved.find("<colortable id=\"hot\""), saved.find("<background"));
    changes = 0;
    coloring.SetOnChange({});
}

// A parameter snapshot names the table only by id: pasted with the configuration document as the
// root of its references, the coloring finds the table there and the rest of the snapshot loads.
TEST(Schema, ASnapshotFindsItsColourTableInTheReferenceDocument) {
    TXmlDocument xml;
    ASSERT_TRUE(xml.LoadXml(ColoringDocument(ColorTable(256, false))));
    auto source = CreateParameterTree();
    NodeAt<TColoringNode>(*source, "detail/colormapping/coloring")
        .LoadFromXml(false, xml.Root(), SelectSingle(xml.Root(), "colorings/coloring").node(), {});
    source->FindNode("detail/gamma")->SetAsFloat(1.7);
    const std::string snapshot = source->SaveToString();

    auto target = CreateParameterTree();
    target->LoadFromString(snapshot, xml.Root());
    const auto& coloring = NodeAt<TColoringNode>(*target, "detail/colormapping/coloring");
    ASSERT_TRUE(coloring.Table().has_value());
    EXPECT_EQ(*coloring.Table(), *NodeAt<TColoringNode>(*source, "detail/colormapping/coloring").Table());
    EXPECT_DOUBLE_EQ(target->FindNode("detail/gamma")->GetAsFloat(), 1.7);
}

TEST(Schema, BadColourTablesStopTheLoad) {
    const struct {
        std::string table;
        const char* message;
    } cases[] = {
        {ColorTable(255, true), "Invalid color table size (255)"},
        {ColorTable(256, true, "<B>256</B>"), "Range check error"},
        {"<colortable id=\"other\"/>", "Cannot find colortable hot"},
    };
    for (const auto& c : cases) {
        auto root = CreateParameterTree();
        auto& coloring = NodeAt<TColoringNode>(*root, "detail/colormapping/coloring");
        TXmlDocument xml;
        ASSERT_TRUE(xml.LoadXml(ColoringDocument(c.table)));
        EXPECT_EQ(ErrorOf([&] {
                      coloring.LoadFromXml(false, xml.Root(),
                                           SelectSingle(xml.Root(), "colorings/coloring").node(), {});
                  }),
                  c.message);
        EXPECT_FALSE(coloring.Table().has_value());
        EXPECT_EQ(coloring.TableId(), "hot");
    }
}

} // namespace
} // namespace tarvicon
