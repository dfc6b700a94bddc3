"""Batch runs: one pipeline over many image files, one file per task on a
dask.distributed cluster.

    python -m rvprep.batch 'sheets/*.tif' --pipeline ink.json --output out/
    python -m rvprep.batch @list.txt --pipeline ink.json --output out/ --scheduler tcp://host:8786

Inputs are files, glob patterns (quoted, so that the shell leaves them) or
``@FILE`` naming a text file with one input per line. Without
``--scheduler`` a LocalCluster of ``--workers`` processes (one thread each)
runs on this machine. Each output is written under a temporary name and
renamed into place, so an output file is always complete; a rerun skips the
inputs whose output already exists (``--force`` redoes them). A file that
cannot be read or processed fails its own task, named with the reason; the
other files go on. The exit code is 0 when every file is done or skipped,
1 when any failed, 2 for a usage error.

The pipeline is the JSON description ``rvprep run`` reads, run by the same
runner (docs/pipeline.md): steps run one after another on the image in
memory, each an operation with its arguments named as the command's options
without their dashes, file names relative to the pipeline file::

    {"steps": [
      {"op": "quantize", "bits": 8},
      {"op": "segment", "template": "ink.tem", "layer": 1, "mask": true},
      {"op": "clean-binary"},
      {"op": "deburr"}
    ]}

Each file gives the output ``rvprep run PIPELINE FILE OUTPUT`` gives.
"""

import argparse
import glob
import json
import logging
import os
import sys
import time
import uuid

FORMATS = ("tif", "png", "rvx")


class PipelineError(ValueError):
    """A pipeline description that cannot run."""


def check_pipeline(data, base="."):
    """The pipeline as JSON text, checked as ``rvprep run`` checks it (each
    error names the step and the field); ``data`` is a dict or JSON text,
    ``base`` the folder relative file names are read from."""
    from . import _rvprep
    text = data if isinstance(data, str) else json.dumps(data)
    error = _rvprep.check_pipeline(text, os.path.abspath(base))
    if error:
        raise PipelineError(error)
    return text


def load_pipeline(path):
    """(JSON text, base folder) of a pipeline file, checked."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise PipelineError("cannot read the pipeline %s: %s" % (path, e)) from None
    base = os.path.dirname(os.path.abspath(path))
    return check_pipeline(text, base), base


def _complete(path):
    """An output that opens as an image is complete: outputs are renamed
    into place whole."""
    import rvprep
    if not os.path.exists(path):
        return False
    try:
        rvprep.open(path)
        return True
    except rvprep.Error:
        return False


def output_path(path, outdir, fmt):
    stem = os.path.splitext(os.path.basename(path))[0]
    return os.path.join(outdir, "%s.%s" % (stem, fmt))


def run_file(path, pipeline, base, outdir, fmt="tif", force=False, kind=None):
    """One task: the pipeline (JSON text, relative names from ``base``) over
    one file. Returns a dict with input, output, status ('done' or
    'skipped') and seconds; raises with the file named when the file cannot
    be read or processed."""
    from . import _rvprep
    out = output_path(path, outdir, fmt)
    if not force and _complete(out):
        return {"input": path, "output": out, "status": "skipped", "seconds": 0.0}
    t0 = time.perf_counter()
    code, _, status, messages = _rvprep.run_pipeline(pipeline, base, path, out, kind, None)
    if code != 0:
        text = "; ".join(status + messages) or "the pipeline failed"
        raise RuntimeError(text if path in text else "%s: %s" % (path, text))
    return {"input": path, "output": out, "status": "done", "seconds": time.perf_counter() - t0}


def expand_inputs(items):
    paths = []
    for item in items:
        if item.startswith("@"):
            with open(item[1:], encoding="utf-8") as f:
                paths.extend(line.strip() for line in f if line.strip() and not line.startswith("#"))
        elif any(c in item for c in "*?["):
            paths.extend(sorted(glob.glob(item)))
        else:
            paths.append(item)
    seen, unique = set(), []
    for p in paths:
        if p not in seen:
            seen.add(p)
            unique.append(p)
    return unique


class _Bar:
    def __init__(self, total, quiet):
        self.total, self.quiet = total, quiet
        self.done = self.failed = self.skipped = 0
        try:
            from tqdm import tqdm
            self._tqdm = None if quiet else tqdm(total=total, unit="file", file=sys.stderr)
        except ImportError:
            self._tqdm = None

    def add(self, status):
        setattr(self, status, getattr(self, status) + 1)
        text = "done %d, failed %d, skipped %d" % (self.done, self.failed, self.skipped)
        if self._tqdm is not None:
            self._tqdm.set_postfix_str(text)
            self._tqdm.update(1)
        elif not self.quiet and sys.stderr.isatty():
            sys.stderr.write("\r%d/%d files: %s " % (self.done + self.failed + self.skipped, self.total, text))
            sys.stderr.flush()

    def close(self):
        if self._tqdm is not None:
            self._tqdm.close()
        elif not self.quiet and sys.stderr.isatty():
            sys.stderr.write("\n")


def run(inputs, pipeline, outdir, *, base=".", scheduler=None, workers=4, fmt="tif", force=False, quiet=False,
        report=None, client=None, kind=None):
    """Runs the pipeline (a dict or JSON text; relative names from ``base``)
    over the inputs; returns the per-file results (a failed file has status
    'failed' and its error). ``client``: a distributed Client to use (and
    leave open) instead of making one."""
    pipeline = check_pipeline(pipeline, base)
    base = os.path.abspath(base)
    from distributed import Client, LocalCluster, as_completed
    os.makedirs(outdir, exist_ok=True)
    own = client is None
    if not own:
        cluster = None
    elif scheduler:
        client, cluster = Client(scheduler), None
    else:
        # A failed file is reported here once; the workers' own log of it
        # would say the same again.
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                               silence_logs=logging.CRITICAL)
        client = Client(cluster)
    results = []
    bar = _Bar(len(inputs), quiet)
    try:
        # Keys of their own for this run: a key the scheduler still holds
        # from an earlier run on the same client would hand back that run's
        # result instead of running the file again.
        run_id = uuid.uuid4().hex[:12]
        # The tasks get absolute names: the workers of a cluster at
        # --scheduler run in folders of their own. Results name the files as
        # they were given.
        futures = {client.submit(run_file, os.path.abspath(p), pipeline, base, os.path.abspath(outdir), fmt, force,
                                 kind, key="rvprep-%s-%d-%s" % (run_id, k, os.path.basename(p))): p
                   for k, p in enumerate(inputs)}
        for future in as_completed(futures):
            path = futures[future]
            try:
                r = dict(future.result(), input=path, output=output_path(path, outdir, fmt))
            except Exception as e:
                r = {"input": path, "output": None, "status": "failed", "error": str(e)}
            results.append(r)
            bar.add(r["status"])
            line = {"done": "done    %(input)s -> %(output)s (%(seconds).2f s)",
                    "skipped": "skipped %(input)s (%(output)s exists)",
                    "failed": "FAILED  %(error)s"}[r["status"]] % r
            if not quiet or r["status"] == "failed":
                print(line, flush=True)
    finally:
        bar.close()
        if own:
            client.close()
        if cluster is not None:
            cluster.close()
    results.sort(key=lambda r: inputs.index(r["input"]))
    if report:
        with open(report, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=2)
    return results


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m rvprep.batch",
                                     description="Run an rvprep pipeline over many image files on a Dask cluster.",
                                     epilog="Example: python -m rvprep.batch 'sheets/*.tif' --pipeline ink.json "
                                            "--output out/ --workers 8")
    parser.add_argument("inputs", nargs="+", help="input files, quoted glob patterns, or @FILE with one per line")
    parser.add_argument("--pipeline", "-p", required=True, help="pipeline JSON (see the module's help)")
    parser.add_argument("--output", "-o", required=True, help="output folder")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786 "
                                            "(default: a LocalCluster on this machine)")
    parser.add_argument("--workers", type=int, default=4, help="worker processes of the LocalCluster (default 4)")
    parser.add_argument("--format", choices=FORMATS, default="tif", help="output file type (default tif)")
    parser.add_argument("--force", action="store_true", help="redo inputs whose output exists")
    parser.add_argument("--report", help="write the per-file results as JSON to this file")
    parser.add_argument("--kind", choices=("binary", "gray", "multi", "rgb", "lut"),
                        help="read the inputs as this kind, as the command's --kind")
    parser.add_argument("--quiet", "-q", action="store_true", help="print failures only")
    o = parser.parse_args(argv)
    try:
        pipeline, base = load_pipeline(o.pipeline)
    except PipelineError as e:
        print("rvprep batch: %s" % e, file=sys.stderr)
        return 2
    inputs = expand_inputs(o.inputs)
    if not inputs:
        print("rvprep batch: no input files match", file=sys.stderr)
        return 2
    if o.workers < 1:
        print("rvprep batch: --workers is 1 or more", file=sys.stderr)
        return 2
    results = run(inputs, pipeline, o.output, base=base, scheduler=o.scheduler, workers=o.workers, fmt=o.format,
                  force=o.force, quiet=o.quiet, report=o.report, kind=o.kind)
    counts = {s: sum(r["status"] == s for r in results) for s in ("done", "skipped", "failed")}
    print("rvprep batch: %d files: %d done, %d skipped, %d failed" % (len(results), counts["done"], counts["skipped"],
                                                                     counts["failed"]), file=sys.stderr)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
