"""Each operation equal, value for value, to what the rvprep command writes
for the same input file."""

import json

import numpy as np
import pytest

import rvprep
from conftest import binary_like, map_like


@pytest.fixture
def files(tmp_path, rgb, mask):
    rvprep.from_array(rgb).save(tmp_path / "rgb.tif")
    rvprep.from_array(mask, kind="binary").save(tmp_path / "mask.tif")
    idx, pal = rvprep.quantize(rgb, bits=4)
    rvprep.from_array(idx, lut=pal).save(tmp_path / "lut.tif")
    return tmp_path


def ink_template():
    return rvprep.Template([
        rvprep.Layer("dark", [rvprep.Condition("hsv", 2, (0, 200))]),
        rvprep.Layer("dark blue", [rvprep.Condition("hsv", 0, (200, 260)), rvprep.Condition("hsv", 1, (0.3, 1))],
                     parent=1),
    ])


def test_quantize_equals_the_command(command, files, rgb):
    for bits in (3, 5, 8):
        command("quantize", files / "rgb.tif", files / "q.tif", "--bits", bits)
        want = rvprep.open(files / "q.tif")
        idx, pal = rvprep.quantize(rgb, bits=bits)
        np.testing.assert_array_equal(idx, want.array)
        np.testing.assert_array_equal(pal, want.lut[: 1 << bits])


def test_gray_of_rgb_and_of_a_table_equal_the_command(command, files, rgb):
    command("gray", files / "rgb.tif", files / "g.tif")
    np.testing.assert_array_equal(rvprep.gray(rgb), rvprep.open(files / "g.tif").array)
    command("gray", files / "lut.tif", files / "gl.tif")
    np.testing.assert_array_equal(rvprep.gray(rvprep.open(files / "lut.tif")), rvprep.open(files / "gl.tif").array)


@pytest.mark.parametrize("neighbours", [4, 8])
def test_smoothing_equals_the_command(command, files, rgb, neighbours):
    command("smooth", files / "rgb.tif", files / "s.tif", "--neighbours", neighbours, "--band", 1)
    np.testing.assert_array_equal(rvprep.smooth(rgb, neighbours=neighbours, band=1), rvprep.open(files / "s.tif").array)
    command("smooth", files / "rgb.tif", files / "sf.tif", "--neighbours", neighbours, "--float")
    np.testing.assert_array_equal(rvprep.smooth(rgb, neighbours=neighbours, dtype=np.float32),
                                  rvprep.open(files / "sf.tif").array)


def test_segmentation_and_the_template_file_equal_the_command(command, files, rgb):
    t = ink_template()
    (files / "t.json").write_text(t.to_json())
    command("template", "build", files / "t.json", files / "cmd.tem")
    t.save(files / "py.tem")
    assert (files / "py.tem").read_bytes() == (files / "cmd.tem").read_bytes()
    shown = json.loads(command("template", "show", files / "cmd.tem", stdout=True))
    assert rvprep.Template.from_dict(shown) == t == rvprep.Template.read(files / "cmd.tem")
    for layer in (0, 1):
        command("segment", files / "rgb.tif", files / "seg.tif", "--template", files / "cmd.tem", "--layer", layer)
        np.testing.assert_array_equal(rvprep.segment(rgb, t, layer), rvprep.open(files / "seg.tif").array)
    command("segment", files / "rgb.tif", files / "seg1.tif", "--template", files / "cmd.tem", "--layer", 1,
            "--conditions", 1)
    np.testing.assert_array_equal(rvprep.segment(rgb, t, "dark blue", conditions=1),
                                  rvprep.open(files / "seg1.tif").array)
    command("segment", files / "lut.tif", files / "segl.tif", "--template", files / "cmd.tem", "--layer", 1, "--lut")
    want = rvprep.open(files / "segl.tif")
    idx, pal = rvprep.segment(rvprep.open(files / "lut.tif"), t, 1, lut_output=True)
    np.testing.assert_array_equal(idx, want.array)
    np.testing.assert_array_equal(pal, want.lut)


def test_non_utf8_layer_names_travel_as_bytes(tmp_path):
    t = rvprep.Template([rvprep.Layer(b"\xc4\xe3\xba\xc3", [rvprep.Condition(42, 1, (0, 1))])])
    t.save(tmp_path / "t.tem")
    back = rvprep.Template.read(tmp_path / "t.tem")
    assert back == t and back.layers[0].conditions[0].space == 42
    assert json.loads(t.to_json())["layers"][0]["name_hex"] == "c4e3bac3"
    assert rvprep.Template.from_json(t.to_json()) == t


@pytest.mark.parametrize("op, burrs", [("clean-binary", False), ("deburr", True)])
def test_binary_cleaning_equals_the_command(command, files, mask, op, burrs):
    command(op, files / "mask.tif", files / "c.tif")
    fn = rvprep.deburr if burrs else rvprep.clean_binary
    binary = rvprep.from_array(mask, kind="binary")
    np.testing.assert_array_equal(fn(binary), rvprep.open(files / "c.tif").array)
    # An unmarked band: the command's --assume-binary is assume_binary=True.
    rvprep.from_array(mask).save(files / "gray.tif")
    command(op, files / "gray.tif", files / "c2.tif", "--assume-binary")
    np.testing.assert_array_equal(fn(mask, assume_binary=True), rvprep.open(files / "c2.tif").array)
    np.testing.assert_array_equal(fn(mask, answer="ok"), rvprep.open(files / "c2.tif").array)


def test_colour_cleaning_equals_the_command(command, files):
    command("clean-colour", files / "lut.tif", files / "cc.tif")
    want = rvprep.open(files / "cc.tif")
    src = rvprep.open(files / "lut.tif")
    np.testing.assert_array_equal(rvprep.clean_colour(src), want.array)
    np.testing.assert_array_equal(src.lut, want.lut)


@pytest.mark.parametrize("space", ["rgb", "hsv", "luv", "i1i2i3", "band"])
def test_histograms_equal_the_commands_json(command, files, rgb, space):
    args = ["histogram", files / "rgb.tif", "--json", "--space", space, "--rect", "3,5,40,31"]
    if space == "band":
        args += ["--band", 2]
    want = json.loads(command(*args, stdout=True))["channels"]
    got = rvprep.histogram(rgb, space, band=2, rect=(3, 5, 40, 31))
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g["counts"].tolist() == w["counts"]
        for key, wkey in [("name", "name"), ("bins", "bins"), ("min", "min"), ("max", "max"),
                          ("bin_width", "bin_width"), ("low_bin", "low_bin"), ("high_bin", "high_bin"),
                          ("peak", "peak"), ("area", "area"), ("background_cells", "background_cells")]:
            assert g[key] == w[wkey], key


def test_census_equals_the_commands_json(command, files):
    want = json.loads(command("census", files / "lut.tif", "--json", "--rect", "1,2,50,40", stdout=True))
    got = rvprep.census(rvprep.open(files / "lut.tif"), rect=(1, 2, 50, 40))
    assert (got["table_size"], got["colours"], got["area"], got["peak"]) == (
        want["table_size"], want["colours"], want["area"], want["peak"])
    assert got["index"].tolist() == [e["index"] for e in want["entries"]]
    assert got["cells"].tolist() == [e["cells"] for e in want["entries"]]
    assert got["rgb"].tolist() == [e["rgb"] for e in want["entries"]]


@pytest.mark.parametrize("space", sorted(rvprep.SPACES))
def test_colour_conversion_equals_the_formula_cell_by_cell(space):
    rgb = map_like(9, 11, seed=5)
    rgb[:, 0, 0] = (0, 0, 0)
    rgb[:, 0, 1] = (255, 255, 255)
    got = rvprep.to_space(rgb, space)
    got = got[None] if space == "gray" else got
    for y in range(rgb.shape[1]):
        for x in range(rgb.shape[2]):
            want = rvprep.colour_of(rgb[:, y, x], space)
            for c in range(got.shape[0]):
                assert got[c, y, x] == want[c]


@pytest.mark.parametrize("colour", [(200, 100, 50), (0, 0, 0), (255, 255, 255), (17, 240, 99)])
def test_colour_conversion_equals_the_commands_colour(command, colour):
    want = json.loads(command("colour", ",".join(map(str, colour)), "--json", stdout=True))
    cell = np.array(colour, np.uint8).reshape(3, 1, 1)
    for space, channels in want.items():
        got = rvprep.to_space(cell, space)
        got = got[None] if space == "gray" else got
        for k, name in enumerate(rvprep.CHANNELS[space]):
            assert got[k, 0, 0] == channels[name], (space, name)


def test_conversion_of_packed_colour_and_tables_and_rectangles(rgb):
    packed = rvprep.from_array(np.ascontiguousarray(rgb.transpose(1, 2, 0)), channels_last=True)
    np.testing.assert_array_equal(rvprep.to_space(packed, "hls"), rvprep.to_space(rgb, "hls"))
    np.testing.assert_array_equal(rvprep.to_space(rgb, "xyz", rect=(5, 7, 33, 20)),
                                  rvprep.to_space(rgb, "xyz")[:, 7:20, 5:33])
    idx, pal = rvprep.quantize(rgb, bits=5)
    np.testing.assert_array_equal(rvprep.to_space(idx, "hsv", lut=pal),
                                  rvprep.to_space(np.ascontiguousarray(pal[idx].transpose(2, 0, 1)), "hsv"))
    swapped = np.ascontiguousarray(rgb[::-1])
    np.testing.assert_array_equal(rvprep.to_space(swapped, "rgb", bands=(2, 1, 0)), rgb.astype(float))
