"""The library's operations as plain functions on numpy arrays and Images.

Common rules:

* A source is an ``Image`` or an array (``from_array`` rules: C-contiguous
  arrays are used without copying, others copied once).
* Results are new numpy arrays, except where ``out=`` names an array (or
  Image) to write into; ``out`` must be writable, C-contiguous and of the
  result's shape. Where the library works in place (smoothing, binary
  cleaning, burr removal, colour cleaning) ``out`` may be the source band
  itself; any other overlap with the source is refused.
* ``rect=(left, top, right, bottom)`` limits the work to cells
  ``left <= x < right``, ``top <= y < bottom``; it must lie inside the image.
* ``progress=`` is None, a callable ``f(title, done, total)`` called as the
  work advances (at most about a hundred times), or True for a tqdm bar
  (when tqdm is installed) or a line on stderr.
* The GIL is released while a kernel runs. Ctrl-C stops the kernel through
  its stop request and raises KeyboardInterrupt. A refusal or failure of the
  library raises ``rvprep.Error`` with the library's message; nothing is
  ever reported as a silent zero result. Bad arguments (dtype, shape,
  rectangle, NaN cells, a read-only ``out``) raise TypeError/ValueError
  before anything is written.
"""

import sys

import numpy as np

from . import _rvprep
from ._image import Image, as_image, from_array

SPACES = {
    "gray": -1, "rgb": 0, "i1i2i3": 1, "hsi": 2, "nrgb": 3, "xyz": 4,
    "xyy": 5, "ucs": 6, "luv": 7, "hsv": 8, "hls": 9,
}
CHANNELS = {
    "gray": ("gray",), "rgb": ("R", "G", "B"), "i1i2i3": ("I1", "I2", "I3"),
    "hsi": ("H", "S", "I"), "nrgb": ("r", "g", "b"), "xyz": ("X", "Y", "Z"),
    "xyy": ("x", "y", "Y"), "ucs": ("Y", "u'", "v'"), "luv": ("L*", "u*", "v*"),
    "hsv": ("H", "S", "V"), "hls": ("H", "L", "S"),
}
_COLOUR_KINDS = ("multi", "rgb", "lut")


# --- argument checks -------------------------------------------------------

def space_code(space):
    if isinstance(space, str):
        try:
            return SPACES[space.lower()]
        except KeyError:
            raise ValueError("unknown colour space %r; one of %s" % (space, ", ".join(SPACES))) from None
    if isinstance(space, (int, np.integer)) and -1 <= int(space) <= 9:
        return int(space)
    raise ValueError("unknown colour space %r" % (space,))


def check_rect(img, rect):
    if rect is None:
        return (0, 0, img.cells, img.lines)
    try:
        left, top, right, bottom = (int(v) for v in rect)
    except (TypeError, ValueError):
        raise ValueError("rect is (left, top, right, bottom), not %r" % (rect,)) from None
    if not (0 <= left <= right <= img.cells and 0 <= top <= bottom <= img.lines):
        raise ValueError("rect %r lies outside the image of %d x %d cells (left <= right <= %d, top <= bottom <= %d)"
                         % (tuple(rect), img.cells, img.lines, img.cells, img.lines))
    return (left, top, right, bottom)


def _check_band(img, band, what="band"):
    band = int(band)
    if not 0 <= band < img.bands:
        raise ValueError("%s %d does not exist (the image has %d)" % (what, band, img.bands))
    return band


def _colour_source(img, bands, op):
    if img.kind not in _COLOUR_KINDS:
        raise ValueError("%s takes an image with colour (kind rgb, multi or lut), not kind %r" % (op, img.kind))
    if img.kind == "lut":
        return (0, 0, 0)
    bands = tuple(int(b) for b in bands)
    if len(bands) != 3:
        raise ValueError("bands= names three bands R, G, B")
    for b in bands:
        _check_band(img, b)
    return bands


def _check_numbers(img, op):
    """Float cells must hold numbers: the library would count NaN as 0."""
    if img.cell_type in (5, 6):
        a = img.array
        if np.isnan(a).any():
            raise ValueError("%s: the image holds NaN cells; replace them first (e.g. np.nan_to_num)" % op)


def source(x, op, lut=None, kind=None):
    img = as_image(x, lut=lut, kind=kind)
    _check_numbers(img, op)
    return img


def progress_callable(progress):
    if progress is None or progress is False:
        return None
    if callable(progress):
        return progress
    if progress is True:
        return _Bar()
    raise TypeError("progress= takes None, True or a callable f(title, done, total)")


class _Bar:
    """A tqdm bar when tqdm is installed, else a line on stderr."""

    def __init__(self):
        try:
            from tqdm import tqdm
        except ImportError:
            tqdm = None
        self._tqdm, self._bar, self._title = tqdm, None, None

    def __call__(self, title, done, total):
        if self._tqdm is not None:
            if self._bar is None or title != self._title:
                if self._bar is not None:
                    self._bar.close()
                self._bar, self._title = self._tqdm(total=total, desc=title, leave=False), title
            self._bar.n = done
            self._bar.refresh()
            if done >= total:
                self._bar.close()
                self._bar = None
        else:
            sys.stderr.write("\r%s %3d%%" % (title, 100 * done // total if total else 100))
            if done >= total:
                sys.stderr.write("\n")
            sys.stderr.flush()


def output(out, shape, dtype, kind, src=None, in_place=False, lut=None, src_band=0):
    """(Image to write, band, array to return) for an ``out=`` argument, or
    a new image of the shape when it is None. ``out`` given as the source
    Image itself means the source band (``src_band``), in place."""
    lines, cells = shape[-2], shape[-1]
    bands = 1 if len(shape) == 2 else shape[0]
    if out is None:
        core = _rvprep.Image.create(_cell_type(dtype), lines, cells, bands, kind)
        img = Image(core)
        return img, 0, img.array
    if isinstance(out, Image):
        if out.readonly:
            raise ValueError("out= is read-only")
        if src is not None and out is src:
            if not in_place:
                raise ValueError("out= may not be the source here")
            return out, src_band, out.band(src_band)
        if out.shape != tuple(shape):
            raise ValueError("out= has shape %s; the result is %s" % (out.shape, tuple(shape)))
        return out, 0, out.array
    if not isinstance(out, np.ndarray):
        raise TypeError("out= takes a numpy array or an rvprep.Image")
    if not out.flags.writeable:
        raise ValueError("out= is a read-only array")
    if out.shape != tuple(shape):
        raise ValueError("out= has shape %s; the result is %s" % (out.shape, tuple(shape)))
    if not out.flags.c_contiguous:
        raise ValueError("out= must be C-contiguous (the library writes it in place)")
    if src is not None:
        address = out.__array_interface__["data"][0]
        for b in range(src.bands):
            if address == src._core.band_address(b) and len(shape) == 2 and out.dtype == src.dtype \
                    and src.cell_type != 2:
                if not in_place:
                    raise ValueError("out= may not be the source here")
                return src, b, out
        if np.shares_memory(out, src.array):
            raise ValueError("out= overlaps the source")
    img = from_array(out, kind=kind, lut=lut)
    if img.array.__array_interface__["data"][0] != out.__array_interface__["data"][0]:
        raise TypeError("out= has dtype %s, which the store cannot write in place" % out.dtype)
    return img, 0, out


def _cell_type(dtype):
    from ._image import _CELL_TYPES
    return _CELL_TYPES[np.dtype(dtype)]


# --- colour ----------------------------------------------------------------

def to_space(image, space, *, bands=(0, 1, 2), lut=None, rect=None, progress=None):
    """Converts every cell's colour into a colour space.

    Returns float64 ``(3, lines, cells)`` (``(lines, cells)`` for 'gray'),
    each value exactly as the library's colour conversion gives it. Spaces:
    gray, rgb, i1i2i3, hsi, nrgb, xyz, xyy, ucs, luv, hsv, hls. The source
    is an RGB/multi-band image (``bands`` picks R, G, B) or a colour-table
    image (``lut=`` for an index array).

    Example::

        >>> rgb = np.zeros((3, 2, 2), np.uint8); rgb[2] = 255   # blue
        >>> hsv = rvprep.to_space(rgb, "hsv")
        >>> hsv[:, 0, 0].tolist()
        [240.0, 1.0, 255.0]
    """
    img = source(image, "to_space", lut=lut)
    b = _colour_source(img, bands, "to_space")
    r = check_rect(img, rect)
    return _rvprep.to_space(img._core, space_code(space), b, r, progress_callable(progress))


def colour_of(rgb, space):
    """One colour (R, G, B, numbers) in a space, by the library's formula:
    a tuple of three floats (only the first is meaningful for 'gray')."""
    return tuple(_rvprep.colour_of(space_code(space), [float(v) for v in rgb]))


def gray(image, *, bands=(0, 1, 2), lut=None, out=None, progress=None):
    """Gray values ``(R * 0.3 + G * 0.59) + B * 0.11``, truncated, of a
    colour image (``bands`` picks R, G, B) or of a colour-table image's
    entries. Returns ``(lines, cells)`` uint8 (or writes ``out``, any cell
    dtype).

    Example::

        >>> rgb = np.full((3, 2, 2), 255, np.uint8)
        >>> rvprep.gray(rgb).tolist()
        [[255, 255], [255, 255]]
    """
    img = source(image, "gray", lut=lut)
    b = _colour_source(img, bands, "gray")
    dst, band, result = output(out, (img.lines, img.cells), np.uint8, "gray", src=img)
    _rvprep.gray(img._core, b, dst._core, band, progress_callable(progress))
    return result


def smooth(image, *, neighbours=8, band=0, dtype=None, out=None, progress=None):
    """Replaces every inner cell of a band by the mean of its 4 or 8
    neighbours (border cells are copied). The result has the source's dtype
    (uint8 for packed colour), the means truncated, unless ``dtype`` (e.g.
    np.float32) or ``out`` says otherwise. ``out`` may be the source band:
    then the cells are replaced in reading order, as the library does.

    Example::

        >>> a = np.zeros((3, 3), np.uint8); a[0, 1] = 8
        >>> int(rvprep.smooth(a)[1, 1])
        1
    """
    if neighbours not in (4, 8):
        raise ValueError("neighbours is 4 or 8")
    img = source(image, "smooth")
    band = _check_band(img, band)
    if dtype is None:
        dtype = np.uint8 if img.cell_type == 2 else img.dtype
    dst, out_band, result = output(out, (img.lines, img.cells), dtype, "gray", src=img, in_place=True, src_band=band)
    _rvprep.smooth(img._core, band, dst._core, out_band, neighbours, progress_callable(progress))
    return result


# --- histograms ------------------------------------------------------------

def _channel_range(space, ch):
    """Channel ranges of byte input, as the command uses them."""
    if space == "i1i2i3":
        return (0, 255) if ch == 0 else (-127.5, 127.5)
    if space in ("hsi", "hsv"):
        return ((0, 360), (0, 1), (0, 255))[ch]
    if space == "hls":
        return ((0, 360), (0, 255), (0, 1))[ch]
    if space == "nrgb":
        return (0, 1)
    if space == "xyz":
        return ((0, 242.25), (0, 255), (0, 277.695))[ch]
    if space == "xyy":
        return (0, 255) if ch == 2 else (0, 1)
    if space == "ucs":
        return (0, 255) if ch == 0 else (0, 1)
    if space == "luv":
        return ((-16, 100), (-88, 179), (-135, 105))[ch]
    return (0, 255)


def _width_for_256_bins(lo, hi):
    """(hi - lo) / 255, nudged down until the record's own bin count, the
    truncation of (hi - lo) / width + 1, is 256."""
    import math
    w = (hi - lo) / 255.0
    if not w > 0:
        return 1.0
    while int((hi - lo) / w + 1.0) < 256:
        w = math.nextafter(w, 0.0)
    return w


def colour_statistic(image, space, ranges, widths, *, background=None, bands=(0, 1, 2), lut=None, rect=None,
                     progress=None):
    """The library's colour statistic with records set up exactly as given:
    ``ranges`` is ((lo0, hi0), (lo1, hi1), (lo2, hi2)), ``widths`` the three
    bin widths, ``background`` the colour (R, G, B) not counted (default
    white). Returns three dicts: counts (uint32 bins), bins, min, max,
    bin_width, low_bin, high_bin, peak, area ((h - 1) x (w - 1), as the
    library stores it), background_cells, channel."""
    img = source(image, "colour_statistic", lut=lut)
    b = _colour_source(img, bands, "colour_statistic")
    r = check_rect(img, rect)
    try:
        flat = [float(v) for pair in ranges for v in pair]
    except TypeError:
        flat = []
    if len(ranges) != 3 or len(flat) != 6 or len(widths) != 3:
        raise ValueError("ranges is three (low, high) pairs and widths three numbers")
    back = None if background is None else [int(v) for v in (list(background) + [255, 255, 255])[:3]]
    return _rvprep.colour_histograms(img._core, space_code(space), flat, [float(w) for w in widths], back, b, r,
                                     progress_callable(progress))


def histogram(image, space=None, *, band=0, bin_width=None, background=None, lut=None, rect=None, progress=None):
    """Histograms of the three channels of a colour space, or of one band
    (``space='band'``), as ``rvprep histogram --json`` computes them: 256
    bins over each channel's range (width 1 for rgb and for integer bands
    spanning at most 4096 values) unless ``bin_width`` is given.

    Returns a list of dicts (one per channel) with name, counts (uint32
    array), bins, min, max, bin_width, low_bin, high_bin, peak, area,
    background_cells, channel.

    Example::

        >>> rgb = np.zeros((3, 4, 4), np.uint8)
        >>> h = rvprep.histogram(rgb, "hsv")
        >>> [c["name"] for c in h], int(h[2]["counts"][0])
        (['H', 'S', 'V'], 16)
    """
    img = source(image, "histogram", lut=lut)
    if space is None:
        space = "rgb" if img.kind in ("rgb", "lut") or (img.kind == "multi" and img.bands >= 3) else "band"
    r = check_rect(img, rect)
    prog = progress_callable(progress)
    if space == "band":
        band = _check_band(img, band)
        a = img.band(band)
        if a.size:
            lo, hi = float(np.nanmin(a)) if not np.isnan(a).all() else 0.0, float(np.nanmax(a)) if not np.isnan(a).all() else 0.0
        else:
            lo = hi = 0.0
        byte_cells = img.cell_type in (0, 2)
        rng = (0.0, 255.0) if byte_cells else (float(np.floor(lo)), float(np.floor(hi)))
        integers = img.cell_type not in (5, 6)
        width = bin_width if bin_width else (1.0 if integers and rng[1] - rng[0] <= 4096
                                             else _width_for_256_bins(*rng))
        back = None if background is None else int(np.ravel(background)[0])
        rec = _rvprep.band_histogram(img._core, band, rng, float(width), back, r, prog)
        rec["name"] = "band %d" % band
        return [rec]
    name = str(space).lower()
    code = space_code(name)
    if code == -1:
        raise ValueError("histograms take a space with three channels (rgb, hsv, ...) or 'band'")
    b = _colour_source(img, (0, 1, 2), "histogram")
    if img.kind != "lut" and img.bands < 3:
        raise ValueError("a colour histogram needs three bands; use space='band'")
    ranges = [_channel_range(name, k) for k in range(3)]
    widths = [bin_width if bin_width else (1.0 if name == "rgb" else _width_for_256_bins(*ranges[k]))
              for k in range(3)]
    back = None if background is None else [int(v) for v in (list(np.ravel(background)) + [255, 255, 255])[:3]]
    recs = _rvprep.colour_histograms(img._core, code, [float(v) for p in ranges for v in p],
                                     [float(w) for w in widths], back, b, r, prog)
    for rec, ch in zip(recs, CHANNELS[name]):
        rec["name"] = ch
    return recs


def gray_histogram(image, *, band=0, rect=None, progress=None):
    """256 uint32 counters of an 8-bit band (cell values 0 to 255), counted
    by the library's array statistic. Other cell types raise rvprep.Error."""
    img = source(image, "gray_histogram")
    band = _check_band(img, band)
    return _rvprep.gray_counts(img._core, band, check_rect(img, rect), progress_callable(progress))


def census(image, *, band=0, lut=None, rect=None, progress=None):
    """The colour-table entries in use in a colour-table image, as
    ``rvprep census --json``: a dict with table_size, colours, area, peak
    and the arrays index (int32), cells (uint32) and rgb ((k, 3) uint8).

    Example::

        >>> idx = np.array([[0, 1, 1]], np.uint8)
        >>> c = rvprep.census(idx, lut=[[0, 0, 0], [255, 0, 0]])
        >>> c["index"].tolist(), c["cells"].tolist()
        ([0, 1], [1, 2])
    """
    img = source(image, "census", lut=lut)
    if img.kind != "lut":
        raise ValueError("census takes a colour-table image (kind 'lut'), not kind %r" % img.kind)
    band = _check_band(img, band)
    return _rvprep.census(img._core, band, check_rect(img, rect), progress_callable(progress))


# --- segmentation ----------------------------------------------------------

def segment(image, template, layer=0, *, conditions=None, lut_output=False, bands=(0, 1, 2), lut=None, rect=None,
            progress=None):
    """Keeps the cells whose colour passes a template layer (its own
    conditions and all of its ancestors'); the rest turn white.

    ``template`` is a ``Template`` (or a path to a .tem file), ``layer`` the
    layer's position from 0 or its name, ``conditions`` how many of the
    layer's own conditions to use (default all). Returns ``(3, lines,
    cells)`` uint8 RGB, or with ``lut_output=True`` (colour-table sources
    only) ``(indices, palette)``: the indices and the source's table with
    rejected entries white. Same values as ``rvprep segment``.

    Example::

        >>> t = rvprep.Template([rvprep.Layer("blue ink", [
        ...     rvprep.Condition("hsv", 0, (200, 260))])])
        >>> rgb = np.zeros((3, 1, 2), np.uint8); rgb[2, 0, 0] = 255
        >>> rvprep.segment(rgb, t, "blue ink")[:, 0, :].tolist()
        [[0, 255], [0, 255], [255, 255]]
    """
    from ._template import Template
    if not isinstance(template, Template):
        template = Template.read(template)
    img = source(image, "segment", lut=lut)
    b = _colour_source(img, bands, "segment")
    position = template.position(layer)
    own = len(template.layers[position].conditions) if conditions is None else int(conditions)
    if own < 0:
        raise ValueError("conditions is a count, 0 or more")
    r = check_rect(img, rect)
    if lut_output:
        if img.kind != "lut":
            raise ValueError("lut_output=True needs a colour-table source")
        dst = Image(_rvprep.Image.create(0, img.lines, img.cells, 1, "lut"))
        _rvprep.segment(img._core, template._describe(), position, b, dst._core, r, own, progress_callable(progress))
        return dst.array, dst.lut
    dst = Image(_rvprep.Image.create(0, img.lines, img.cells, 3, "rgb"))
    _rvprep.segment(img._core, template._describe(), position, b, dst._core, r, own, progress_callable(progress))
    return dst.array


# --- cleaning --------------------------------------------------------------

def _answer(answer, assume_binary):
    if answer not in ("ok", "cancel"):
        raise ValueError("answer is 'ok' or 'cancel'")
    return bool(assume_binary) or answer == "ok"


def _binary(image, band, rect, out, answer, assume_binary, progress, burrs, op):
    img = source(image, op)
    band = _check_band(img, band)
    r = check_rect(img, rect)
    ok = _answer(answer, assume_binary)
    dst, out_band, result = output(out, (img.lines, img.cells), np.uint8, "binary", src=img, in_place=True,
                                   src_band=band)
    _rvprep.clean_binary(img._core, band, dst._core, out_band, burrs, bool(assume_binary), ok, r,
                         progress_callable(progress))
    return result


def clean_binary(image, *, band=0, rect=None, out=None, answer="cancel", assume_binary=False, progress=None):
    """Removes specks (set cells with fewer than 3 set neighbours) and fills
    pin holes (clear cells with at least 5) of a binary band; the border of
    the rectangle is copied. Nonzero cells are set. Returns ``(lines,
    cells)`` uint8 (0, 255, or a set cell's own value).

    A band whose image is not of kind 'binary' makes the library ask
    whether to go on: ``answer='ok'`` (or ``assume_binary=True``) goes on,
    the default 'cancel' raises rvprep.Cancelled. ``out`` may be the source
    band (the north, north-west and west neighbours are then read back as
    written, as the library does).

    Example::

        >>> m = np.zeros((5, 5), np.uint8); m[2, 2] = 255     # a speck
        >>> int(rvprep.clean_binary(m, assume_binary=True).max())
        0
    """
    return _binary(image, band, rect, out, answer, assume_binary, progress, False, "clean_binary")


def deburr(image, *, band=0, rect=None, out=None, answer="cancel", assume_binary=False, progress=None):
    """Removes burrs (set cells with at most one set edge neighbour) and
    fills clear cells lying in a half ring of five 255 cells. Arguments and
    result as ``clean_binary``.

    Example::

        >>> m = np.zeros((5, 5), np.uint8); m[2, 1:4] = 255   # a one-cell stroke
        >>> rvprep.deburr(m, assume_binary=True)[2].tolist()
        [0, 0, 0, 0, 0]
    """
    return _binary(image, band, rect, out, answer, assume_binary, progress, True, "deburr")


def clean_colour(image, *, band=0, lut=None, rect=None, out=None, progress=None):
    """Gives isolated cells and one-cell lines of a colour-table image their
    surroundings' index: a cell whose index occurs in at least four of its
    eight neighbours keeps it, any other takes the neighbours' most frequent
    index (the lowest on a tie). Returns the ``(lines, cells)`` uint8 indices
    into the source's table (``out`` may be the source band).

    Example::

        >>> idx = np.zeros((3, 3), np.uint8); idx[1, 1] = 1
        >>> int(rvprep.clean_colour(idx, lut=[[0, 0, 0], [9, 9, 9]])[1, 1])
        0
    """
    img = source(image, "clean_colour", lut=lut)
    if img.kind != "lut":
        raise ValueError("clean_colour takes a colour-table image (kind 'lut'), not kind %r" % img.kind)
    band = _check_band(img, band)
    r = check_rect(img, rect)
    dst, out_band, result = output(out, (img.lines, img.cells), np.uint8, "lut", src=img, in_place=True,
                                   src_band=band)
    _rvprep.clean_colour(img._core, band, dst._core, (out_band, 1, 2), r, progress_callable(progress))
    return result


def quantize(image, bits=8, *, bands=None, lut=None, progress=None):
    """Reduces an image to at most 2**bits colours with the library's octree
    (bits 3 to 8). Returns ``(indices, palette)``: ``(lines, cells)`` uint8
    indices and the ``(2**bits, 3)`` uint8 palette. Same values as
    ``rvprep quantize``.

    Example::

        >>> rgb = np.zeros((3, 2, 2), np.uint8); rgb[0] = 200
        >>> idx, pal = rvprep.quantize(rgb, bits=3)
        >>> idx.tolist(), pal[0].tolist()
        ([[0, 0], [0, 0]], [200, 0, 0])
    """
    if not 3 <= int(bits) <= 8:
        raise ValueError("bits is 3 to 8")
    img = source(image, "quantize", lut=lut)
    if bands is None:
        bands = (0, -1, -1) if img.kind == "lut" or (img.kind == "multi" and img.bands < 3) else (0, 1, 2)
    bands = tuple(int(b) for b in bands)
    if len(bands) != 3:
        raise ValueError("bands= names three bands (-1 for none after the first)")
    for b in bands:
        if b != -1:
            _check_band(img, b)
    dst = Image(_rvprep.Image.create(0, img.lines, img.cells, 1, "lut"))
    _rvprep.quantize(img._core, dst._core, int(bits), bands, progress_callable(progress))
    return dst.array, dst.lut[: 1 << int(bits)]
