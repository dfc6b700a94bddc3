"""rvprep for Python: the raster preprocessing library on numpy arrays.

Colour segmentation by layered rules, cleaning of binary and colour-table
images, octree quantization, gray conversion and smoothing, colour-space
conversion and histogram statistics, with the library's exact results.

Example::

    >>> import numpy as np, rvprep
    >>> sheet = rvprep.open("sheet.tif")                    # doctest: +SKIP
    >>> ink = rvprep.Template.read("ink.tem")               # doctest: +SKIP
    >>> rgb = rvprep.segment(sheet, ink, "blue ink")        # doctest: +SKIP
    >>> mask = rvprep.gray(rgb) < 255                       # doctest: +SKIP

Every operation takes an ``Image`` or a numpy array and returns new arrays
(or writes ``out=``); see ``help(rvprep._ops)`` for the common rules
(copies, rectangles, progress, Ctrl-C, errors). ``rvprep.dask`` runs the
operations on dask arrays and ``python -m rvprep.batch`` over many files.
"""

from . import _rvprep
from ._image import KINDS, Image, from_array, open
from ._ops import (CHANNELS, SPACES, census, clean_binary, clean_colour, colour_of, colour_statistic, deburr,
                   gray, gray_histogram, histogram, quantize, segment, smooth, to_space)
from ._template import Condition, Layer, Template


def set_threads(n):
    """Use up to ``n`` threads (at least 1) in the operations whose cells
    depend only on source cells (gray, smoothing, segmentation, colour
    cleaning, quantize's mapping, the histograms and the census), for the
    whole process. The results are the same on any number of threads; the
    default is 1.

    >>> rvprep.set_threads(4); rvprep.threads()
    4
    >>> rvprep.set_threads(1)
    """
    _rvprep.set_threads(int(n))


def threads():
    """The threads the operations use (see ``set_threads``).

    >>> rvprep.threads()
    1
    """
    return _rvprep.threads()


def set_language(code):
    """Show the library's texts (the messages in ``rvprep.Error``, its
    questions, the progress titles) in English (``"en"``) or in their
    original Chinese (``"zh"``), for the whole process. At import the
    locale decides, as for the command: Chinese when LC_ALL, LC_MESSAGES or
    LANG (the first that is set) starts with ``zh``, else English.

    >>> rvprep.set_language("zh"); rvprep.language()
    'zh'
    >>> rvprep.set_language("en")
    """
    if code not in ("en", "zh"):
        raise ValueError("the language is 'en' or 'zh', not %r" % (code,))
    _rvprep.set_language(code)


def language():
    """The language of the library's texts, ``"en"`` or ``"zh"`` (see
    ``set_language``)."""
    return _rvprep.language()


Error = _rvprep.Error
Cancelled = _rvprep.Cancelled

__all__ = [
    "Error", "Cancelled", "Image", "open", "from_array", "KINDS", "SPACES", "CHANNELS",
    "to_space", "colour_of", "gray", "smooth", "histogram", "colour_statistic", "gray_histogram", "census",
    "segment", "clean_binary", "deburr", "clean_colour", "quantize", "Template", "Layer", "Condition",
    "set_threads", "threads", "set_language", "language",
]
