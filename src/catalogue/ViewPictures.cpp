/*
 * Turns a DICOM object's pixel cube into a bitmap for a view. The detail view's settings come from
 * the parameter tree, while a navigation view's come from its name alone. BuildViewPicture clears
 * the picture when there is nothing to draw. Otherwise it gathers the cube's extents and the
 * colour mapping into inputs for ChoosePictureRequest, whose answer picks the render mode. An
 * overlay is drawn at the shown object's world position.
 */
#include "catalogue/ViewPictures.h"

#include "config/ConfigNodes.h"
#include "config/ParameterPaths.h"
#include "volume/PictureRules.h"

namespace tarvicon {

namespace {

std::int32_t IntegerAt(const TConfigNode& root, std::string_view path) {
    const TConfigNode* node = root.FindNode(path);
    // A node that is missing reads as 0.
    return node ? node->GetAsInteger() : 0;
}

} // namespace

TViewSettings DetailViewSettings(const TConfigNode& root) {
    TViewSettings settings;
    // An empty path text leaves Path as TViewSettings sets it.
    if (const TConfigNode* path = root.FindNode(kDetailPath); path && !path->GetText().empty())
        settings.Path = path->GetText();
    settings.Thickness = IntegerAt(root, kDetailThickness);
    settings.Angle = IntegerAt(root, kDetailAngle);
    settings.Light3d = IntegerAt(root, kDetailLight3d);
    settings.MipAllowed = true;
    return settings;
}

TViewSettings NavigationViewSettings(std::string_view viewName) {
    TViewSettings settings;
    // Any view name other than coronar or sagital gets "RBF".
    settings.Path = viewName == kCoronarView ? "RFT" : viewName == kSagitalView ? "BFR" : "RBF";
    return settings;
}

TPictureBuild BuildViewPicture(TDicomObject* object, TColorMapping* mapping, const TViewSettings& settings,
                               TBitmap32& picture, TSliceCache& cache) {
    if (!object) {
        picture.SetSize(0, 0);
        return TPictureBuild::Cleared;
    }
    TPixelCube& cube = object->Cube();
    TPictureInputs in;
    in.PictureWidth = cube.ExtentAlong(settings.Path, 0);
    in.PictureHeight = cube.ExtentAlong(settings.Path, 1);
    in.Depth = cube.ExtentAlong(settings.Path, 2);
    // A picture narrower or lower than SmallestExtent is emptied to 0 × 0, not drawn.
    if (in.PictureWidth < settings.SmallestExtent || in.PictureHeight < settings.SmallestExtent) {
        picture.SetSize(0, 0);
        return TPictureBuild::Cleared;
    }
    if (mapping) {
        // The table is refilled only when the mapping is dirty, and before the render reads
        // ColorTable, so the slice uses the current colours.
        if (mapping->Dirty()) mapping->FillTable(&object->ColorTable());
        in.HasMapping = true;
        in.WindowLow = mapping->WindowLow();
        in.PhaseSplit = mapping->PhaseSplit();
    }
    in.Thickness = settings.Thickness;
    in.MipAllowed = settings.MipAllowed;
    in.MipDetail = object->MipDetail();
    in.MipNavi = object->MipNavi();
    // The rules choose mode, thickness and threshold; the settings give the path, angle and light.
    const TPictureRequest rules = ChoosePictureRequest(in);
    const bool resized =
        cube.RenderSlice({object->Position(), settings.Path, rules.Mode, object->ColorTable(),
                          rules.Thickness, settings.Angle, settings.Light3d, rules.Threshold},
                         picture, cache);
    return resized ? TPictureBuild::Resized : TPictureBuild::Built;
}

bool BuildOverlayPicture(TDicomObject* overlay, const TDicomObject* shown, const TViewSettings& settings,
                         TBitmap32& picture, TSliceCache& cache) {
    // The picture stays untouched when there is no overlay or the overlay is the shown series
    // itself.
    if (!overlay || overlay == shown) return false;
    // Without a shown object the overlay keeps its own position.
    if (shown) overlay->SetWorldPosition(shown->GetWorldPosition());
    // Fixed maximum mode with thickness 1, whatever the settings' thickness and light.
    overlay->Cube().RenderSlice({overlay->Position(), settings.Path, TRenderMode::Maximum,
                                 overlay->ColorTable(), 1, settings.Angle, 0, 65535},
                                picture, cache);
    return true;
}

} // namespace tarvicon
