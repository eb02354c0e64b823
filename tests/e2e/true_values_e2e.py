"""True values in the viewer's window: the status bar's last panel gives the value under the
cross in the series' own units, HU of a CT stored signed, Bq/ml and SUV of a PET whose slices
each have their own rescale slope; F6 shows the PET in SUV 0 to 5 as tarvicon-cli renders it.

Run under Xvfb (xvfb-run -a -s "-screen 0 1600x1000x24") with Debian's python3:
    true_values_e2e.py BUILD/bin/tarvicon BUILD/bin/tarvicon-cli
Screenshots and traces are kept when a check fails, or always with TARVICON_E2E_KEEP=1.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phantom  # noqa: E402
from app_e2e import selected_row, tree_rows  # noqa: E402
from commands_e2e import LEVEL, Session, number  # noqa: E402
from e2e_support import CheckFailed, check, on_screen, parse_ppm, wait_for, wait_on_screen, xdotool  # noqa: E402
from e2e_support import finish, run_checks  # noqa: E402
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


def base_dataset(sop_class, series, k):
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
        ds = base_dataset(CT_STORAGE, "ct-series", k)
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
        ds = base_dataset(PET_STORAGE, "pet-series", k)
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


# ---- what the programs say ----

# The status bar's true value as the trace gives it: the number with its digits grouped by a
# space, the units, and a PET's SUV with two decimals.
READING = re.compile(r"^Value (-?\d{1,3}(?: \d{3})*(?:\.\d+)?) (\S+)(?:  SUV (\d+\.\d\d))?$")


def grouped(number):
    return "{:,}".format(number).replace(",", " ")


def reading(line):
    """(value, units, SUV or None) of a "Value" trace line; None for another line."""
    match = READING.match(line)
    if not match:
        return None
    suv = match.group(3)
    return float(match.group(1).replace(" ", "")), match.group(2), suv and float(suv)


def measure(cli, study, series, where):
    """tarvicon-cli measure's key=value lines as a dict; where is ("--position" or "--patient", X,Y,Z)."""
    option, point = where
    out = subprocess.run([cli, "measure", study, "--series", str(series), option, ",".join(map(str, point))],
                         check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def render(cli, study, config, series, args, out):
    """The detail view's picture as tarvicon-cli renders it, [row, column, RGB]."""
    subprocess.run([cli, "render", study, "--series", str(series), "--config", config, *args, "-o", out],
                   check=True, capture_output=True)
    return parse_ppm(subprocess.run(["convert", out, "ppm:-"], check=True, capture_output=True).stdout)


def colour_table(config, name):
    """The 256 colours (RGB) of a colour table of the configuration document."""
    table = ET.parse(config).getroot().find(".//colortable[@id='%s']" % name)
    check(table is not None, "no colour table %s in %s" % (name, config))
    colours = np.array([[int(v.get(c)) for c in "RGB"] for v in table.findall("value")])
    check(colours.shape == (256, 3), "colour table %s with %d entries" % (name, len(colours)))
    return colours


def around(values, pick):
    """pick (np.minimum, np.maximum) over each element and its eight neighbours."""
    padded = np.pad(values, 1, mode="edge")
    h, w = values.shape
    result = values
    for dy in range(3):
        for dx in range(3):
            result = pick(result, padded[dy:dy + h, dx:dx + w])
    return result


# ---- the session ----

# The CT voxel the cross is brought to, in the pocket: (column, row, slice of the cube). The cube
# holds the slices from the highest position down, so cube slice z is file slice depth - 1 - z.
CT_VOXEL = (POCKET[0] + 10, POCKET[1] + 2, G.depth // 2)
# The PET's voxel at the same point, and the window of the PET SUV preset (F6).
PET_VOXEL = (CT_VOXEL[0] // 2, CT_VOXEL[1] // 2, Pet.depth // 2)
SUV_LOW, SUV_HIGH = 0.0, 5.0
PET_SUV_PRESET = 5  # the shipped document's pet-suv, in its preset list


class TrueValueSession:
    """One run of the viewer on the study; each step a check of its own, in order."""

    def __init__(self, program, cli, workdir):
        self.program, self.cli, self.workdir = program, cli, workdir
        self.config = os.path.join(os.path.dirname(program), "tarvicon.cfg")
        self.study = write_study(os.path.join(workdir, "study"))
        self.app = None
        self.seen = None  # the PET SUV picture's colour at each voxel's centre

    def steps(self):
        return [(name.replace("_", " "), getattr(self, name))
                for name in ("open", "ct_value", "pet_value", "pet_suv_picture", "pet_suv_colours", "close")]

    def readings(self, after=0):
        return [line for line in self.app.lines()[after:] if line.startswith("Value ")]

    def wait_reading(self, what, accept, after):
        """The first "Value" line from trace index `after` on whose reading accept takes."""
        def probe():
            self.app.check_alive()
            for line in self.readings(after):
                found = reading(line)
                if found and accept(*found):
                    return line
            return None

        try:
            return wait_for(what, probe, 10)
        except CheckFailed:
            raise CheckFailed("%s: the trace has %s" % (what, self.readings(after) or "no Value line"))

    def open(self):
        self.app = Session(self.program, [self.study], self.workdir, "true-values")
        self.app.open()

    def ct_value(self):
        app = self.app
        # At first sight the cross is on the centre voxel, in the body.
        readings = self.readings()
        check(readings and readings[-1] == "Value %d HU" % G.body_hu,
              "at the CT's centre voxel the trace has %s, not %d HU" % (readings[-1:], G.body_hu))
        x, y, z = CT_VOXEL
        hu = int(ct_hu()[G.depth - 1 - z, y, x])
        measured = measure(self.cli, self.study, 0, ("--position", CT_VOXEL))
        check((measured.get("value"), measured.get("stored"), measured.get("units")) == (str(hu), str(hu + 1024), "HU"),
              "tarvicon-cli measure at %s: %s, written %d HU" % (CT_VOXEL, measured, hu))
        mark = app.mark()
        sx, sy = app.picture.screen_of(x, y)
        xdotool("mousemove", int(sx), int(sy), "click", 1)
        expected = "Value %s HU" % grouped(hu)
        self.wait_reading(expected, lambda *r: r == (hu, "HU", None), mark)
        check(self.readings(mark)[-1] == expected, "the status bar's value after the click: %s" % self.readings(mark))

    def pet_value(self):
        app = self.app
        # The PET's row in the study tree: patient, study, CT, PET.
        rows, _ = tree_rows(app.shot(), app.layout)
        check(len(rows) == 4, "the study tree shows %d rows, not 4" % len(rows))
        top, bottom = rows[3]
        mark = app.mark()
        xdotool("mousemove", app.layout.tree[0] + 60, app.layout.tree[1] + 1 + (top + bottom) // 2, "click", 1)
        try:
            shown, _ = app.wait_line("the PET shown", r"^Showing %s$" % PET_CAPTION, mark, 5)
        except CheckFailed:
            # A click the tree did not take (seldom, on a busy machine): once more.
            xdotool("click", 1)
            shown, _ = app.wait_line("the PET shown", r"^Showing %s$" % PET_CAPTION, mark)
        app.wait_line("the PET's picture", r"^Built %dx%d$" % (Pet.width, Pet.height), shown)
        wait_for("the PET selected in the tree", on_screen(app, selected_row(app.layout, 3)), 10)
        app.focus()

        # The cross keeps its point: the PET's voxel there by tarvicon-cli, at the CT voxel's
        # centre in patient coordinates.
        x, y, z = CT_VOXEL
        point = (G.origin_mm[0] + x * G.pixel_mm, G.origin_mm[1] + y * G.pixel_mm,
                 G.origin_mm[2] + (G.depth - 1 - z) * G.slice_mm)
        measured = measure(self.cli, self.study, 1, ("--patient", point))
        check(measured.get("voxel") == "%d,%d,%d" % PET_VOXEL and measured.get("units") == "Bq/ml",
              "tarvicon-cli measure of the PET at %s mm: %s, expected voxel %s" % (point, measured, PET_VOXEL))
        px, py, pz = PET_VOXEL
        bq = Pet.true_value(Pet.depth - 1 - pz, py, px)
        suv = Pet.suv(bq)
        cli_bq, cli_suv = float(measured["value"]), float(measured["suv_bw"])
        check(abs(cli_bq / bq - 1) < 0.005 and abs(cli_suv / suv - 1) < 0.01,
              "tarvicon-cli measure: %g Bq/ml SUV %g, written %g Bq/ml SUV %g" % (cli_bq, cli_suv, bq, suv))

        def agrees(value, units, shown_suv):
            return (units == "Bq/ml" and shown_suv is not None and abs(value / bq - 1) < 0.005
                    and abs(value / cli_bq - 1) < 1e-5 and abs(shown_suv / suv - 1) < 0.01)

        line = self.wait_reading("%.1f Bq/ml SUV %.2f" % (bq, suv), agrees, mark)
        check(self.readings(mark)[-1] == line, "the status bar's value moved on: %s" % self.readings(mark))

    def pet_suv_picture(self):
        app = self.app
        expected = render(self.cli, self.study, self.config, 1,
                          ["--apply", "preset:%d" % PET_SUV_PRESET, "--position", "%d,%d,%d" % PET_VOXEL],
                          os.path.join(self.workdir, "pet-suv.bmp"))
        check(expected.shape[:2] == (Pet.height, Pet.width), "tarvicon-cli rendered %s" % (expected.shape,))
        mark = app.mark()
        app.key("F6")
        app.wait_value(LEVEL + "high", SUV_HIGH, mark)
        low = number(app.value(LEVEL + "low") or "")
        check(low is not None and abs(low - SUV_LOW) < 1e-9, "the level's low at %s SUV, not %g" % (low, SUV_LOW))

        # The PET fills the CT's picture (the same box in millimetres): the colour at each
        # voxel's centre, where the view's linear resampling gives the voxel's own.
        pic, detail = app.picture, app.detail
        step_x, step_y = pic.scale_x * Pet.factor, pic.scale_y * Pet.factor
        columns = np.round(detail[0] + pic.left + (np.arange(Pet.width) + 0.5) * step_x).astype(int)
        rows = np.round(detail[1] + pic.top + (np.arange(Pet.height) + 0.5) * step_y).astype(int)

        def like_render(img):
            seen = img[rows][:, columns]
            off = np.abs(seen - expected).max(axis=2)
            check(off.mean() < 3 and (off > 8).mean() < 0.02,
                  "the detail view against tarvicon-cli's render: mean difference %.1f, %d of %d voxels off by "
                  "more than 8" % (off.mean(), (off > 8).sum(), off.size))
            return [seen]

        self.seen = wait_on_screen(app, "the detail view as tarvicon-cli renders the PET SUV preset", like_render,
                                   20)[0]

    def pet_suv_colours(self):
        """By hand, the colours of the window 0 to 5 SUV at the SUV the test wrote: the sphere's
        core (SUV 8.9) in the table's top colour, the background (SUV 0.9 to 4.5) in the entry
        of its SUV (a table of 256 from the low end to the high end)."""
        check(self.seen is not None, "no picture of the PET SUV preset")
        table = colour_table(self.config, "pet")
        k = Pet.depth - 1 - PET_VOXEL[2]
        suv = Pet.suv(Pet.stored()[k] * Pet.slope(k))
        hot = phantom.phantom_voxels() == G.stored(G.sphere_hu)
        pooled = hot.reshape(Pet.depth, 2, Pet.height, 2, Pet.width, 2).mean(axis=(1, 3, 5))[k]
        # Only voxels among neighbours like them: at the sphere's rim the view's resampling
        # blends a sample a fraction of a pixel off the centre with the next voxel.
        core = around(pooled, np.minimum) == 1
        background = around(pooled, np.maximum) == 0
        check(core.sum() > 10 and (suv[core] > SUV_HIGH).all() and background.sum() > 1000,
              "the slice has no sphere above SUV %g or too little background" % SUV_HIGH)
        off = np.abs(self.seen[core] - table[-1]).max(axis=1) > 2
        check(not off.any(), "%d of %d voxels of the sphere's core not in the top colour %s: %s"
              % (off.sum(), core.sum(), table[-1], self.seen[core][off][:5].tolist()))

        colours, entries = self.seen[background], (suv[background] - SUV_LOW) / (SUV_HIGH - SUV_LOW) * 255
        bad = []
        for colour, entry, value in zip(colours, entries, suv[background]):
            near = table[max(0, int(entry) - 1):min(255, int(entry) + 2) + 1]
            if np.abs(near - colour).max(axis=1).min() > 2:
                shown = np.abs(table - colour).sum(axis=1).argmin()
                bad.append("SUV %.2f in entry %d, not %.1f" % (value, shown, entry))
        check(not bad, "%d of %d background voxels not in the colour of their SUV: %s"
              % (len(bad), len(colours), "; ".join(bad[::max(1, len(bad) // 4)])))

    def close(self):
        errors = [line for line in self.app.lines() if line.startswith("Error ")]
        check(not errors, "errors in the session: " + "; ".join(errors))
        check(self.app.close_with_term() == 0, "SIGTERM did not end the program cleanly")


def main():
    if len(sys.argv) != 3:
        print("usage: true_values_e2e.py TARVICON TARVICON_CLI", file=sys.stderr)
        return 2
    program, cli = (os.path.abspath(a) for a in sys.argv[1:])
    check(os.environ.get("DISPLAY"), "no X display: run under xvfb-run")
    workdir = tempfile.mkdtemp(prefix="tarvicon-true-values-e2e-")
    started = time.monotonic()
    session = TrueValueSession(program, cli, workdir)
    try:
        failures = run_checks(session.steps())
    finally:
        if session.app:
            session.app.kill()
    print("time: %.0f s" % (time.monotonic() - started))
    return finish(workdir, failures)


if __name__ == "__main__":
    sys.exit(main())
