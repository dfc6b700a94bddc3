"""rvprep on dask arrays: the same values as the single-image calls.

Arrays are laid out as in the rest of the package: colour images
``(bands, lines, cells)``, one band or an index image ``(lines, cells)``.
The band axis is kept in one chunk; lines and cells may be chunked freely
(sizes need not be multiples of the chunks).

How each operation is split, and why it is exact:

* Per cell (``to_space``, ``gray``, ``segment``): every cell's result
  depends on that cell alone, so each block is converted on its own
  (``map_blocks``).
* Per cell and its eight neighbours, read from the source only
  (``smooth``, ``clean_colour``): each block is extended by one cell of
  its neighbours' cells (``map_overlap``, depth 1). The library copies the
  image's outer border; a block's extra ring is cut off again, and at the
  image's edges there is no extra ring, so the block's own edge is the
  image's border and is copied as the single call copies it.
* Counts (``histogram``, ``colour_statistic``, ``census``): the cells of
  each block are counted with the same bins and the counts added
  (a reduction); the summary fields (area, peak, lowest and highest bin)
  are computed from the sums as the library computes them.
* Whole image per task (``clean_binary``, ``deburr``, ``quantize``): binary
  cleaning and burr removal read the north, north-west and west neighbours
  back from their own output, so a cell depends on every cell before it in
  raster order; the octree palette depends on the order in which colours
  are inserted and merged. Splitting either would change the result, so
  each runs on the whole image in one task (many images then run in
  parallel, e.g. with ``rvprep.batch``).

``rect=`` works as in the single calls: ``to_space`` gives the rectangle's
cells; ``segment`` and ``clean_colour`` give the whole image with 0 outside
the rectangle; the counts count the rectangle. Rectangles may cross chunks.
"""

import dask
import dask.array as da
import numpy as np

import rvprep

from ._ops import check_rect, space_code

__all__ = ["to_space", "gray", "segment", "smooth", "clean_colour", "histogram", "colour_statistic", "census",
           "clean_binary", "deburr", "quantize"]


class _Shape:
    """What check_rect needs of an array: lines and cells."""

    def __init__(self, x):
        self.lines, self.cells = x.shape[-2], x.shape[-1]


def _colour_array(x):
    x = da.asarray(x)
    if x.ndim == 3:
        return x.rechunk({0: -1})
    if x.ndim != 2:
        raise ValueError("a dask image is (lines, cells) or (bands, lines, cells), not shape %s" % (x.shape,))
    return x


def _crop(x, rect):
    left, top, right, bottom = check_rect(_Shape(x), rect)
    return x[..., top:bottom, left:right], (left, top, right, bottom)


def _pad_back(part, shape, rect):
    """The part placed back in an image of zeros of the given shape."""
    left, top, right, bottom = rect
    pad = [(0, 0)] * (part.ndim - 2) + [(top, shape[-2] - bottom), (left, shape[-1] - right)]
    if all(p == (0, 0) for p in pad):
        return part
    return da.pad(part, pad, mode="constant", constant_values=0)


def _spatial_chunks(x, lead=None):
    chunks = x.chunks[-2:]
    return chunks if lead is None else ((lead,),) + chunks


# --- per cell -----------------------------------------------------------------

def to_space(x, space, *, bands=(0, 1, 2), lut=None, rect=None):
    """``rvprep.to_space`` on a dask array, block by block."""
    x = _colour_array(x)
    part, _ = _crop(x, rect)
    code = space_code(space)
    bands, lut = tuple(bands), None if lut is None else np.asarray(lut, np.uint8)

    def block(b):
        return rvprep.to_space(b, code, bands=bands, lut=lut)

    if code == -1:
        return da.map_blocks(block, part, dtype=np.float64, chunks=_spatial_chunks(part),
                             drop_axis=0 if part.ndim == 3 else None)
    if part.ndim == 3:
        return da.map_blocks(block, part, dtype=np.float64, chunks=_spatial_chunks(part, 3))
    return da.map_blocks(block, part, dtype=np.float64, chunks=_spatial_chunks(part, 3), new_axis=0)


def gray(x, *, bands=(0, 1, 2), lut=None):
    """``rvprep.gray`` on a dask array, block by block."""
    x = _colour_array(x)
    bands, lut = tuple(bands), None if lut is None else np.asarray(lut, np.uint8)

    def block(b):
        return rvprep.gray(b, bands=bands, lut=lut)

    return da.map_blocks(block, x, dtype=np.uint8, chunks=_spatial_chunks(x), drop_axis=0 if x.ndim == 3 else None)


def segment(x, template, layer=0, *, conditions=None, bands=(0, 1, 2), lut=None, rect=None):
    """``rvprep.segment`` (RGB output) on a dask array, block by block: a
    ``(3, lines, cells)`` uint8 dask array."""
    if not isinstance(template, rvprep.Template):
        template = rvprep.Template.read(template)
    layer = template.position(layer)  # a layer that is not there is refused now, not when computed
    x = _colour_array(x)
    part, r = _crop(x, rect)
    bands, lut = tuple(bands), None if lut is None else np.asarray(lut, np.uint8)

    def block(b):
        return rvprep.segment(b, template, layer, conditions=conditions, bands=bands, lut=lut)

    if part.ndim == 3:
        out = da.map_blocks(block, part, dtype=np.uint8, chunks=_spatial_chunks(part, 3))
    else:
        out = da.map_blocks(block, part, dtype=np.uint8, chunks=_spatial_chunks(part, 3), new_axis=0)
    return _pad_back(out, (3,) + x.shape[-2:], r)


# --- per cell and its neighbours ---------------------------------------------

def _overlapping(fn, x, dtype):
    """fn on each block of a (lines, cells) array extended by one cell of
    its neighbours (none beyond the image's edges), the extension cut off
    again."""
    return da.map_overlap(fn, x, depth={0: 1, 1: 1}, boundary="none", trim=True, dtype=dtype)


def smooth(x, *, neighbours=8, band=0, dtype=None):
    """``rvprep.smooth`` (a new band, not in place) on a dask array, each
    block with a one-cell margin of its neighbours."""
    x = _colour_array(x)
    b = x[band] if x.ndim == 3 else x
    dtype = np.dtype(b.dtype if dtype is None else dtype)

    def block(blk):
        return rvprep.smooth(blk, neighbours=neighbours, dtype=dtype)

    return _overlapping(block, b, dtype)


def clean_colour(x, *, lut, rect=None):
    """``rvprep.clean_colour`` of an index array (with its table ``lut``) on
    a dask array, each block with a one-cell margin."""
    x = da.asarray(x)
    if x.ndim != 2:
        raise ValueError("clean_colour takes a (lines, cells) index array")
    part, r = _crop(x, rect)
    lut = np.asarray(lut, np.uint8)

    def block(b):
        return rvprep.clean_colour(b, lut=lut)

    return _pad_back(_overlapping(block, part, np.uint8), x.shape, r)


# --- counts -------------------------------------------------------------------

def _summed_records(parts, area):
    """Adds per-block records into the whole rectangle's, with the summary
    fields as the library computes them."""
    total = [dict(r) for r in parts[0]]
    for recs in parts[1:]:
        for t, r in zip(total, recs):
            t["counts"] = t["counts"] + r["counts"]
            t["background_cells"] += r["background_cells"]
    for t in total:
        counts = t["counts"]
        used = np.flatnonzero(counts)
        t["peak"] = int(counts.max()) if counts.size else 0
        t["low_bin"] = int(used[0]) if used.size else 32767
        t["high_bin"] = int(used[-1]) if used.size else -32768
        t["area"] = area
        t["background_cells"] = int(np.int32(t["background_cells"]))
    return total


def _blocks(x):
    """The blocks of the spatial chunks, each a dask array."""
    return [x.blocks[(0, i, j) if x.ndim == 3 else (i, j)] for i in range(x.numblocks[-2])
            for j in range(x.numblocks[-1])]


def _int32(v):
    return int(np.int64(v).astype(np.int32))


def histogram(x, space=None, *, band=0, bin_width=None, background=None, lut=None, rect=None):
    """``rvprep.histogram`` as a reduction over the blocks: a dask Delayed
    whose ``compute()`` gives the same list of dicts."""
    x = _colour_array(x)
    part, r = _crop(x, rect)
    h, w = r[3] - r[1], r[2] - r[0]
    if space is None:
        space = "rgb" if x.ndim == 3 and x.shape[0] >= 3 or lut is not None else "band"
    if space == "band":
        b = part[band] if part.ndim == 3 else part
        whole = x[band] if x.ndim == 3 else x
        lo, hi = dask.compute(da.nanmin(whole), da.nanmax(whole)) if whole.size else (0.0, 0.0)
        lo, hi = (0.0, 0.0) if np.isnan(lo) else (float(lo), float(hi))
        byte_cells = np.dtype(x.dtype) == np.uint8
        rng = (0.0, 255.0) if byte_cells else (float(np.floor(lo)), float(np.floor(hi)))
        integers = np.issubdtype(x.dtype, np.integer)
        from ._ops import _width_for_256_bins
        width = bin_width if bin_width else (1.0 if integers and rng[1] - rng[0] <= 4096 else _width_for_256_bins(*rng))
        back = 255 if background is None else int(np.ravel(background)[0])

        def count(blk):
            rec = rvprep._rvprep.band_histogram(rvprep.from_array(blk)._core, 0, rng, float(width), back,
                                                (0, 0, blk.shape[1], blk.shape[0]), None)
            return [rec]

        parts = [dask.delayed(count)(blk) for blk in _blocks(b)]

        def total(*p):
            out = _summed_records(list(p), _int32(h * w))
            out[0]["name"] = "band %d" % band
            return out

        return dask.delayed(total)(*parts)
    name = str(space).lower()
    from ._ops import CHANNELS, _channel_range, _width_for_256_bins, space_code
    space_code(name)  # an unknown space is refused as the single call refuses it
    ranges = [_channel_range(name, k) for k in range(3)]
    widths = [bin_width if bin_width else (1.0 if name == "rgb" else _width_for_256_bins(*ranges[k]))
              for k in range(3)]
    return _colour_counts(part, name, ranges, widths, background, (0, 1, 2), lut, h, w, CHANNELS[name])


def colour_statistic(x, space, ranges, widths, *, background=None, bands=(0, 1, 2), lut=None, rect=None):
    """``rvprep.colour_statistic`` as a reduction over the blocks (a Delayed)."""
    x = _colour_array(x)
    part, r = _crop(x, rect)
    return _colour_counts(part, space, ranges, widths, background, bands, lut, r[3] - r[1], r[2] - r[0], None)


def _colour_counts(part, space, ranges, widths, background, bands, lut, h, w, names):
    lut = None if lut is None else np.asarray(lut, np.uint8)

    def count(blk):
        # The whole block is the rectangle: the area it stores is replaced.
        return rvprep.colour_statistic(blk, space, ranges, widths, background=background, bands=bands, lut=lut)

    parts = [dask.delayed(count)(blk) for blk in _blocks(part)]

    def total(*p):
        out = _summed_records(list(p), _int32((h - 1) * (w - 1)))
        if names:
            for rec, n in zip(out, names):
                rec["name"] = n
        return out

    return dask.delayed(total)(*parts)


def census(x, *, lut, rect=None):
    """``rvprep.census`` of an index array as a reduction (a Delayed)."""
    x = da.asarray(x)
    part, r = _crop(x, rect)
    h, w = r[3] - r[1], r[2] - r[0]
    lut = np.asarray(lut, np.uint8)

    def count(blk):
        c = rvprep.census(blk, lut=lut)
        return c["table_size"], c["index"], c["cells"]

    parts = [dask.delayed(count)(blk) for blk in _blocks(part)]

    def total(*p):
        size = p[0][0]
        cells = np.zeros(size, np.uint64)
        for _, index, n in p:
            cells[index] += n
        index = np.flatnonzero(cells).astype(np.int32)
        n = cells[index].astype(np.uint32)
        table = np.zeros((size, 3), np.uint8)
        table[: len(lut)] = lut[:size]
        return {"table_size": size, "colours": len(index), "area": _int32((h - 1) * (w - 1)),
                "peak": int(n.max()) if n.size else 0, "index": index, "cells": n, "rgb": table[index]}

    return dask.delayed(total)(*parts)


# --- whole image per task -----------------------------------------------------

def _whole(fn, x, shape, dtype):
    return da.from_delayed(dask.delayed(fn)(x), shape=shape, dtype=dtype)


def clean_binary(x, *, band=0, assume_binary=False, answer="cancel"):
    """``rvprep.clean_binary`` on the whole image in one task (see the module
    notes for why it cannot be split)."""
    x = da.asarray(x)
    return _whole(lambda a: rvprep.clean_binary(a, band=band, assume_binary=assume_binary, answer=answer), x,
                  x.shape[-2:], np.uint8)


def deburr(x, *, band=0, assume_binary=False, answer="cancel"):
    """``rvprep.deburr`` on the whole image in one task."""
    x = da.asarray(x)
    return _whole(lambda a: rvprep.deburr(a, band=band, assume_binary=assume_binary, answer=answer), x,
                  x.shape[-2:], np.uint8)


def quantize(x, bits=8, *, bands=None, lut=None):
    """``rvprep.quantize`` on the whole image in one task: ``(indices,
    palette)`` as dask arrays computed by the same task."""
    x = _colour_array(x)
    lut = None if lut is None else np.asarray(lut, np.uint8)
    both = dask.delayed(lambda a: rvprep.quantize(a, bits, bands=bands, lut=lut), nout=2)(x)
    indices = da.from_delayed(both[0], shape=x.shape[-2:], dtype=np.uint8)
    palette = da.from_delayed(both[1], shape=(1 << int(bits), 3), dtype=np.uint8)
    return indices, palette
