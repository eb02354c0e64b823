"""True values through tarvicon-cli. Each image's stored values become true values by its own
Pixel Representation, Bits Stored, Rescale Slope and Intercept and Pixel Padding Value; the
series' cube holds them in one scale (CT: HU + 1024), `measure` reports them, and for PET the
uptake values that this test computes by hand.

    /usr/bin/python3 tests/cli/true_values_test.py BUILD/bin/tarvicon-cli SAMPLE [GROUP...]

SAMPLE is the sample study scripts/make_sample.py writes (its dicom/ct and dicom/pet).

GROUP (optional) runs one test case only, e.g. SampleUnchanged. The series are written with
pydicom into a temporary folder, one folder per series; the groups stop at the first failure.
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

CLI = None  # the program under test, set by main()
SAMPLE = None  # the sample study scripts/make_sample.py wrote, set by main()

SOP_CLASSES = {"CT": "1.2.840.10008.5.1.4.1.1.2", "PT": "1.2.840.10008.5.1.4.1.1.128"}
ORIGIN = (-40.0, -25.0)  # Image Position (Patient) x, y of every slice
TOP = 30.0  # z of the cube's slice 0
THICKNESS = 2.5


def write_series(folder, frames, modality, elements, per_slice=(), *, spacing=(2.0, 2.0), signed=False,
                 bits_stored=16, implicit=False):
    """Writes one file per frame of stored values (2-D integer arrays, negative ones as 16-bit two's
    complement). frames are in cube order: frame Z lies at z = TOP - Z * THICKNESS, while file names
    and Instance Numbers run by ascending z, so only a reader that sorts by position gets Z right.
    elements (and per_slice[Z] for frame Z) map keywords to values, or tags to (VR, value)."""
    os.makedirs(folder)
    study, series, frame_of_reference = generate_uid(), generate_uid(), generate_uid()
    for number, z_index in enumerate(reversed(range(len(frames))), start=1):
        frame = np.asarray(frames[z_index])
        z = TOP - z_index * THICKNESS
        ds = Dataset()
        ds.file_meta = FileMetaDataset()
        ds.file_meta.MediaStorageSOPClassUID = SOP_CLASSES[modality]
        ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
        ds.is_little_endian, ds.is_implicit_VR = True, implicit
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame_of_reference
        ds.Modality = modality
        ds.PatientName, ds.PatientID = "TRUE^VALUES", "TV-" + os.path.basename(folder)
        ds.StudyDate = ds.SeriesDate = "20240312"
        ds.StudyTime = ds.SeriesTime = "090000"
        ds.SeriesDescription = os.path.basename(folder)
        ds.SeriesNumber, ds.InstanceNumber = 1, number
        ds.ImagePositionPatient = [*ORIGIN, z]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = list(spacing)
        ds.SliceThickness, ds.SliceLocation = THICKNESS, z
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.Rows, ds.Columns = map(int, frame.shape)
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, bits_stored, bits_stored - 1
        ds.PixelRepresentation = 1 if signed else 0
        for key, value in {**elements, **(per_slice[z_index] if per_slice else {})}.items():
            if isinstance(key, int):
                ds.add_new(key, *value)
            else:
                setattr(ds, key, value)
        ds.PixelData = (frame.astype(np.int64) & 0xFFFF).astype("<u2").tobytes()
        ds.save_as(os.path.join(folder, "IM%04d.dcm" % number), write_like_original=False)
    return folder


def run_cli(*args):
    """Runs tarvicon-cli; a non-zero exit status fails the test with the program's message."""
    command = [CLI, *map(str, args)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("%s exited with %d: %s" % (" ".join(command[1:]), done.returncode,
                                                         done.stderr.strip() or done.stdout.strip()))
    return done.stdout


def measure(folder, x, y, z, how="--position"):
    """measure's key=value lines as a dict (other lines are skipped)."""
    out = run_cli("measure", folder, "--series", 0, how, "%s,%s,%s" % (x, y, z))
    return dict(line.partition("=")[::2] for line in out.splitlines() if "=" in line)


def transaxial(folder, z, rows, columns, workdir):
    """The cube's slice z as render --raw writes it."""
    raw = os.path.join(workdir, "slice.raw")
    run_cli("render", folder, "--series", 0, "--view", "transaxial", "--position",
            "%d,%d,%d" % (columns // 2, rows // 2, z), "--raw", raw)
    values = np.fromfile(raw, "<u2")
    if values.size != rows * columns:
        raise AssertionError("render --raw wrote %d values, not %dx%d" % (values.size, columns, rows))
    return values.reshape(rows, columns)


class CliCase(unittest.TestCase):
    """A group whose series live in a temporary folder for the group's run."""

    def setUp(self):
        self.assertIsNotNone(CLI, "run through main() with the path of tarvicon-cli")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="true_values_")
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.workdir = cls.tmp.name

    def assertClose(self, got, want, what, tolerance=0.005):
        """got is measure's text (None when the line is missing)."""
        try:
            close = abs(float(got) - want) <= tolerance * abs(want)
        except (TypeError, ValueError):
            close = False
        if not close:
            self.fail("%s: %s, expected %.6g within %g %%" % (what, got, want, tolerance * 100))


class PetSliceSlopes(CliCase):
    """Every slice of a PET series fills its own 16-bit range under its own slope, 16 times apart
    from the first to the last (a bladder beside the brain): measure still gives each voxel's true
    Bq/ml. The cube holds one scale for the series in 15 bits, so the faintest slice keeps about
    11 of its 16."""

    SIZE = 32
    SPACING = (2.0, 3.0)  # rows 2 mm apart, columns 3 mm apart: a swap reads another voxel
    SLOPES = ["%.6g" % (0.5 * 16 ** (z / 7)) for z in range(8)]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        ramp = np.round(np.arange(cls.SIZE * cls.SIZE) * 65535 / (cls.SIZE * cls.SIZE - 1)).astype(int)
        # each slice the ramp up to 65535, rolled so that its maximum lies elsewhere
        cls.frames = [np.roll(ramp, 131 * z).reshape(cls.SIZE, cls.SIZE) for z in range(len(cls.SLOPES))]
        cls.folder = write_series(
            os.path.join(cls.workdir, "pet-slopes"), cls.frames, "PT",
            {"Units": "BQML", "DecayCorrection": "START", "RescaleIntercept": "0"},
            [{"RescaleSlope": slope} for slope in cls.SLOPES], spacing=cls.SPACING)

    def test_true_values(self):
        for z, (frame, slope) in enumerate(zip(self.frames, self.SLOPES)):
            for name, stored in (("maximum", 65535), ("middle", 32768), ("10 %", 6554)):
                y, x = np.unravel_index(np.abs(frame - stored).argmin(), frame.shape)
                want = frame[y, x] * float(slope)
                with self.subTest(slice=z, voxel=name):
                    out = measure(self.folder, x, y, z)
                    self.assertClose(out.get("value"), want, "value at %d,%d,%d" % (x, y, z))
                    self.assertEqual(out.get("units"), "Bq/ml")

    def test_true_values_by_patient_position(self):
        """The maximum of each slice found by its position in mm."""
        for z, (frame, slope) in enumerate(zip(self.frames, self.SLOPES)):
            y, x = np.unravel_index(frame.argmax(), frame.shape)
            mm = (ORIGIN[0] + x * self.SPACING[1], ORIGIN[1] + y * self.SPACING[0], TOP - z * THICKNESS)
            with self.subTest(slice=z, patient=mm):
                out = measure(self.folder, *mm, how="--patient")
                self.assertClose(out.get("value"), 65535 * float(slope), "value at %s mm" % (mm,))


# Uptake values, written out:
#   SUVbw  = value × weight_g / decayed_dose,  decayed_dose = dose × 2^(−Δt / T½) for decay START
#            (Δt from injection to Series Time), the dose itself for ADMIN;
#   CNTS   : SUV = value × the Philips SUV factor (7053,1000);
#   SUL    = value × lean_body_mass_g / decayed_dose, lean body mass by Janmahasatian:
#            male 9270 × W / (6680 + 216 × BMI), female 9270 × W / (8780 + 244 × BMI), BMI = W / H²;
#   SUVbsa = value × BSA_cm² / decayed_dose, BSA by Du Bois: 0.007184 × W^0.425 × H_cm^0.725 m².
# W in kg, H in m, the dose in Bq, value in Bq/ml.
F18_HALF_LIFE = 6586.2  # s
DOSE = 370e6  # Bq
WEIGHT, HEIGHT = 82.0, 1.78
PHILIPS_FACTOR = 0.000287
PHILIPS_CREATOR, PHILIPS_SUV_FACTOR = 0x70530010, 0x70531000


def decayed_dose(elapsed_s):
    return DOSE * 2 ** (-elapsed_s / F18_HALF_LIFE)


def lean_body_mass_kg(weight, height, sex):
    bmi = weight / height**2
    return 9270 * weight / (6680 + 216 * bmi) if sex == "M" else 9270 * weight / (8780 + 244 * bmi)


def body_surface_cm2(weight, height):
    return 0.007184 * weight**0.425 * (height * 100) ** 0.725 * 1e4


def pet_elements(*, start_datetime=None, start_time=None, series_date="20240312", series_time="093000",
                 decay="START", weight=WEIGHT, units="BQML"):
    drug = Dataset()
    drug.RadionuclideTotalDose = "%.0f" % DOSE
    drug.RadionuclideHalfLife = str(F18_HALF_LIFE)
    if start_datetime:
        drug.RadiopharmaceuticalStartDateTime = start_datetime
    if start_time:
        drug.RadiopharmaceuticalStartTime = start_time
    elements = {"Units": units, "DecayCorrection": decay, "SeriesDate": series_date,
                "SeriesTime": series_time, "RescaleSlope": "0.5", "RescaleIntercept": "0",
                "RadiopharmaceuticalInformationSequence": [drug]}
    if weight is not None:
        elements["PatientWeight"] = str(weight)
    return elements


class StandardizedUptake(CliCase):
    """suv_bw against the formulas above for each way a PET series states its dose and times."""

    CASES = [
        # name, elements, units, SUVbw of a true value (None: unavailable)
        ("start-datetime",
         {**pet_elements(start_datetime="20240312083000"), "PatientSize": str(HEIGHT), "PatientSex": "M"},
         "Bq/ml", lambda v: v * WEIGHT * 1000 / decayed_dose(3600)),
        ("admin", pet_elements(start_time="083000", decay="ADMIN"), "Bq/ml",
         lambda v: v * WEIGHT * 1000 / DOSE),
        ("philips-counts",
         {**pet_elements(start_time="083000", units="CNTS"),
          PHILIPS_CREATOR: ("LO", "Philips PET Private Group"),
          PHILIPS_SUV_FACTOR: ("DS", str(PHILIPS_FACTOR))},
         "counts", lambda v: v * PHILIPS_FACTOR),
        ("midnight", pet_elements(start_time="235000", series_date="20240313", series_time="004000"), "Bq/ml",
         lambda v: v * WEIGHT * 1000 / decayed_dose(50 * 60)),
        ("no-weight", pet_elements(start_datetime="20240312083000", weight=None), "Bq/ml", None),
    ]
    VOXEL = (7, 5, 1)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rows, columns = np.mgrid[0:16, 0:16]
        cls.frames = [20000 + 1000 * rows + 37 * columns + 3000 * z for z in range(4)]
        for name, elements, _, _ in cls.CASES:
            write_series(os.path.join(cls.workdir, name), cls.frames, "PT", elements)

    def true_value(self):
        x, y, z = self.VOXEL
        return self.frames[z][y, x] * 0.5

    def test_suv_bw(self):
        for name, _, units, suv_bw in self.CASES:
            with self.subTest(case=name):
                out = measure(os.path.join(self.workdir, name), *self.VOXEL)
                self.assertClose(out.get("value"), self.true_value(), "value")
                self.assertEqual(out.get("units"), units)
                if suv_bw is None:
                    self.assertRegex(out.get("suv_bw", ""), r"^unavailable: \S", "suv_bw without a weight")
                else:
                    self.assertClose(out.get("suv_bw"), suv_bw(self.true_value()), "suv_bw")
                if name != "start-datetime":  # the only one with size and sex
                    self.assertNotIn("sul", out)
                    self.assertNotIn("suv_bsa", out)

    def test_lean_body_mass_and_surface(self):
        out = measure(os.path.join(self.workdir, "start-datetime"), *self.VOXEL)
        per_gram = self.true_value() / decayed_dose(3600)
        self.assertClose(out.get("sul"), per_gram * lean_body_mass_kg(WEIGHT, HEIGHT, "M") * 1000, "sul")
        self.assertClose(out.get("suv_bsa"), per_gram * body_surface_cm2(WEIGHT, HEIGHT), "suv_bsa")


class SignedCt(CliCase):
    """One HU image set stored five ways gives the same HU at every voxel and the same cube,
    HU + 1024, with padding at the series' lowest value."""

    SIZE, SLICES = 64, 4
    VOXELS = [  # name, x, y, z, HU
        ("air", 4, 32, 0, -1024),
        ("tissue", 32, 44, 1, 40),
        ("bone", 38, 26, 2, 1000),
        ("fat", 24, 38, 3, -100),
        ("padding", 1, 1, 3, -1024),
    ]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rows, columns = np.mgrid[0 : cls.SIZE, 0 : cls.SIZE]
        radius = np.hypot(columns - 32, rows - 32)
        hu = np.full((cls.SIZE, cls.SIZE), -1024)
        hu[radius < 24] = 40
        hu[(abs(columns - 38) <= 3) & (abs(rows - 26) <= 3)] = 1000
        hu[(abs(columns - 24) <= 3) & (abs(rows - 38) <= 3)] = -100
        cls.hu = hu
        twelve_bit = (hu & 0x0FFF) | np.where(hu >= 0, 0xF000, 0)  # top bits the opposite of a sign
        variants = [  # name, stored, intercept, keywords of write_series, more elements
            ("signed", hu, "0", {"signed": True}, {}),
            ("signed-offset", hu + 1024, "-1024", {"signed": True}, {}),
            ("unsigned-offset", hu + 1024, "-1024", {}, {}),
            ("padded-implicit", np.where(radius >= 30, -2000, hu), "0", {"signed": True, "implicit": True},
             {0x00280120: ("SS", -2000)}),
            ("bits-12", twelve_bit, "0", {"signed": True, "bits_stored": 12}, {}),
        ]
        cls.folders = [
            write_series(os.path.join(cls.workdir, name), [stored] * cls.SLICES, "CT",
                         {"RescaleSlope": "1", "RescaleIntercept": intercept, **more}, **keywords)
            for name, stored, intercept, keywords, more in variants
        ]

    def test_hounsfield_values(self):
        for folder in self.folders:
            for name, x, y, z, hu in self.VOXELS:
                with self.subTest(series=os.path.basename(folder), voxel=name):
                    out = measure(folder, x, y, z)
                    self.assertEqual(float(out.get("value", "nan")), hu, "value of %s" % name)
                    self.assertEqual(out.get("units"), "HU")

    def test_same_cube(self):
        for folder in self.folders:
            for z in range(self.SLICES):
                with self.subTest(series=os.path.basename(folder), slice=z):
                    cube = transaxial(folder, z, self.SIZE, self.SIZE, self.workdir)
                    np.testing.assert_array_equal(cube, self.hu + 1024)


class SampleUnchanged(CliCase):
    """The sample study's CT and PET keep their stored values as their cube."""

    def test_slices_as_stored(self):
        for sample in ("ct", "pet"):
            folder = SAMPLE / "dicom" / sample
            files = sorted((pydicom.dcmread(path) for path in folder.iterdir()),
                           key=lambda ds: -float(ds.ImagePositionPatient[2]))
            for z in (0, len(files) // 2):
                with self.subTest(sample=sample, slice=z):
                    stored = files[z].pixel_array
                    cube = transaxial(folder, z, *stored.shape, self.workdir)
                    np.testing.assert_array_equal(cube, stored)


GROUPS = (PetSliceSlopes, StandardizedUptake, SignedCt, SampleUnchanged)


def main():
    global CLI, SAMPLE
    if len(sys.argv) < 3 or not os.access(sys.argv[1], os.X_OK) or not os.path.isdir(sys.argv[2]):
        print("usage: true_values_test.py TARVICON-CLI SAMPLE [GROUP...]", file=sys.stderr)
        return 2
    CLI = os.path.abspath(sys.argv[1])
    SAMPLE = Path(sys.argv[2]).resolve()
    loader = unittest.TestLoader()
    if sys.argv[3:]:
        suite = loader.loadTestsFromNames(sys.argv[3:], sys.modules[__name__])
    else:
        suite = unittest.TestSuite(loader.loadTestsFromTestCase(group) for group in GROUPS)
    result = unittest.TextTestRunner(verbosity=2, failfast=True).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
