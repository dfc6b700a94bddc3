"""rvprep.dask gives exactly the single-image results, on images whose size
is not a multiple of the chunks, with rectangles crossing chunks."""

import dask
import dask.array as da
import numpy as np
import pytest

import rvprep
import rvprep.dask as rd
from conftest import binary_like, map_like

CHUNKS = [(16, 23), (47, 61), (5, 7)]
RECT = (9, 13, 50, 40)  # crosses chunk edges for each of the chunk sizes


@pytest.fixture(scope="module")
def rgb():
    return map_like(47, 61, seed=11)


@pytest.fixture(scope="module")
def indexed(rgb):
    return rvprep.quantize(rgb, bits=4)


def colour(rgb, chunks):
    return da.from_array(rgb, chunks=(3,) + chunks)


@pytest.fixture(autouse=True)
def threads():
    with dask.config.set(scheduler="threads"):
        yield


@pytest.mark.parametrize("chunks", CHUNKS)
def test_per_cell_operations_equal_the_single_calls(rgb, indexed, chunks):
    x = colour(rgb, chunks)
    for space in ("hsv", "luv", "gray"):
        np.testing.assert_array_equal(rd.to_space(x, space).compute(), rvprep.to_space(rgb, space))
    np.testing.assert_array_equal(rd.to_space(x, "xyz", rect=RECT).compute(), rvprep.to_space(rgb, "xyz", rect=RECT))
    np.testing.assert_array_equal(rd.gray(x).compute(), rvprep.gray(rgb))
    idx, pal = indexed
    xi = da.from_array(idx, chunks=chunks)
    np.testing.assert_array_equal(rd.gray(xi, lut=pal).compute(), rvprep.gray(idx, lut=pal))
    np.testing.assert_array_equal(rd.to_space(xi, "hls", lut=pal).compute(), rvprep.to_space(idx, "hls", lut=pal))


@pytest.mark.parametrize("chunks", CHUNKS)
def test_segmentation_equals_the_single_call(rgb, indexed, chunks):
    t = rvprep.Template([
        rvprep.Layer("dark", [rvprep.Condition("hsv", 2, (0, 200))]),
        rvprep.Layer("blue", [rvprep.Condition("hsv", 0, (200, 260))], parent=1),
    ])
    x = colour(rgb, chunks)
    np.testing.assert_array_equal(rd.segment(x, t, 1).compute(), rvprep.segment(rgb, t, 1))
    np.testing.assert_array_equal(rd.segment(x, t, 0, rect=RECT).compute(), rvprep.segment(rgb, t, 0, rect=RECT))
    idx, pal = indexed
    np.testing.assert_array_equal(rd.segment(da.from_array(idx, chunks=chunks), t, 1, lut=pal).compute(),
                                  rvprep.segment(idx, t, 1, lut=pal))
    np.testing.assert_array_equal(rd.segment(x, t, "blue").compute(), rvprep.segment(rgb, t, "blue"))


@pytest.mark.parametrize("chunks", CHUNKS)
def test_neighbourhood_operations_equal_the_single_calls(rgb, indexed, chunks):
    x = colour(rgb, chunks)
    for n in (4, 8):
        np.testing.assert_array_equal(rd.smooth(x, neighbours=n, band=2).compute(),
                                      rvprep.smooth(rgb, neighbours=n, band=2))
        f = rgb[0].astype(np.float32) / 3
        np.testing.assert_array_equal(rd.smooth(da.from_array(f, chunks=chunks), neighbours=n).compute(),
                                      rvprep.smooth(f, neighbours=n))
    idx, pal = indexed
    xi = da.from_array(idx, chunks=chunks)
    np.testing.assert_array_equal(rd.clean_colour(xi, lut=pal).compute(), rvprep.clean_colour(idx, lut=pal))
    np.testing.assert_array_equal(rd.clean_colour(xi, lut=pal, rect=RECT).compute(),
                                  rvprep.clean_colour(idx, lut=pal, rect=RECT))


def assert_same_records(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert set(g) == set(w)
        for key in w:
            if key == "counts":
                np.testing.assert_array_equal(g[key], w[key])
            else:
                assert g[key] == w[key], key


@pytest.mark.parametrize("chunks", CHUNKS)
def test_counts_are_reductions_equal_to_the_single_calls(rgb, indexed, chunks):
    x = colour(rgb, chunks)
    for space in ("rgb", "hsv", "luv"):
        assert_same_records(rd.histogram(x, space).compute(), rvprep.histogram(rgb, space))
        assert_same_records(rd.histogram(x, space, rect=RECT, background=(250, 248, 240)).compute(),
                            rvprep.histogram(rgb, space, rect=RECT, background=(250, 248, 240)))
    assert_same_records(rd.histogram(x, "band", band=1, rect=RECT).compute(),
                        rvprep.histogram(rgb, "band", band=1, rect=RECT))
    f = (rgb[0].astype(np.float64) - 100) * 1.5
    assert_same_records(rd.histogram(da.from_array(f, chunks=chunks), "band").compute(), rvprep.histogram(f, "band"))
    idx, pal = indexed
    xi = da.from_array(idx, chunks=chunks)
    for rect in (None, RECT):
        got, want = rd.census(xi, lut=pal, rect=rect).compute(), rvprep.census(idx, lut=pal, rect=rect)
        assert set(got) == set(want)
        for key in want:
            np.testing.assert_array_equal(got[key], want[key])


def test_order_dependent_operations_run_on_the_whole_image(rgb):
    x = colour(rgb, (16, 23))
    idx, pal = rd.quantize(x, bits=5)
    want_idx, want_pal = rvprep.quantize(rgb, bits=5)
    np.testing.assert_array_equal(idx.compute(), want_idx)
    np.testing.assert_array_equal(pal.compute(), want_pal)
    m = binary_like(47, 61)
    xm = da.from_array(m, chunks=(16, 23))
    np.testing.assert_array_equal(rd.clean_binary(xm, assume_binary=True).compute(),
                                  rvprep.clean_binary(m, assume_binary=True))
    np.testing.assert_array_equal(rd.deburr(xm, assume_binary=True).compute(), rvprep.deburr(m, assume_binary=True))
    # Split into blocks, binary cleaning would differ: the whole image is needed.
    blockwise = xm.map_blocks(lambda b: rvprep.clean_binary(b, assume_binary=True), dtype=np.uint8).compute()
    assert not np.array_equal(blockwise, rvprep.clean_binary(m, assume_binary=True))


@pytest.mark.parametrize("call, text", [
    (lambda x, t: rd.segment(x, t, "ink"), "no layer named 'ink'"),
    (lambda x, t: rd.histogram(x, "nope"), "unknown colour space 'nope'"),
    (lambda x, t: rd.to_space(x, "nope"), "unknown colour space 'nope'"),
])
def test_bad_arguments_are_refused_by_the_call_before_anything_is_computed(rgb, call, text):
    t = rvprep.Template([rvprep.Layer("blue", [rvprep.Condition("hsv", 0, (200, 260))])])
    with pytest.raises(ValueError, match=text):
        call(colour(rgb, CHUNKS[0]), t)

