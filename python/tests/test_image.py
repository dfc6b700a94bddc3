"""Images and numpy: cell types both ways, views without copies, tables,
control points, files."""

import numpy as np
import pytest

import rvprep

DTYPES = [np.uint8, np.int16, np.uint16, np.int32, np.float32, np.float64]


def address(a):
    return a.__array_interface__["data"][0]


def sample(dtype, shape):
    info = np.iinfo(dtype) if np.issubdtype(dtype, np.integer) else None
    rng = np.random.default_rng(7)
    if info:
        return rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)
    return (rng.standard_normal(shape) * 1e4).astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(5, 7), (2, 5, 7)])
def test_every_cell_type_round_trips_through_numpy_and_rvx(dtype, shape, tmp_path):
    a = sample(dtype, shape)
    img = rvprep.from_array(a)
    assert img.dtype == np.dtype(dtype)
    assert img.shape == shape
    np.testing.assert_array_equal(img.array, a)
    img.save(tmp_path / "x.rvx")
    back = rvprep.open(tmp_path / "x.rvx")
    assert back.dtype == np.dtype(dtype) and back.shape == shape and back.kind == img.kind
    np.testing.assert_array_equal(back.array, a)


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_cell_type_round_trips_through_geotiff(dtype, tmp_path):
    a = sample(dtype, (3, 4, 6))
    rvprep.from_array(a, kind="multi").save(tmp_path / "x.tif")
    back = rvprep.open(tmp_path / "x.tif")
    assert back.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(back.array, a)


def test_packed_colour_is_three_uint8_planes_over_the_callers_array(rgb):
    hwc = np.ascontiguousarray(rgb.transpose(1, 2, 0))
    img = rvprep.from_array(hwc, channels_last=True)
    assert img.cell_type == 2 and img.kind == "rgb" and img.shape == rgb.shape
    np.testing.assert_array_equal(img.array, rgb)
    assert address(img.array) == address(hwc)
    img.array[1, 2, 3] = 77               # a write through the view lands in the caller's array
    assert hwc[2, 3, 1] == 77


def test_c_contiguous_arrays_are_not_copied_and_others_are_copied_once(rgb):
    img = rvprep.from_array(rgb)
    assert address(img.array) == address(rgb)
    assert address(img.band(1)) == address(rgb[1])
    strided = rgb[:, ::2, :]
    copied = rvprep.from_array(strided)
    assert address(copied.array) != address(rgb)
    np.testing.assert_array_equal(copied.array, strided)
    swapped = rgb.astype(rgb.dtype.newbyteorder(">")) if rgb.dtype.itemsize > 1 else rgb.astype(">u2")
    np.testing.assert_array_equal(rvprep.from_array(swapped).array, swapped)


@pytest.mark.parametrize("dtype", DTYPES)
def test_views_of_the_stores_own_cells_write_the_image(dtype, tmp_path):
    a = sample(dtype, (2, 5, 7))
    rvprep.from_array(a).save(tmp_path / "x.rvx")
    img = rvprep.open(tmp_path / "x.rvx")          # cells in the store's memory, not an array's
    view, band1 = img.array, img.band(1)
    assert address(view) == img._core.band_address(0) and address(band1) == img._core.band_address(1)
    view[0, 1, 2] = a[1, 4, 6]
    band1[3, 4] = a[0, 0, 0]
    want = a.copy()
    want[0, 1, 2], want[1, 3, 4] = a[1, 4, 6], a[0, 0, 0]
    img.save(tmp_path / "y.rvx")                   # what the library reads of the image
    np.testing.assert_array_equal(rvprep.open(tmp_path / "y.rvx").array, want)


def test_views_of_packed_colour_in_the_store_write_the_image(rgb):
    img = rvprep.from_array(np.ascontiguousarray(rgb.transpose(1, 2, 0)), channels_last=True).copy()
    assert img.cell_type == 2 and address(img.array) == img._core.band_address(0)
    img.array[:, 3, 4] = (255, 255, 255)
    img.band(2)[5, 6] = 0
    want = rgb.copy()
    want[:, 3, 4] = 255
    want[2, 5, 6] = 0
    np.testing.assert_array_equal(rvprep.gray(img), rvprep.gray(want))
    np.testing.assert_array_equal(img.array, want)


def test_the_image_keeps_its_array_alive():
    img = rvprep.from_array(np.arange(6, dtype=np.int32).reshape(2, 3))
    view = img.array
    del img
    assert view.tolist() == [[0, 1, 2], [3, 4, 5]]


def test_a_bool_mask_is_a_binary_image_over_its_bytes():
    m = np.array([[True, False], [False, True]])
    img = rvprep.from_array(m)
    assert img.kind == "binary" and img.dtype == np.uint8
    assert address(img.array) == address(m)
    assert img.array.tolist() == [[1, 0], [0, 1]]


def test_a_read_only_array_gives_a_read_only_image():
    a = np.zeros((3, 3), np.uint8)
    a.setflags(write=False)
    img = rvprep.from_array(a)
    assert img.readonly
    assert not img.array.flags.writeable


def test_colour_table_kind_and_control_points_survive_a_file(tmp_path):
    idx = np.array([[0, 1, 2], [2, 1, 0]], np.uint8)
    table = [[255, 255, 255], [10, 20, 30], [200, 0, 7]]
    img = rvprep.from_array(idx, lut=table)
    assert img.kind == "lut" and img.lut.shape == (256, 3)
    assert img.lut[:3].tolist() == table
    points = np.zeros(2, img.gcps.dtype)
    points["pixel"], points["line"], points["x"], points["y"], points["on"] = [1, 2], [3, 4], [500.5, 600], [7, 8], [1, 0]
    img.gcps = points
    for name in ("x.rvx", "x.tif"):
        img.save(tmp_path / name)
        back = rvprep.open(tmp_path / name)
        assert back.kind == "lut"
        assert back.lut[:3].tolist() == table
        np.testing.assert_array_equal(back.array, idx)
        assert back.gcps.tolist() == points.tolist()


def test_kind_can_be_read_and_overridden(mask, tmp_path):
    rvprep.from_array(mask).save(tmp_path / "m.png")
    assert rvprep.open(tmp_path / "m.png").kind == "gray"
    assert rvprep.open(tmp_path / "m.png", kind="binary").kind == "binary"
    as_lut = rvprep.open(tmp_path / "m.png", kind="lut")
    assert as_lut.lut[200].tolist() == [200, 200, 200]   # a gray ramp, as the command's --kind lut
    with pytest.raises(ValueError, match="three bands"):
        rvprep.open(tmp_path / "m.png", kind="rgb")


@pytest.mark.parametrize("bad, error, text", [
    (np.zeros((2, 2), np.int64), TypeError, "int64"),
    (np.zeros((2, 2), np.complex128), TypeError, "complex128"),
    (np.zeros((2, 2, 2, 2), np.uint8), ValueError, "shape"),
    (np.zeros(5, np.uint8), ValueError, "shape"),
])
def test_arrays_the_store_cannot_hold_are_refused(bad, error, text):
    with pytest.raises(error, match=text):
        rvprep.from_array(bad)


def test_opening_a_missing_or_damaged_file_names_it(tmp_path):
    with pytest.raises(rvprep.Error, match="nothing-here.tif"):
        rvprep.open(tmp_path / "nothing-here.tif")
    bad = tmp_path / "bad.rvx"
    rvprep.from_array(np.zeros((4, 4), np.uint8)).save(bad)
    data = bytearray(bad.read_bytes())
    data[70] ^= 0xFF
    bad.write_bytes(bytes(data))
    with pytest.raises(rvprep.Error, match="bad.rvx"):
        rvprep.open(bad)


def test_save_writes_nothing_when_the_format_is_unknown(tmp_path):
    with pytest.raises(rvprep.Error):
        rvprep.from_array(np.zeros((2, 2), np.uint8)).save(tmp_path / "x.bmpx")
    assert list(tmp_path.iterdir()) == []


@pytest.fixture
def georeferenced(tmp_path, rgb):
    """A GeoTIFF that GDAL itself georeferenced (UTM 33N, 2 m cells)."""
    import shutil
    import subprocess
    if not shutil.which("gdal_translate"):
        pytest.skip("gdal_translate is not installed")
    rvprep.from_array(rgb).save(tmp_path / "plain.tif")
    subprocess.run(["gdal_translate", "-q", "-a_srs", "EPSG:32633", "-a_ullr", "500000", "4650000", "500122",
                    "4649906", "-a_nodata", "0", "-mo", "SHEET=12-B", str(tmp_path / "plain.tif"),
                    str(tmp_path / "geo.tif")], check=True)
    return tmp_path / "geo.tif"


def test_georeference_of_a_gdal_file_is_read_kept_and_carried(georeferenced, tmp_path):
    img = rvprep.open(georeferenced)
    geo = img.georeference
    assert img.geotransform == (500000.0, 2.0, 0.0, 4650000.0, 0.0, -2.0)
    assert geo["epsg"] == 32633 and "UTM zone 33N" in img.crs
    assert [b["nodata"] for b in geo["bands"]][:3] == [0.0, 0.0, 0.0]
    assert geo["metadata"].get("SHEET") == "12-B"
    img.save(tmp_path / "copy.tif", options=["COMPRESS=DEFLATE"])
    back = rvprep.open(tmp_path / "copy.tif")
    assert back.geotransform == img.geotransform and back.georeference["epsg"] == 32633
    import subprocess
    info = subprocess.run(["gdalinfo", str(tmp_path / "copy.tif")], capture_output=True, text=True).stdout
    assert "COMPRESSION=DEFLATE" in info
    # An operation's result takes it as the library's jobs carry it.
    gray = rvprep.from_array(rvprep.gray(img))
    gray.copy_georeference_from(img)
    assert gray.geotransform == img.geotransform and "UTM zone 33N" in gray.crs


def test_georeference_can_be_set_and_cleared(tmp_path):
    img = rvprep.from_array(np.zeros((4, 5), np.float32))
    img.georeference = {"geotransform": (10, 0.5, 0, 20, 0, -0.5), "epsg": 4326, "crs_wkt": "",
                        "bands": [{"nodata": -9999.0, "description": "height"}], "metadata": {"a": "b"}}
    img.save(tmp_path / "g.rvx")
    back = rvprep.open(tmp_path / "g.rvx").georeference
    assert back["geotransform"] == (10, 0.5, 0, 20, 0, -0.5)
    assert back["bands"][0]["nodata"] == -9999.0 and back["bands"][0]["description"] == "height"
    assert back["metadata"] == {"a": "b"}
    img.geotransform = None
    assert img.geotransform is None
