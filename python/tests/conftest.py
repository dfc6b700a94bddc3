"""Fixtures: small images made here, and the rvprep command for results to
compare with (RVPREP_COMMAND, set by ctest)."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import rvprep


def _command():
    path = os.environ.get("RVPREP_COMMAND") or shutil.which("rvprep")
    return path if path and os.path.exists(path) else None


@pytest.fixture(scope="session")
def command():
    path = _command()
    if not path:
        pytest.skip("the rvprep command is not built")

    def run(*args, stdout=False):
        done = subprocess.run([path, *map(str, args)], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("rvprep %s failed (%d): %s" % (" ".join(map(str, args)), done.returncode, done.stderr))
        return done.stdout if stdout else None

    return run


@pytest.fixture
def language():
    """Sets the language of the library's texts for one test, whatever the
    locale ctest runs in, and puts the one before back."""
    before = rvprep.language()
    yield rvprep.set_language
    rvprep.set_language(before)


def map_like(lines=47, cells=61, seed=1):
    """A scanned-map-like RGB image: a few inks on paper, with noise."""
    rng = np.random.default_rng(seed)
    inks = np.array([[250, 248, 240], [20, 30, 160], [200, 30, 30], [30, 140, 40], [40, 40, 40], [120, 90, 200]],
                    np.uint8)
    which = rng.integers(0, len(inks), (lines, cells))
    rgb = inks[which].astype(np.int16) + rng.integers(-12, 13, (lines, cells, 3))
    return np.ascontiguousarray(np.clip(rgb, 0, 255).astype(np.uint8).transpose(2, 0, 1))


def binary_like(lines=43, cells=67, seed=2):
    """Strokes, specks and holes: 0 and 255."""
    rng = np.random.default_rng(seed)
    m = (rng.random((lines, cells)) < 0.45).astype(np.uint8) * 255
    m[10:14, :] = 255
    m[:, 20:22] = 255
    return m


@pytest.fixture
def rgb():
    return map_like()


@pytest.fixture
def mask():
    return binary_like()
