#include "catalogue/StandardUptakes.h"

#include "dicom/Dicoms.h"
#include "util/Strings.h"

#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

namespace tarvicon {

namespace {

constexpr double kSecondsPerDay = 86400;

// An element as the reader keys it and as a reason names it.
struct TElement {
    std::string_view Key;
    std::string_view Name;
    std::string_view Tag;
};

constexpr TElement kUnits{"0054.1001", "Units", "0054,1001"};
constexpr TElement kDecayCorrection{"0054.1102", "Decay Correction", "0054,1102"};
constexpr TElement kWeight{"Patient weight", "Patient Weight", "0010,1030"};
constexpr TElement kSize{"0010.1020", "Patient Size", "0010,1020"};
constexpr TElement kSex{"Patient sex", "Patient Sex", "0010,0040"};
constexpr TElement kTotalDose{"0018.1074", "Radionuclide Total Dose", "0018,1074"};
constexpr TElement kHalfLife{"0018.1075", "Radionuclide Half Life", "0018,1075"};
constexpr TElement kPhilipsScale{"7053.1000", "Philips SUV scale factor", "7053,1000"};
constexpr TElement kSeriesTime{"Series time", "Series Time", "0008,0031"};
constexpr TElement kAcquisitionTime{"Acquisition time", "Acquisition Time", "0008,0032"};
constexpr std::string_view kStartDateTime = "0018.1078";
constexpr std::string_view kStartTime = "0018.1072";
constexpr std::string_view kInjectionTag = "injection time (0018,1078 / 0018,1072)";

struct TMissing {
    std::string Reason;
};

// A value taken from the elements, or why there is none. Converts from either so that a helper
// can return its value or pass on the reason of the step that failed.
template <class T>
struct TFound {
    TFound(T value) : Value(std::move(value)) {}
    TFound(TMissing missing) : Reason(std::move(missing.Reason)) {}
    template <class U>
    TFound(const TFound<U>& failed) : Reason(failed.Reason) {}

    std::optional<T> Value;
    std::string Reason;
};

// A moment: its day when known (days since 1970-01-01) and the seconds since that day began.
struct TMoment {
    std::optional<long> Day;
    double Seconds = 0;
};

// The injection and whether only its time of day was given.
struct TInjection {
    TMoment Moment;
    bool TimeOnly = false;
};

std::string Tagged(const TElement& element) {
    return std::string(element.Name) + " (" + std::string(element.Tag) + ")";
}

// The first of the element's values without blanks around it; empty when there is none.
std::string FirstValue(const std::vector<std::string>& elements, std::string_view key) {
    std::string text = LookupValue(elements, key);
    return std::string(Trim(SplitFirst(text, '\\')));
}

// A number above 0 that the element holds.
TFound<double> PositiveNumber(const std::vector<std::string>& elements, const TElement& element) {
    const std::string text = FirstValue(elements, element.Key);
    if (text.empty()) return TMissing{"no " + Tagged(element)};
    const std::optional<double> value = ParseReal(text);
    if (!value) return TMissing{Tagged(element) + " is not a number"};
    if (*value <= 0) return TMissing{std::string(element.Name) + " is " + FormatReal(*value)};
    return *value;
}

// A factor that overflowed or vanished (absurd weights, decades of decay) is no factor.
TFound<double> Usable(double factor) {
    if (!std::isfinite(factor) || factor <= 0) return TMissing{"the SUV factor is out of range"};
    return factor;
}

// Decimal digits only (at most 9 of them), as a number.
std::optional<int> DigitsValue(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The day number of a date YYYYMMDD.
std::optional<long> DayNumber(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const std::optional<int> year = DigitsValue(text.substr(0, 4));
    const std::optional<int> month = DigitsValue(text.substr(4, 2));
    const std::optional<int> day = DigitsValue(text.substr(6, 2));
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// Seconds since midnight of a time HH, HHMM, HHMMSS or HHMMSS.F (up to six fraction digits),
// or of the old form HH:MM or HH:MM:SS(.F).
std::optional<double> SecondsOfDay(std::string_view text) {
    std::string compact(text);
    if (compact.find(':') != std::string::npos) {
        const bool hoursMinutes = compact.size() == 5 && compact[2] == ':';
        const bool withSeconds = compact.size() >= 8 && compact[2] == ':' && compact[5] == ':';
        if (!hoursMinutes && !withSeconds) return std::nullopt;
        if (withSeconds) compact.erase(5, 1);
        compact.erase(2, 1);
    }
    const std::string_view time = compact;
    const std::size_t dot = time.find('.');
    const std::string_view whole = time.substr(0, dot);
    if (whole.size() != 2 && whole.size() != 4 && whole.size() != 6) return std::nullopt;
    const std::optional<int> hours = DigitsValue(whole.substr(0, 2));
    const std::optional<int> minutes = whole.size() >= 4 ? DigitsValue(whole.substr(2, 2)) : 0;
    const std::optional<int> seconds = whole.size() == 6 ? DigitsValue(whole.substr(4, 2)) : 0;
    // 60 seconds is a leap second.
    if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;
    double fraction = 0;
    if (dot != std::string_view::npos) {
        const std::string_view digits = time.substr(dot + 1);
        const std::optional<int> value = digits.size() <= 6 ? DigitsValue(digits) : std::nullopt;
        if (whole.size() != 6 || !value) return std::nullopt;
        fraction = *value / std::pow(10.0, static_cast<double>(digits.size()));
    }
    return *hours * 3600.0 + *minutes * 60.0 + *seconds + fraction;
}

// A date and time YYYYMMDDHH[MM[SS[.F]]]; its offset from UTC is dropped, as the series times
// it is compared with are of the same place. Coarser texts name no moment.
std::optional<TMoment> DateTimeMoment(std::string_view text) {
    text = text.substr(0, text.find_first_of("+-"));
    if (text.size() < 10) return std::nullopt;
    const std::optional<long> day = DayNumber(text.substr(0, 8));
    const std::optional<double> seconds = SecondsOfDay(text.substr(8));
    if (!day || !seconds) return std::nullopt;
    return TMoment{day, *seconds};
}

// The moment the values are decayed to: the series date and time, else the acquisition's.
TFound<TMoment> ReferenceMoment(const std::vector<std::string>& elements) {
    const std::pair<TElement, std::string_view> candidates[] = {{kSeriesTime, "Series date"},
                                                                {kAcquisitionTime, "Acquisition date"}};
    for (const auto& [time, date] : candidates) {
        if (const std::optional<double> seconds = SecondsOfDay(FirstValue(elements, time.Key)))
            return TMoment{DayNumber(FirstValue(elements, date)), *seconds};
    }
    for (const auto& [time, date] : candidates) {
        if (!FirstValue(elements, time.Key).empty()) return TMissing{Tagged(time) + " is not a time"};
    }
    return TMissing{"no series time (0008,0031)"};
}

// The start of the injection: its date and time, else its time on the series (else study) date.
TFound<TInjection> InjectionMoment(const std::vector<std::string>& elements) {
    const std::string dateTime = FirstValue(elements, kStartDateTime);
    if (const std::optional<TMoment> moment = DateTimeMoment(dateTime)) return TInjection{*moment, false};
    const std::string time = FirstValue(elements, kStartTime);
    if (const std::optional<double> seconds = SecondsOfDay(time)) {
        std::optional<long> day = DayNumber(FirstValue(elements, "Series date"));
        if (!day) day = DayNumber(FirstValue(elements, "Study date"));
        return TInjection{TMoment{day, *seconds}, true};
    }
    if (dateTime.empty() && time.empty()) return TMissing{"no " + std::string(kInjectionTag)};
    return TMissing{std::string(kInjectionTag) + " is not a time"};
}

// Seconds from the injection to the reference moment.
TFound<double> SecondsSinceInjection(const std::vector<std::string>& elements) {
    const TFound<TInjection> injection = InjectionMoment(elements);
    if (!injection.Value) return injection;
    const TFound<TMoment> reference = ReferenceMoment(elements);
    if (!reference.Value) return reference;
    const TMoment& from = injection.Value->Moment;
    const TMoment& to = *reference.Value;
    double seconds = to.Seconds - from.Seconds;
    if (from.Day && to.Day) {
        seconds += static_cast<double>(*to.Day - *from.Day) * kSecondsPerDay;
        // An injection time after the series time on the same date: the scan crossed midnight.
        if (seconds < 0 && injection.Value->TimeOnly) seconds += kSecondsPerDay;
    } else if (seconds < 0) {
        // Without both dates the injection is taken within the day before.
        seconds += kSecondsPerDay;
    }
    if (seconds < 0) return TMissing{std::string(kInjectionTag) + " is after the series time (0008,0031)"};
    return seconds;
}

// Counts that the Philips scale factor turns into SUVbw.
TFound<double> PhilipsFactor(const std::vector<std::string>& elements) {
    if (FirstValue(elements, kPhilipsScale.Key).empty())
        return TMissing{"units CNTS without the " + Tagged(kPhilipsScale)};
    return PositiveNumber(elements, kPhilipsScale);
}

// Bq/ml into SUVbw: the weight over the dose left at the reference moment.
TFound<double> ActivityFactor(const std::vector<std::string>& elements) {
    const std::string decay = FirstValue(elements, kDecayCorrection.Key);
    if (decay.empty()) return TMissing{"no " + Tagged(kDecayCorrection)};
    const bool atStart = EqualNoCase(decay, "START");
    if (!atStart && !EqualNoCase(decay, "ADMIN"))
        return TMissing{"decay correction " + decay + " is not supported"};
    const TFound<double> weight = PositiveNumber(elements, kWeight);
    if (!weight.Value) return weight;
    const TFound<double> dose = PositiveNumber(elements, kTotalDose);
    if (!dose.Value) return dose;
    double remaining = *dose.Value;
    if (atStart) {
        const TFound<double> halfLife = PositiveNumber(elements, kHalfLife);
        if (!halfLife.Value) return halfLife;
        const TFound<double> elapsed = SecondsSinceInjection(elements);
        if (!elapsed.Value) return elapsed;
        remaining *= std::exp2(-*elapsed.Value / *halfLife.Value);
    }
    return Usable(*weight.Value * 1000 / remaining);
}

TFound<double> BodyWeightFactor(const std::vector<std::string>& elements) {
    const std::string units = FirstValue(elements, kUnits.Key);
    if (units.empty()) return TMissing{"no " + Tagged(kUnits)};
    if (EqualNoCase(units, "BQML")) return ActivityFactor(elements);
    if (EqualNoCase(units, "CNTS")) return PhilipsFactor(elements);
    if (EqualNoCase(units, "GML")) return 1.0;
    return TMissing{"units " + units + " cannot be converted"};
}

// Weight (kg) and height (m) of the patient.
struct TBody {
    double Weight = 0;
    double Size = 0;
};

TFound<TBody> BodyOf(const std::vector<std::string>& elements) {
    const TFound<double> weight = PositiveNumber(elements, kWeight);
    if (!weight.Value) return weight;
    const TFound<double> size = PositiveNumber(elements, kSize);
    if (!size.Value) return size;
    return TBody{*weight.Value, *size.Value};
}

TSuvFactor ToSuvFactor(const TFound<double>& found) {
    return {found.Value, found.Value ? std::string() : found.Reason};
}

TSuvFactor LeanBodyMassFactor(const std::vector<std::string>& elements, double bodyWeightFactor) {
    const TFound<TBody> body = BodyOf(elements);
    if (!body.Value) return ToSuvFactor(body);
    const std::string sex = FirstValue(elements, kSex.Key);
    if (sex.empty()) return ToSuvFactor(TMissing{"no " + Tagged(kSex)});
    const bool male = EqualNoCase(sex, "M");
    if (!male && !EqualNoCase(sex, "F")) return ToSuvFactor(TMissing{"Patient Sex is neither M nor F"});
    const double weight = body.Value->Weight;
    const double bmi = weight / (body.Value->Size * body.Value->Size);
    const double leanMass = male ? 9270 * weight / (6680 + 216 * bmi) : 9270 * weight / (8780 + 244 * bmi);
    return ToSuvFactor(Usable(bodyWeightFactor * leanMass / weight));
}

TSuvFactor SurfaceAreaFactor(const std::vector<std::string>& elements, double bodyWeightFactor) {
    const TFound<TBody> body = BodyOf(elements);
    if (!body.Value) return ToSuvFactor(body);
    const double squareMetres =
        0.007184 * std::pow(body.Value->Weight, 0.425) * std::pow(body.Value->Size * 100, 0.725);
    return ToSuvFactor(Usable(bodyWeightFactor * squareMetres * 10000 / (body.Value->Weight * 1000)));
}

} // namespace

TStandardUptakes StandardUptakesOf(const std::vector<std::string>& elements) {
    if (!EqualNoCase(FirstValue(elements, "Modality"), "PT")) {
        const TSuvFactor none{std::nullopt, "not a PET series"};
        return {none, none, none};
    }
    TStandardUptakes uptakes;
    uptakes.BodyWeight = ToSuvFactor(BodyWeightFactor(elements));
    if (!uptakes.BodyWeight.Factor) {
        uptakes.LeanBodyMass = uptakes.BodySurfaceArea = uptakes.BodyWeight;
        return uptakes;
    }
    uptakes.LeanBodyMass = LeanBodyMassFactor(elements, *uptakes.BodyWeight.Factor);
    uptakes.BodySurfaceArea = SurfaceAreaFactor(elements, *uptakes.BodyWeight.Factor);
    return uptakes;
}

} // namespace tarvicon
