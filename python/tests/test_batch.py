"""Batch runs: 20 files on a LocalCluster of 4 worker processes, one of them
corrupt; a rerun does nothing."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import rvprep
from rvprep import batch
from conftest import map_like

PIPELINE = {"steps": [
    {"op": "quantize", "bits": 6},
    {"op": "segment", "template": "ink.tem", "layer": 1, "mask": True},
    {"op": "clean-binary"},
    {"op": "deburr"},
]}


def ink():
    return rvprep.Template([
        rvprep.Layer("dark", [rvprep.Condition("hsv", 2, (0, 200))]),
        rvprep.Layer("blue", [rvprep.Condition("hsv", 0, (200, 260))], parent=1),
    ])


@pytest.fixture
def sheets(tmp_path):
    folder = tmp_path / "sheets"
    folder.mkdir()
    for k in range(20):
        img = rvprep.from_array(map_like(40 + k, 57, seed=100 + k))
        if k == 3:
            points = np.zeros(1, img.gcps.dtype)
            points["x"], points["on"] = 123.5, 1
            img.gcps = points
        if k == 4:  # a GeoTIFF holds control points or a geotransform, not both
            img.georeference = {"geotransform": (500000, 2, 0, 4650000, 0, -2), "epsg": 32633}
        img.save(folder / ("sheet%02d.tif" % k))
    (folder / "sheet07.tif").write_bytes(b"II*\x00 this is not an image" * 10)
    ink().save(tmp_path / "ink.tem")
    (tmp_path / "ink.json").write_text(json.dumps(PIPELINE))
    return tmp_path


def run_batch(tmp_path, *extra):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "rvprep.batch", str(tmp_path / "sheets" / "*.tif"), "--pipeline",
                           str(tmp_path / "ink.json"), "--output", str(tmp_path / "out"), "--workers", "4",
                           "--report", str(tmp_path / "report.json"), *extra],
                          capture_output=True, text=True, env=env, timeout=300)


def test_a_batch_on_four_workers_fails_only_the_corrupt_file_and_a_rerun_does_nothing(sheets, command):
    first = run_batch(sheets)
    assert first.returncode == 1, first.stderr
    assert "sheet07.tif" in first.stdout and "FAILED" in first.stdout
    report = json.loads((sheets / "report.json").read_text())
    assert [r["status"] for r in report].count("done") == 19
    failed = [r for r in report if r["status"] == "failed"]
    assert len(failed) == 1 and "sheet07.tif" in failed[0]["error"]
    outputs = sorted(os.listdir(sheets / "out"))
    assert outputs == ["sheet%02d.tif" % k for k in range(20) if k != 7]   # no temporary files left
    for k in (0, 3, 19):
        name = "sheet%02d.tif" % k
        command("run", sheets / "ink.json", sheets / "sheets" / name, sheets / ("cmd-" + name))
        got = rvprep.open(sheets / "out" / name)
        assert got.kind == "binary"
        np.testing.assert_array_equal(got.array, rvprep.open(sheets / ("cmd-" + name)).array)
    assert rvprep.open(sheets / "out" / "sheet03.tif").gcps["x"].tolist() == [123.5]
    carried = rvprep.open(sheets / "out" / "sheet04.tif")
    assert carried.geotransform == (500000, 2, 0, 4650000, 0, -2) and carried.georeference["epsg"] == 32633

    times = {name: os.stat(sheets / "out" / name).st_mtime_ns for name in outputs}
    again = run_batch(sheets)
    report = json.loads((sheets / "report.json").read_text())
    assert [r["status"] for r in report].count("skipped") == 19
    assert {name: os.stat(sheets / "out" / name).st_mtime_ns for name in outputs} == times
    assert "19 skipped" in again.stderr


@pytest.mark.parametrize("pipeline, text", [
    ({"steps": []}, "steps"),
    ({"steps": [{"op": "explode"}]}, r"steps\[0\]"),
    ({"steps": [{"op": "gray"}, {"op": "quantize", "colours": 5}]}, r"steps\[1\] \(quantize\).*colours"),
    ({"steps": [{"op": "segment"}]}, "template"),
])
def test_a_pipeline_that_cannot_run_is_refused_before_any_work(tmp_path, pipeline, text):
    with pytest.raises(batch.PipelineError, match=text):
        batch.check_pipeline(pipeline, str(tmp_path))


def test_the_pipeline_runner_carries_the_georeference_from_step_to_step(command, tmp_path):
    img = rvprep.from_array(map_like(30, 41, seed=9))
    img.georeference = {"geotransform": (500000, 2, 0, 4650000, 0, -2), "epsg": 32633}
    img.save(tmp_path / "in.tif")
    ink().save(tmp_path / "ink.tem")
    (tmp_path / "p.json").write_text(json.dumps(PIPELINE))
    command("run", tmp_path / "p.json", tmp_path / "in.tif", tmp_path / "out.tif")
    out = rvprep.open(tmp_path / "out.tif")
    assert out.geotransform == (500000, 2, 0, 4650000, 0, -2) and out.georeference["epsg"] == 32633


def test_a_second_run_on_the_same_client_uses_keys_of_its_own(sheets):
    # A key the scheduler still holds from the first run would hand back
    # the first run's result instead of running the file again.
    from distributed import Client, LocalCluster
    inputs = [str(sheets / "sheets" / "sheet00.tif"), str(sheets / "sheets" / "sheet01.tif")]
    keys = []
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        submit = client.submit

        def recording(*args, **kwargs):
            future = submit(*args, **kwargs)
            keys.append(future.key)
            return future

        client.submit = recording
        for _ in range(2):
            results = batch.run(inputs, PIPELINE, str(sheets / "again"), base=str(sheets), quiet=True, client=client,
                                force=True)
            assert [r["status"] for r in results] == ["done", "done"]
    assert len(keys) == 4 and len(set(keys)) == 4


def test_tasks_get_absolute_names_and_results_the_names_given(sheets, monkeypatch):
    # Workers of a cluster elsewhere run in folders of their own: a relative
    # name would be read from, and written into, the wrong folder there.
    from distributed import Client, LocalCluster
    monkeypatch.chdir(sheets)
    submitted = []
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        submit = client.submit

        def recording(fn, path, pipeline, base, outdir, *rest, **kwargs):
            submitted.append((path, outdir))
            return submit(fn, path, pipeline, base, outdir, *rest, **kwargs)

        client.submit = recording
        results = batch.run([os.path.join("sheets", "sheet00.tif")], PIPELINE, "rel-out", base=str(sheets),
                            quiet=True, client=client)
    assert submitted == [(str(sheets / "sheets" / "sheet00.tif"), str(sheets / "rel-out"))]
    assert [(r["status"], r["input"], r["output"]) for r in results] == \
        [("done", os.path.join("sheets", "sheet00.tif"), os.path.join("rel-out", "sheet00.tif"))]
    assert (sheets / "rel-out" / "sheet00.tif").exists()

