"""How calls behave: the GIL, progress, Ctrl-C, the library's failures, and
bad arguments refused before anything is written."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import rvprep
from conftest import map_like


@pytest.fixture(scope="module")
def big():
    rng = np.random.default_rng(3)
    return rng.integers(0, 256, (3, 1536, 1536), dtype=np.uint8)


def wall(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def test_two_threads_run_kernels_at_once(big):
    template = rvprep.Template([rvprep.Layer("a", [rvprep.Condition("hsv", 0, (100, 200))])])
    work = lambda: rvprep.segment(big, template, 0)  # noqa: E731

    def two():
        threads = [threading.Thread(target=work) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    work()
    # With the GIL held, two at once would take at least twice as long as
    # one, every time; a busy machine can slow one attempt, not all.
    ratios = []
    for _ in range(5):
        one = min(wall(work) for _ in range(3))
        both = min(wall(two) for _ in range(3))
        ratios.append(both / one)
        if ratios[-1] < 1.6:
            break
    assert min(ratios) < 1.6, ratios


def test_python_code_runs_while_a_kernel_runs(big):
    template = rvprep.Template([rvprep.Layer("a", [rvprep.Condition("hsv", 0, (100, 200))])])
    worker = threading.Thread(target=lambda: [rvprep.segment(big, template, 0) for _ in range(3)])
    ticks = 0
    worker.start()
    t0 = time.perf_counter()
    while worker.is_alive():
        ticks += 1
    took = time.perf_counter() - t0
    t0, free = time.perf_counter(), 0
    while time.perf_counter() - t0 < took:
        free += 1
    # Holding the GIL, the kernel would let this loop run only between calls.
    assert ticks > free / 10, (ticks, free)


@pytest.mark.parametrize("code, titles", [
    ("en", ("Building the palette...", "Quantizing the colours...")),
    ("zh", ("生成调色板...", "颜色量化...")),
])
def test_progress_gets_the_title_and_steps_up_to_the_total(rgb, language, code, titles):
    language(code)
    seen = []
    rvprep.quantize(rgb, bits=5, progress=lambda title, done, total: seen.append((title, done, total)))
    assert set(titles) <= {t for t, _, _ in seen}
    for title in titles:
        steps = [(d, n) for t, d, n in seen if t == title]
        assert steps[0][0] == 0 and steps[-1] == (rgb.shape[1], rgb.shape[1])
        assert [d for d, _ in steps] == sorted(d for d, _ in steps)


def test_an_exception_in_the_progress_callable_stops_the_kernel_and_is_raised(mask):
    calls = []

    def fail(title, done, total):
        calls.append(done)
        if done > 3:
            raise RuntimeError("enough")

    out = np.full_like(mask, 7)
    with pytest.raises(RuntimeError, match="enough"):
        rvprep.clean_binary(mask, assume_binary=True, out=out, progress=fail)
    assert max(calls) <= 5                  # stopped at once, not run to the end
    assert (out[-2, 1:-1] == 7).all()      # the last rows were never written (beyond the border)


def test_ctrl_c_stops_the_running_kernel_and_raises_keyboard_interrupt():
    photo = np.random.default_rng(4).integers(0, 256, (3, 2048, 4096), dtype=np.uint8)
    full = sorted(wall(lambda: rvprep.quantize(photo)) for _ in range(3))[1]
    started = threading.Event()

    def press_ctrl_c():
        started.wait()
        time.sleep(min(full / 10, 0.05))
        os.kill(os.getpid(), signal.SIGINT)

    # The signal arrives while the kernel runs and no Python code does:
    # only the kernel's stop request can see it.
    helper = threading.Thread(target=press_ctrl_c)
    helper.start()
    t0 = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        started.set()
        rvprep.quantize(photo)
    took = time.perf_counter() - t0
    helper.join()
    assert took < full * 0.6, (took, full)


def test_ctrl_c_from_the_progress_callable_is_raised_too(rgb):
    def interrupt(title, done, total):
        if done:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        rvprep.smooth(rgb, progress=interrupt)


@pytest.mark.parametrize("code, text", [
    ("en", "gray_histogram: This kind of image is not supported here"),
    ("zh", "gray_histogram: 不支持当前图像格式"),
])
def test_the_librarys_message_is_english_or_the_original_on_request(language, code, text):
    language(code)
    with pytest.raises(rvprep.Error) as raised:
        rvprep.gray_histogram(np.zeros((4, 4), np.int16))
    assert str(raised.value) == text


@pytest.mark.parametrize("env, code", [({}, "en"), ({"LANG": "C.UTF-8"}, "en"), ({"LANG": "zh_CN.UTF-8"}, "zh"),
                                       ({"LANG": "zh_CN.UTF-8", "LC_ALL": "en_US.UTF-8"}, "en")])
def test_the_locale_chooses_the_language_at_import_as_for_the_command(env, code):
    import subprocess
    import sys
    clean = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG")}
    shown = subprocess.run([sys.executable, "-c", "import rvprep; print(rvprep.language())"],
                           env={**clean, **env}, capture_output=True, text=True, check=True).stdout
    assert shown.strip() == code


def test_only_en_and_zh_are_languages(language):
    with pytest.raises(ValueError, match="'fr'"):
        rvprep.set_language("fr")


def test_library_refusals_raise_with_the_librarys_message():
    empty = rvprep.Template([rvprep.Layer("nothing", [])])
    with pytest.raises(rvprep.Error, match="segment"):
        rvprep.segment(map_like(4, 4), empty, 0)
    looped = rvprep.Template([rvprep.Layer("a", [rvprep.Condition("rgb", 0, (0, 9))], parent=1)])
    with pytest.raises(rvprep.Error):
        rvprep.segment(map_like(4, 4), looped, 0)
    with pytest.raises(rvprep.Error, match="template"):
        rvprep.Template.read("/nonexistent/x.tem")


def test_a_cancelled_question_raises_and_writes_nothing(mask):
    out = np.full_like(mask, 9)
    with pytest.raises(rvprep.Cancelled, match="answer='ok'"):
        rvprep.clean_binary(mask, out=out)
    assert (out == 9).all()


@pytest.mark.parametrize("call, error, text", [
    (lambda a, o: rvprep.gray(a.astype(np.int64)), TypeError, "int64"),
    (lambda a, o: rvprep.gray(a[0]), ValueError, "colour"),
    (lambda a, o: rvprep.to_space(a, "hsv", rect=(0, 0, 100, 5)), ValueError, "outside"),
    (lambda a, o: rvprep.to_space(a, "hsv", rect=(5, 0, 4, 5)), ValueError, "outside"),
    (lambda a, o: rvprep.histogram(a, "hsv", rect=(-1, 0, 4, 5)), ValueError, "outside"),
    (lambda a, o: rvprep.to_space(a, "nope"), ValueError, "colour space"),
    (lambda a, o: rvprep.smooth(a.astype(np.float32) * np.nan), ValueError, "NaN"),
    (lambda a, o: rvprep.gray(a, out=o), ValueError, "read-only"),
    (lambda a, o: rvprep.gray(a, out=np.zeros((3, 3), np.uint8)), ValueError, "shape"),
    (lambda a, o: rvprep.gray(a, out=np.zeros((47, 61), np.uint8)[:, ::-1]), ValueError, "C-contiguous"),
    (lambda a, o: rvprep.gray(a, out=a[0]), ValueError, "source"),
    (lambda a, o: rvprep.colour_statistic(a, "hsv", [0, 360, 0, 1, 0, 255], [1, 0.01, 1]), ValueError, "pairs"),
    (lambda a, o: rvprep.smooth(a, band=3), ValueError, "band 3"),
    (lambda a, o: rvprep.quantize(a, bits=9), ValueError, "bits"),
    (lambda a, o: rvprep.census(a), ValueError, "colour-table"),
    (lambda a, o: rvprep.clean_binary(a[0], answer="maybe"), ValueError, "answer"),
])
def test_bad_arguments_raise_clearly_before_anything_is_written(rgb, call, error, text):
    readonly = np.full(rgb.shape[1:], 5, np.uint8)
    readonly.setflags(write=False)
    before = rgb.copy()
    with pytest.raises(error, match=text):
        call(rgb, readonly)
    np.testing.assert_array_equal(rgb, before)
    assert (readonly == 5).all()


def test_out_receives_the_result_in_place_where_the_library_allows_it(rgb, mask):
    out = np.zeros(rgb.shape[1:], np.int32)
    got = rvprep.gray(rgb, out=out)
    assert got is out
    np.testing.assert_array_equal(out, rvprep.gray(rgb))
    # Smoothing into its own band reads cells already replaced, as the
    # library's in-place smoothing does; the result differs from a copy's.
    a = rgb[1].copy()
    separate = rvprep.smooth(a)
    rvprep.smooth(a, out=a)
    img = rvprep.from_array(rgb.copy())
    rvprep.smooth(img, band=1, out=img.band(1))
    np.testing.assert_array_equal(img.band(1), a)
    whole_image = rvprep.from_array(rgb.copy())
    rvprep.smooth(whole_image, band=1, out=whole_image)   # the Image itself: its band 1, in place
    np.testing.assert_array_equal(whole_image.array, img.array)
    assert not np.array_equal(a, separate)
    m = mask.copy()
    rvprep.clean_binary(m, out=m, assume_binary=True)
    whole = rvprep.from_array(mask.copy(), kind="binary")
    rvprep.clean_binary(whole, out=whole)
    np.testing.assert_array_equal(m, whole.array)
