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
