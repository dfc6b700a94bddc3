"""rvprep.commands: the command's operations as functions, made from its
registry, writing the same files as the command."""

import numpy as np
import pytest

import rvprep
from rvprep import commands


def test_every_operation_of_the_command_is_a_function_with_its_help():
    names = [op["name"] for op in commands.OPERATIONS]
    assert {"quantize", "segment", "template show", "clean-binary", "histogram"} <= set(names)
    for name in names:
        fn = getattr(commands, name.replace("-", "_").replace(" ", "_"))
        assert fn.__doc__ and "Arguments:" in fn.__doc__
    assert "rvprep.commands.quantize(" in commands.quantize.__doc__


def test_a_command_function_writes_what_the_command_writes(command, tmp_path, rgb):
    rvprep.from_array(rgb).save(tmp_path / "in.tif")
    command("quantize", tmp_path / "in.tif", tmp_path / "cmd.tif", "--bits", 5)
    result = commands.quantize(tmp_path / "in.tif", tmp_path / "py.tif", bits=5)
    assert result.code == 0 and "wrote" in result.status[0]
    np.testing.assert_array_equal(rvprep.open(tmp_path / "py.tif").array, rvprep.open(tmp_path / "cmd.tif").array)
    h = commands.histogram(tmp_path / "in.tif", space="hsv", json=True, bin_width=2).json()
    assert [c["name"] for c in h["channels"]] == ["H", "S", "V"]


def test_command_failures_raise_with_the_status_line(tmp_path):
    with pytest.raises(rvprep.Error, match="nothing.tif"):
        commands.gray(tmp_path / "nothing.tif", tmp_path / "out.tif")
    with pytest.raises(ValueError, match="bits"):
        commands.quantize(tmp_path / "a.tif", tmp_path / "b.tif", bits=12)
    with pytest.raises(TypeError, match="colours"):
        commands.quantize(tmp_path / "a.tif", tmp_path / "b.tif", colours=12)


def test_several_files_and_repeated_options_are_python_arguments(tmp_path, rgb):
    for name in ("a.tif", "b.png"):
        rvprep.from_array(rgb).save(tmp_path / name)
    described = commands.info(tmp_path / "a.tif", tmp_path / "b.png", json=True).json()
    assert [d["driver"] for d in described] == ["GTiff", "PNG"]
    assert commands.info([tmp_path / "a.tif"], json=True).json()["driver"] == "GTiff"   # one file: one object
    commands.convert(tmp_path / "a.tif", tmp_path / "c.tif", co=["COMPRESS=DEFLATE", "TILED=YES"])
    convert = next(op for op in commands.OPERATIONS if op["name"] == "convert")
    assert commands._example(convert, "rvprep convert a.tif b.tif --co COMPRESS=LZW --co TILED=YES") == \
        "rvprep.commands.convert('a.tif', 'b.tif', co=['COMPRESS=LZW', 'TILED=YES'])"


def test_every_example_of_the_help_is_a_python_call():
    import ast
    for op in commands.OPERATIONS:
        for line in op["examples"]:
            call = ast.parse(commands._example(op, line), mode="eval").body
            assert isinstance(call, ast.Call) and len({k.arg for k in call.keywords}) == len(call.keywords), line
