"""True values in the viewer's window: the status bar's last panel gives the value under the
cross in the series' own units, HU of a CT stored signed, Bq/ml and SUV of a PET whose slices
each have their own rescale slope; F6 shows the PET in SUV 0 to 5 as tarvicon-cli renders it.

Run under Xvfb (xvfb-run -a -s "-screen 0 1600x1000x24") with Debian's python3:
    true_values_e2e.py BUILD/bin/tarvicon BUILD/bin/tarvicon-cli
Screenshots and traces are kept when a check fails, or always with TARVICON_E2E_KEEP=1.
"""

import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phantom  # noqa: E402
from phantom import Geometry as G  # noqa: E402

CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
PET_STORAGE = "1.2.840.10008.5.1.4.1.1.128"
CT_CAPTION, PET_CAPTION = "Sphere", "Sphere uptake"

# ---- the study ----

# An air pocket left of and below the centre, each voxel of its own negative HU, so that a
# sign lost or a neighbour taken shows in the value.
POCKET = (16, 84, 16)  # left column, top row, size


def ct_hu():
    """The CT's HU, indexed [file slice, row, column]: the phantom's body and sphere, the pocket."""
    hu = phantom.phantom_voxels().astype(np.int16) + G.intercept
    x0, y0, n = POCKET
    k, y, x = np.meshgrid(np.arange(G.depth), np.arange(n), np.arange(n), indexing="ij")
    hu[:, y0:y0 + n, x0:x0 + n] = -1000 + 4 * x + 64 * y + k
    return hu


class Pet:
    """The PET over the CT's box with voxels twice as large: a background that grows to the
    right and down, each voxel of a slice at its own value, and the sphere's uptake, in Bq/ml
    pooled from the phantom; each slice stored with its own slope."""

    factor = 2
    width, height, depth = G.width // 2, G.height // 2, G.depth // 2
    # Bq/ml: the background from SUV 0.9 to 4.5, the sphere at SUV 8.9.
    sphere = 30000.0
    weight_kg = 75.0
    dose_bq = 370e6
    half_life_s = 6586.2  # fluorine 18
    series_time = "101500"
    injection = "20240312091500"  # an hour before the series

    @classmethod
    def slope(cls, k):
        return 0.8 + 0.15 * k

    @classmethod
    def activity(cls):
        """Bq/ml, indexed [file slice, row, column]."""
        f = cls.factor
        hot = phantom.phantom_voxels() == G.stored(G.sphere_hu)
        pooled = hot.reshape(cls.depth, f, cls.height, f, cls.width, f).mean(axis=(1, 3, 5))
        row, column = np.meshgrid(np.arange(cls.height), np.arange(cls.width), indexing="ij")
        background = 3000.0 + 3 * column + 192 * row
        return background + (cls.sphere - background) * pooled

    @classmethod
    def stored(cls):
        activity = cls.activity()
        slopes = np.array([cls.slope(k) for k in range(cls.depth)])[:, None, None]
        return np.round(activity / slopes).astype(np.uint16)

    @classmethod
    def true_value(cls, k, row, column):
        """What the test wrote: stored sample times its slice's slope."""
        return float(cls.stored()[k, row, column]) * cls.slope(k)

    @classmethod
    def suv(cls, bq_ml):
        """Body-weight SUV by hand: the dose decayed over the hour from injection to series."""
        decayed = cls.dose_bq * 0.5 ** (3600.0 / cls.half_life_s)
        return bq_ml * cls.weight_kg * 1000.0 / decayed


def base_dataset(sop_class, instance, series, k):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = phantom._uid(series, "image", k)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "PHANTOM^SPHERE"
    ds.PatientID = "TVC-E2E"
    ds.PatientSex = "O"
    ds.StudyInstanceUID = phantom._uid("true-values-study")
    ds.SeriesInstanceUID = phantom._uid(series)
    ds.StudyDate = ds.SeriesDate = "20240312"
    ds.StudyDescription = "Sphere phantom"
    ds.InstanceNumber = k + 1
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 16
    ds.HighBit = 15
    ds.is_little_endian, ds.is_implicit_VR = True, False
    return ds


def write_ct(folder):
    """The CT stored signed with intercept 0: the samples are the HU."""
    os.makedirs(folder, exist_ok=True)
    hu = ct_hu()
    for k in range(G.depth):
        ds = base_dataset(CT_STORAGE, "ct", "ct-series", k)
        ds.SeriesDescription = CT_CAPTION
        ds.Modality = "CT"
        ds.SeriesNumber = 1
        ds.ImagePositionPatient = [G.origin_mm[0], G.origin_mm[1], G.origin_mm[2] + k * G.slice_mm]
        ds.SliceThickness = G.slice_mm
        ds.PixelSpacing = [G.pixel_mm, G.pixel_mm]
        ds.Rows, ds.Columns = G.height, G.width
        ds.PixelRepresentation = 1
        ds.RescaleIntercept = 0
        ds.RescaleSlope = 1
        ds.PixelData = hu[k].tobytes()
        ds.save_as(os.path.join(folder, "ct%03d.dcm" % k), write_like_original=False)


def write_pet(folder):
    os.makedirs(folder, exist_ok=True)
    stored = Pet.stored()
    f = Pet.factor
    pixel, step = G.pixel_mm * f, G.slice_mm * f
    # Voxel centres in the middle of the CT voxels they pool.
    origin = [G.origin_mm[0] + G.pixel_mm * (f - 1) / 2, G.origin_mm[1] + G.pixel_mm * (f - 1) / 2,
              G.origin_mm[2] + G.slice_mm * (f - 1) / 2]
    for k in range(Pet.depth):
        ds = base_dataset(PET_STORAGE, "pet", "pet-series", k)
        ds.SeriesDescription = PET_CAPTION
        ds.Modality = "PT"
        ds.SeriesNumber = 2
        ds.SeriesTime = Pet.series_time
        ds.PatientWeight = Pet.weight_kg
        ds.Units = "BQML"
        ds.DecayCorrection = "START"
        drug = Dataset()
        drug.RadionuclideTotalDose = Pet.dose_bq
        drug.RadionuclideHalfLife = Pet.half_life_s
        drug.RadiopharmaceuticalStartDateTime = Pet.injection
        ds.RadiopharmaceuticalInformationSequence = Sequence([drug])
        ds.ImagePositionPatient = [origin[0], origin[1], origin[2] + k * step]
        ds.SliceThickness = step
        ds.PixelSpacing = [pixel, pixel]
        ds.Rows, ds.Columns = Pet.height, Pet.width
        ds.PixelRepresentation = 0
        ds.RescaleIntercept = 0
        ds.RescaleSlope = "%.2f" % Pet.slope(k)
        ds.PixelData = stored[k].tobytes()
        ds.save_as(os.path.join(folder, "pet%03d.dcm" % k), write_like_original=False)


def write_study(folder):
    write_ct(os.path.join(folder, "ct"))
    write_pet(os.path.join(folder, "pet"))
    return folder
