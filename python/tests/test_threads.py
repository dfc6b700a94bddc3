"""rvprep.set_threads: the operations give the same arrays on any number of threads."""

import doctest

import numpy as np

import rvprep


def test_examples_of_set_threads_hold():
    for f in (rvprep.set_threads, rvprep.threads):
        tests = doctest.DocTestFinder().find(f, globs={"rvprep": rvprep})
        runner = doctest.DocTestRunner()
        for t in tests:
            runner.run(t)
        assert runner.tries > 0 and runner.failures == 0


def test_operations_on_many_threads_equal_one():
    rng = np.random.default_rng(5)
    rgb = rng.integers(0, 256, size=(301, 203, 3), dtype=np.uint8)
    try:
        rvprep.set_threads(1)
        one = (rvprep.gray(rgb), rvprep.smooth(rvprep.gray(rgb)), rvprep.histogram(rgb, "hsv"))
        rvprep.set_threads(7)
        assert rvprep.threads() == 7
        many = (rvprep.gray(rgb), rvprep.smooth(rvprep.gray(rgb)), rvprep.histogram(rgb, "hsv"))
    finally:
        rvprep.set_threads(1)
    assert np.array_equal(one[0], many[0]) and np.array_equal(one[1], many[1])
    for a, b in zip(one[2], many[2]):
        assert a.keys() == b.keys()
        for k in a:
            assert np.array_equal(a[k], b[k]) if isinstance(a[k], np.ndarray) else a[k] == b[k], k
