"""Images: the store's image with numpy views of its bands, and arrays
turned into images without copying them."""

import numpy as np

from . import _rvprep

# numpy dtypes and the store's cell types; the packed colour type (2) is
# reached through channels_last=True and is seen as three uint8 planes.
_CELL_TYPES = {
    np.dtype(np.uint8): 0,
    np.dtype(np.int16): 1,
    np.dtype(np.uint16): 3,
    np.dtype(np.int32): 4,
    np.dtype(np.float32): 5,
    np.dtype(np.float64): 6,
}
KINDS = ("binary", "gray", "multi", "rgb", "lut")


class Image:
    """An image of the raster store: bands of one cell type, a kind, an
    optional colour table and ground control points.

    ``img.array`` is a numpy view of the cells, without copying:
    ``(bands, lines, cells)``, or ``(lines, cells)`` for one band; the
    packed colour type is three uint8 planes ``(3, lines, cells)``. Writing
    into the view writes the image. ``np.asarray(img)`` gives the same view.

    Example::

        >>> import numpy as np, rvprep
        >>> img = rvprep.from_array(np.zeros((3, 4, 5), np.uint8))
        >>> img.kind, img.shape
        ('rgb', (3, 4, 5))
        >>> img.array[0, 1, 2] = 200
        >>> int(img.band(0)[1, 2])
        200
    """

    __slots__ = ("_core", "__weakref__")

    def __init__(self, core):
        self._core = core

    # --- shape ------------------------------------------------------------
    @property
    def lines(self) -> int:
        return self._core.lines

    @property
    def cells(self) -> int:
        """Cells per line (the width)."""
        return self._core.cells

    @property
    def bands(self) -> int:
        """Bands that hold cells (3 for packed colour)."""
        return self._core.bands

    @property
    def cell_type(self) -> int:
        """The store's cell type: 0 uint8, 1 int16, 2 packed colour, 3 uint16,
        4 int32, 5 float32, 6 float64."""
        return self._core.cell_type

    @property
    def dtype(self):
        return _rvprep.dtype_of(self._core.cell_type)

    @property
    def shape(self):
        return (self.lines, self.cells) if self.bands == 1 else (self.bands, self.lines, self.cells)

    @property
    def path(self) -> str:
        """The file the image was opened from ('' for an image in memory)."""
        return self._core.path

    @property
    def readonly(self) -> bool:
        """True for an image over a read-only array."""
        return self._core.readonly

    # --- kind, table, points -------------------------------------------------
    @property
    def kind(self) -> str:
        """'binary', 'gray', 'multi', 'rgb' or 'lut'. Setting 'lut' on an
        image without a table gives it a gray ramp, as the command's --kind."""
        return self._core.kind

    @kind.setter
    def kind(self, kind: str):
        self._core.kind = kind

    @property
    def lut(self) -> np.ndarray:
        """The colour table as a new ``(n, 3)`` uint8 array (R, G, B); empty
        when the kind is not 'lut'. Assign an ``(m, 3)`` array (m <= n) to set
        the first m entries."""
        return self._core.lut

    @lut.setter
    def lut(self, table):
        self._core.lut = table

    @property
    def gcps(self) -> np.ndarray:
        """The ground control points as a new structured array with the
        fields pixel, line, x, y (float64) and on (int32, the on/off flag).
        Assign such an array (``on`` may be left out: 1) to replace them."""
        return self._core.gcps

    @gcps.setter
    def gcps(self, points):
        self._core.gcps = points

    # --- georeference ------------------------------------------------------
    @property
    def georeference(self) -> dict:
        """Where the image lies and what its values mean, as a new dict:
        geotransform (six numbers, X = gt[0] + pixel * gt[1] + line * gt[2],
        Y = gt[3] + pixel * gt[4] + line * gt[5], or None), crs_wkt, epsg,
        bands (per band: nodata or None, description, colour_interp in
        GDAL's numbering), table_file_entries, metadata (a dict), and
        attribute_table (None, or rows, thematic and columns of name, type,
        usage, values). Assign such a dict to replace it (keys left out are
        cleared). GeoTIFF and .rvx files keep it.

        Example::

            >>> sheet = rvprep.open("sheet.tif")       # doctest: +SKIP
            >>> sheet.georeference["epsg"]             # doctest: +SKIP
            32633
        """
        return self._core.georeference

    @georeference.setter
    def georeference(self, geo: dict):
        self._core.georeference = geo

    @property
    def geotransform(self):
        """The six geotransform numbers, or None (see ``georeference``)."""
        return self._core.georeference["geotransform"]

    @geotransform.setter
    def geotransform(self, gt):
        geo = self._core.georeference
        geo["geotransform"] = None if gt is None else tuple(float(v) for v in gt)
        self._core.georeference = geo

    @property
    def crs(self) -> str:
        """The coordinate system as WKT ('' for none)."""
        return self._core.georeference["crs_wkt"]

    def copy_georeference_from(self, source: "Image", new_colour_table: bool = False) -> None:
        """Takes the source's georeference as the library's jobs carry it to
        an output made from it: coordinate system and metadata always, the
        geotransform when the grids match, per-band items when the bands
        hold the same kind of values, the table's classes unless
        ``new_colour_table`` (a quantized palette)."""
        self._core.copy_georeference_from(source._core, bool(new_colour_table))

    # --- cells ---------------------------------------------------------------
    @property
    def array(self) -> np.ndarray:
        """A view of every band (see the class notes); no copy."""
        return self._core.array()

    def band(self, band: int) -> np.ndarray:
        """A ``(lines, cells)`` view of one band; no copy."""
        return self._core.band(band)

    def __array__(self, dtype=None):
        a = self._core.array()
        return a if dtype is None else a.astype(dtype)

    def save(self, path, driver=None, options=()) -> None:
        """Writes the image, its table, control points and georeference to
        ``path`` in the format its extension names (.rvx, .tif/.tiff, .png,
        or the GDAL driver that claims the extension), or with the GDAL
        ``driver`` named (e.g. "COG"), with GDAL creation ``options``
        ("COMPRESS=DEFLATE", ...). The file is written under a temporary
        name and renamed into place.

        Example::

            >>> img.save("/tmp/sheet.tif", options=["COMPRESS=LZW"])   # doctest: +SKIP
        """
        self._core.save(str(path), driver or "", [str(o) for o in options])

    def copy(self) -> "Image":
        """An image in memory with copies of the cells, table and points."""
        out = Image(_rvprep.Image.create(self.cell_type, self.lines, self.cells, self._core.bands if self.cell_type != 2 else 3, self.kind))
        np.copyto(out.array, self.array)
        if self.kind == "lut":
            out.lut = self.lut
        out.gcps = self.gcps
        out.georeference = self.georeference
        return out

    def __repr__(self):
        return "<rvprep.Image %d x %d cells, %d band(s) of %s, kind %s%s>" % (
            self.cells, self.lines, self.bands, "packed colour" if self.cell_type == 2 else self.dtype,
            self.kind, ", " + self.path if self.path else "")


def open(path, kind=None) -> Image:  # noqa: A001 - the package's own open
    """Opens an image file: .rvx, GeoTIFF (.tif, .tiff), PNG, or JPEG (read
    only). ``kind`` overrides the kind the file gives (e.g. 'binary' for a
    one-band mask, 'lut' for a one-band index image). The file is never
    written back; use ``Image.save``.

    Example::

        >>> sheet = rvprep.open("sheet.tif")       # doctest: +SKIP
        >>> rgb = sheet.array          # (3, lines, cells) uint8   # doctest: +SKIP
    """
    img = Image(_rvprep.Image.open(str(path)))
    if kind is not None:
        img.kind = kind
    return img


def _native(dtype):
    d = np.dtype(dtype)
    return d.newbyteorder("=") if d.byteorder not in ("=", "|") else d


def from_array(a, kind=None, lut=None, channels_last=False, copy=False) -> Image:
    """An image over a numpy array.

    ``a`` is ``(lines, cells)`` (one band) or ``(bands, lines, cells)`` of
    uint8, int16, uint16, int32, float32 or float64; with
    ``channels_last=True`` an ``(lines, cells, 3)`` uint8 array becomes a
    packed colour image. A C-contiguous, aligned array in native byte order
    is used without copying: the image reads and writes the array's memory
    and keeps it alive. Any other array (a slice with steps, a transposed
    view, Fortran order) is copied once, as is every array when
    ``copy=True``.

    A bool array is read as its bytes (0 and 1), without copying, with kind
    'binary'. ``kind`` defaults to 'lut' when ``lut`` is given, 'rgb' for
    three uint8 bands, 'gray' for one band and 'multi' otherwise. ``lut`` is an
    ``(n, 3)`` uint8 colour table.

    Example::

        >>> idx = np.array([[0, 1], [1, 0]], np.uint8)
        >>> img = rvprep.from_array(idx, lut=[[255, 255, 255], [0, 0, 255]])
        >>> img.kind, img.lut[1].tolist()
        ('lut', [0, 0, 255])
    """
    if isinstance(a, Image):
        return a
    a = np.asarray(a)
    if a.dtype == np.bool_:
        # A mask: its bytes are already 0 and 1, read as a binary image.
        a = a.view(np.uint8)
        kind = "binary" if kind is None else kind
    native = _native(a.dtype)
    if native not in _CELL_TYPES:
        raise TypeError("rvprep images hold uint8, int16, uint16, int32, float32 or float64 cells, not %s" % a.dtype)
    if channels_last:
        if a.ndim != 3 or a.shape[2] != 3 or native != np.uint8:
            raise ValueError("channels_last=True takes a (lines, cells, 3) uint8 array, not %s %s" % (a.shape, a.dtype))
        cell_type, bands, lines, cells = 2, 3, a.shape[0], a.shape[1]
    elif a.ndim == 2:
        cell_type, bands, (lines, cells) = _CELL_TYPES[native], 1, a.shape
    elif a.ndim == 3:
        cell_type, (bands, lines, cells) = _CELL_TYPES[native], a.shape
        if bands < 1:
            raise ValueError("an image needs at least one band")
    else:
        raise ValueError("an image array is (lines, cells) or (bands, lines, cells), not shape %s" % (a.shape,))
    if copy or not (a.flags.c_contiguous and a.flags.aligned and a.dtype.isnative):
        a = np.array(a, dtype=native, order="C", copy=True)
    if kind is None:
        kind = "lut" if lut is not None else "rgb" if bands == 3 and native == np.uint8 else "gray" if bands == 1 else "multi"
    if kind not in KINDS:
        raise ValueError("kind must be one of %s, not %r" % (", ".join(KINDS), kind))
    if kind == "lut" and bands != 1:
        raise ValueError("kind 'lut' needs one band; the array has %d" % bands)
    if kind == "rgb" and bands < 3:
        raise ValueError("kind 'rgb' needs three bands; the array has %d" % bands)
    img = Image(_rvprep.Image.over(a, cell_type, bands, lines, cells, kind))
    if lut is not None:
        if kind != "lut":
            raise ValueError("a colour table needs kind 'lut'")
        img.lut = np.asarray(lut, dtype=np.uint8)
    return img


def as_image(x, lut=None, kind=None) -> Image:
    """``x`` itself when it is an Image, else ``from_array(x, ...)``."""
    if isinstance(x, Image):
        if lut is not None:
            raise ValueError("lut= is for arrays; this Image has its own table")
        return x
    return from_array(x, kind=kind, lut=lut)
