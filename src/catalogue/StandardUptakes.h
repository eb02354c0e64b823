#pragma once
// Standardised uptake values of a PET series from its own elements, as the published
// vendor-neutral rules compute them: each factor turns a true value in the series' units into
// that SUV. Where one cannot be known, Reason names what is missing and there is no factor.

#include <optional>
#include <string>
#include <vector>

namespace tarvicon {

// A factor, or why there is none.
struct TSuvFactor {
    std::optional<double> Factor;
    std::string Reason; // empty when Factor is set
};

// The three SUVs a PET series can be shown in.
struct TStandardUptakes {
    TSuvFactor BodyWeight;      // SUVbw (g/ml)
    TSuvFactor LeanBodyMass;    // SUL, lean body mass by Janmahasatian (g/ml)
    TSuvFactor BodySurfaceArea; // SUVbsa, body surface area by Du Bois (cm2/ml)
};

// elements: the element lines of the series' first image ("KEY=VALUE", as TDicomFile::Elements
// holds them; look values up with LookupValue from dicom/Dicoms.h, which ignores letter case).
// Units BQML are decayed to the series time (START) or taken at injection (ADMIN); CNTS take the
// Philips scale factor; GML are SUVbw already. A text that is not a number, date or time counts
// as missing; a missing or unreadable date only makes the times compare as times of day, the
// injection then at most a day before the series.
TStandardUptakes StandardUptakesOf(const std::vector<std::string>& elements);

} // namespace tarvicon
