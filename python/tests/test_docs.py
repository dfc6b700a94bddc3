"""The examples in the docstrings run and give what they show."""

import doctest

import numpy as np
import pytest

import rvprep
from rvprep import _image, _ops, _template


@pytest.mark.parametrize("module", [_image, _ops, _template])
def test_docstring_examples_hold(module):
    failed, tried = doctest.testmod(module, extraglobs={"np": np, "rvprep": rvprep}, optionflags=doctest.ELLIPSIS)
    assert tried > 0 and failed == 0


def test_help_of_segment_shows_an_example():
    assert "Example::" in rvprep.segment.__doc__ and "rvprep.segment(" in rvprep.segment.__doc__


@pytest.mark.parametrize("guide, least", [("docs/python.md", 3), ("README.md", 1)])
def test_the_python_examples_of_the_guide_run(tmp_path, monkeypatch, rgb, guide, least):
    """The guide's Python blocks, in order, in a folder holding the files
    they name (a scan, the demo's map and its ink template)."""
    import pathlib
    import re
    guide = pathlib.Path(__file__).resolve().parents[2] / guide
    blocks = re.findall(r"```python\n(.*?)```", guide.read_text(encoding="utf-8"), re.S)
    assert len(blocks) >= least
    ink = rvprep.Template([
        rvprep.Layer("ink (darker than the paper)", [rvprep.Condition("hsv", 2, (0, 212))]),
        rvprep.Layer("river blue", [rvprep.Condition("hsv", 0, (200, 240))], parent=1),
    ])
    (tmp_path / "demo-output").mkdir()
    for folder in (tmp_path, tmp_path / "demo-output"):
        rvprep.from_array(rgb).save(folder / ("scan.tif" if folder == tmp_path else "map.tif"))
        ink.save(folder / "ink.tem")
    monkeypatch.chdir(tmp_path)
    for k, block in enumerate(blocks):
        exec(compile(block, "%s, Python block %d" % (guide.name, k + 1), "exec"), {})
