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

The pipeline is JSON: a list of steps, each an operation of the rvprep
command and its arguments under the command's option names::

    {"steps": [
      {"operation": "quantize", "args": {"bits": 8}},
      {"operation": "segment", "args": {"template": "ink.tem", "layer": 1, "lut": true}},
      {"operation": "binarize"},
      {"operation": "clean-binary"},
      {"operation": "deburr"}
    ]}

Operations: quantize (bits, bands), segment (template, layer, conditions,
lut, bands), binarize (kept cells, those not white, set to 255), clean-binary
and deburr (band, assume-binary), clean-colour (band), gray (bands), smooth
(neighbours, band, float). Each step gets the image the step before made;
paths in the pipeline are relative to the pipeline file. The last image is
written with the input's control points and georeference (coordinate system,
geotransform, metadata), as the command's jobs carry them.
"""

import argparse
import glob
import json
import logging
import os
import sys
import time

import numpy as np

STEPS = {
    "quantize": ("bits", "bands"),
    "segment": ("template", "layer", "conditions", "lut", "bands"),
    "binarize": (),
    "clean-binary": ("band", "assume-binary"),
    "deburr": ("band", "assume-binary"),
    "clean-colour": ("band",),
    "gray": ("bands",),
    "smooth": ("neighbours", "band", "float"),
}
FORMATS = ("tif", "png", "rvx")


class PipelineError(ValueError):
    """A pipeline description that cannot run."""


def load_pipeline(path):
    """The checked steps of a pipeline file: [(operation, args), ...]."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise PipelineError("cannot read the pipeline %s: %s" % (path, e)) from None
    return check_steps(data, os.path.dirname(os.path.abspath(path)))


def check_steps(data, base="."):
    steps = data.get("steps") if isinstance(data, dict) else data
    if not isinstance(steps, list) or not steps:
        raise PipelineError('a pipeline is a non-empty list of steps, or an object with one under "steps"')
    out = []
    for k, step in enumerate(steps, 1):
        if not isinstance(step, dict) or step.get("operation") not in STEPS:
            raise PipelineError("step %d: \"operation\" must be one of %s" % (k, ", ".join(STEPS)))
        op = step["operation"]
        args = dict(step.get("args", {}))
        unknown = sorted(set(args) - set(STEPS[op]))
        if unknown:
            raise PipelineError("step %d (%s): unknown argument(s) %s; it takes %s"
                                % (k, op, ", ".join(unknown), ", ".join(STEPS[op]) or "none"))
        if op == "segment":
            if "template" not in args:
                raise PipelineError("step %d (segment): a template is needed" % k)
            args["template"] = os.path.join(base, args["template"])
            if not os.path.exists(args["template"]):
                raise PipelineError("step %d (segment): no template %s" % (k, args["template"]))
        out.append((op, args))
    return out


def _binarize(img):
    """Kept cells (not white) set to 255, white cells 0, as a binary image."""
    import rvprep
    if img.kind == "binary":
        return img
    if img.kind == "lut":
        white = (img.lut == 255).all(axis=1)
        mask = ~white[img.array.astype(np.intp)]
    elif img.bands >= 3:
        a = img.array
        mask = ~((a[0] == 255) & (a[1] == 255) & (a[2] == 255))
    else:
        mask = img.band(0) < 255
    return rvprep.from_array(mask.astype(np.uint8) * 255, kind="binary")


def run_steps(img, steps):
    """The image the pipeline makes of an Image."""
    import rvprep
    for op, a in steps:
        if op == "quantize":
            idx, pal = rvprep.quantize(img, a.get("bits", 8), bands=a.get("bands"))
            img = rvprep.from_array(idx, lut=pal)
        elif op == "segment":
            template = rvprep.Template.read(a["template"])
            result = rvprep.segment(img, template, a.get("layer", 0), conditions=a.get("conditions"),
                                    lut_output=bool(a.get("lut")), bands=a.get("bands", (0, 1, 2)))
            img = rvprep.from_array(result[0], lut=result[1]) if a.get("lut") else rvprep.from_array(result)
        elif op == "binarize":
            img = _binarize(img)
        elif op in ("clean-binary", "deburr"):
            fn = rvprep.clean_binary if op == "clean-binary" else rvprep.deburr
            img = rvprep.from_array(fn(img, band=a.get("band", 0), assume_binary=bool(a.get("assume-binary"))),
                                    kind="binary")
        elif op == "clean-colour":
            img = rvprep.from_array(rvprep.clean_colour(img, band=a.get("band", 0)), lut=img.lut)
        elif op == "gray":
            img = rvprep.from_array(rvprep.gray(img, bands=a.get("bands", (0, 1, 2))))
        elif op == "smooth":
            dtype = np.float32 if a.get("float") else None
            img = rvprep.from_array(rvprep.smooth(img, neighbours=a.get("neighbours", 8), band=a.get("band", 0),
                                                  dtype=dtype))
    return img


def output_path(path, outdir, fmt):
    stem = os.path.splitext(os.path.basename(path))[0]
    return os.path.join(outdir, "%s.%s" % (stem, fmt))


def run_file(path, steps, outdir, fmt="tif", force=False):
    """One task: the pipeline over one file. Returns a dict with input,
    output, status ('done' or 'skipped') and seconds; raises with the file
    named when the file cannot be read or processed."""
    import rvprep
    out = output_path(path, outdir, fmt)
    if not force and os.path.exists(out):
        return {"input": path, "output": out, "status": "skipped", "seconds": 0.0}
    t0 = time.perf_counter()
    try:
        src = rvprep.open(path)
        result = run_steps(src, steps)
        if len(src.gcps):
            result.gcps = src.gcps
        result.copy_georeference_from(src, new_colour_table=any(op == "quantize" for op, _ in steps))
        result.save(out)
    except Exception as e:  # the task fails with the file named
        text = str(e)
        raise RuntimeError(text if path in text else "%s: %s" % (path, text)) from e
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


def run(inputs, steps, outdir, *, scheduler=None, workers=4, fmt="tif", force=False, quiet=False, report=None,
        client=None):
    """Runs the pipeline over the inputs; returns the per-file results (a
    failed file has status 'failed' and its error). ``client``: a
    distributed Client to use (and leave open) instead of making one."""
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
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                               silence_logs=logging.CRITICAL)
        client = Client(cluster)
    results = []
    bar = _Bar(len(inputs), quiet)
    try:
        futures = {client.submit(run_file, p, steps, outdir, fmt, force, key="rvprep-%d-%s" % (k, os.path.basename(p)),
                                 pure=False): p for k, p in enumerate(inputs)}
        for future in as_completed(futures):
            path = futures[future]
            try:
                r = future.result()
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
    parser.add_argument("--quiet", "-q", action="store_true", help="print failures only")
    o = parser.parse_args(argv)
    try:
        steps = load_pipeline(o.pipeline)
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
    results = run(inputs, steps, o.output, scheduler=o.scheduler, workers=o.workers, fmt=o.format, force=o.force,
                  quiet=o.quiet, report=o.report)
    counts = {s: sum(r["status"] == s for r in results) for s in ("done", "skipped", "failed")}
    print("rvprep batch: %d files: %d done, %d skipped, %d failed" % (len(results), counts["done"], counts["skipped"],
                                                                     counts["failed"]), file=sys.stderr)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
