"""The rvprep command's operations as Python functions, file in, file out.

Each function is made from the command's own description of the operation
(its registry entry), so it takes the same arguments, checks them the same
way and writes the same files as ``rvprep <operation>``; names have ``_``
for ``-`` and for the space of a group ("template show" is
``template_show``). Positional arguments come first, options as keywords
(``bin_width=`` for ``--bin-width``). Each returns a ``Result`` with what
the operation printed and its status line; a failure raises
``rvprep.Error`` with the status line and the library's messages, a usage
error ValueError.

Example::

    >>> from rvprep import commands
    >>> commands.quantize("scan.tif", "palette.tif", bits=5)    # doctest: +SKIP
    Result(code=0, status=['rvprep quantize: wrote palette.tif (at most 32 colours) in 0.31 s'])
    >>> commands.colour([200, 100, 50], space="hsv").output     # doctest: +SKIP
    'hsv      H 20            S 0.75          V 200 \\n'
"""

import json
import os
import shlex

import numpy as np

from . import _rvprep


class Result:
    """What an operation printed (``output``), its status lines, the
    library's messages and the exit code (0)."""

    __slots__ = ("code", "output", "status", "messages")

    def __init__(self, code, output, status, messages):
        self.code, self.output, self.status, self.messages = code, output, status, messages

    def json(self):
        """The printed output read as JSON (for operations given json=True)."""
        return json.loads(self.output)

    def __repr__(self):
        return "Result(code=%d, status=%r)" % (self.code, self.status)


def _value(v):
    if isinstance(v, os.PathLike):
        return os.fspath(v)
    if isinstance(v, np.generic):
        return v.item()
    if isinstance(v, (tuple, list, np.ndarray)):
        return [_value(x) for x in v]
    return v


def _python_name(name):
    return name.replace("-", "_").replace(" ", "_")


def _example(op, line):
    """A command line of the operation as the Python call."""
    words = shlex.split(line)[1 + len(op["name"].split()):]
    by_name = {a["name"]: a for a in op["args"]}
    positional, options, k = [], {}, 0
    while k < len(words):
        w = words[k]
        if w.startswith("--") and w[2:] in by_name:
            a = by_name[w[2:]]
            name = _python_name(a["name"])
            if a["type"] == "flag":
                options[name] = "True"
            else:
                k += 1
                v = words[k]
                if a["type"] == "numbers":
                    options[name] = "[%s]" % v
                elif a["type"] == "texts":      # the option given again for each text
                    options[name] = options.get(name, []) + [v]
                else:
                    options[name] = v if a["type"] in ("integer", "real") else repr(v)
        else:
            positional.append(repr(w))
        k += 1
    options = ["%s=%s" % (name, repr(v) if isinstance(v, list) else v) for name, v in options.items()]
    return "rvprep.commands.%s(%s)" % (_python_name(op["name"]), ", ".join(positional + options))


def _doc(op):
    lines = [op["summary"][:1].upper() + op["summary"][1:] + ".", ""]
    if op["output"]:
        lines += ["Writes: %s." % op["output"], ""]
    lines.append("Arguments:")
    for a in op["args"]:
        default = "" if a["default"] is None else " (default %s)" % json.dumps(a["default"])
        lines.append("    %s: %s%s" % (_python_name(a["name"]), a["help"], default))
    if op["notes"]:
        lines += ["", op["notes"]]
    if op["examples"]:
        lines += ["", "Example::", ""] + ["    >>> %s    # doctest: +SKIP" % _example(op, e) for e in op["examples"]]
        lines += ["", "As the command: " + "; ".join(op["examples"])]
    return "\n".join(lines)


def _make(op):
    positional = [a for a in op["args"] if a["positional"]]
    known = {_python_name(a["name"]): a["name"] for a in op["args"]}
    # Several files as the last positional argument (`info a.tif b.png`):
    # the remaining arguments, or one list.
    rest = bool(positional) and positional[-1]["type"] == "paths"

    def run(*args, progress=None, **kwargs):
        if rest and len(args) > len(positional):
            args = args[:len(positional) - 1] + (list(args[len(positional) - 1:]),)
        if len(args) > len(positional):
            raise TypeError("%s takes %d positional argument(s): %s" % (
                _python_name(op["name"]), len(positional), ", ".join(a["name"] for a in positional)))
        call = {a["name"]: _value(v) for a, v in zip(positional, args)}
        for key, v in kwargs.items():
            if key not in known:
                raise TypeError("%s has no argument %r; it takes %s" % (_python_name(op["name"]), key,
                                                                        ", ".join(known)))
            call[known[key]] = _value(v)
        from ._ops import progress_callable
        code, output, status, messages = _rvprep.run_operation(op["name"], json.dumps(call),
                                                               progress_callable(progress))
        if code == 2:
            raise ValueError("; ".join(status) or "usage error")
        if code != 0:
            raise _rvprep.Error("; ".join(status + messages) or "rvprep %s failed" % op["name"])
        return Result(code, output, status, messages)

    run.__name__ = run.__qualname__ = _python_name(op["name"])
    run.__doc__ = _doc(op)
    return run


OPERATIONS = json.loads(_rvprep.operations_json())
__all__ = ["Result", "OPERATIONS"]
for _op in OPERATIONS:
    globals()[_python_name(_op["name"])] = _make(_op)
    __all__.append(_python_name(_op["name"]))
del _op
