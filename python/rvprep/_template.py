"""Segmentation templates: conditions, layers and templates as Python
objects, read from and saved to .tem files by the library, and turned into
the command's JSON (``rvprep template show`` / ``build``) and back."""

import json

from ._ops import SPACES, space_code

_NAMES = {code: name for name, code in SPACES.items()}


def _int32(value, key):
    if isinstance(value, bool):
        return int(value)
    if not isinstance(value, int):
        raise ValueError("%s must be an integer, not %r" % (key, value))
    if not -2**31 <= value < 2**31:
        raise ValueError("%s is out of range" % key)
    return value


class Condition:
    """One value range on one channel of a colour space: the colour passes
    when the channel's value lies in ``range`` (both ends included), or
    outside it with ``outside=True``. Channel values are those of
    ``rvprep.to_space`` (e.g. hsv: H degrees 0..360, S 0..1, V 0..255).

    Example::

        >>> rvprep.Condition("hsv", 0, (200, 260))
        Condition('hsv', 0, (200.0, 260.0), outside=0)
    """

    __slots__ = ("space", "channel", "range", "outside")

    def __init__(self, space, channel, range, outside=False):  # noqa: A002 - the field's name
        code = space_code(space) if isinstance(space, str) else _int32(space, "space")
        self.space = _NAMES.get(code, code)
        self.channel = _int32(channel, "channel")
        low, high = range
        self.range = (float(low), float(high))
        self.outside = _int32(outside, "outside")

    def __eq__(self, other):
        return isinstance(other, Condition) and (self.space, self.channel, self.range, self.outside) == (
            other.space, other.channel, other.range, other.outside)

    def __repr__(self):
        return "Condition(%r, %d, %r, outside=%d)" % (self.space, self.channel, self.range, self.outside)

    def to_dict(self):
        return {"space": self.space, "channel": self.channel, "outside": self.outside, "range": list(self.range)}


class Layer:
    """A layer: a name, its own conditions, and the 1-based position of its
    parent layer (0 for none), whose conditions it inherits. ``number``
    defaults to the layer's position + 1 when the template is saved."""

    __slots__ = ("name", "conditions", "number", "parent", "user_data")

    def __init__(self, name="", conditions=(), number=None, parent=0, user_data=0):
        self.name = name
        self.conditions = list(conditions)
        self.number = None if number is None else _int32(number, "number")
        self.parent = _int32(parent, "parent")
        self.user_data = _int32(user_data, "user_data")

    def __eq__(self, other):
        return isinstance(other, Layer) and (self.name, self.conditions, self.number, self.parent,
                                             self.user_data) == (other.name, other.conditions, other.number,
                                                                 other.parent, other.user_data)

    def __repr__(self):
        return "Layer(%r, %r, number=%r, parent=%d)" % (self.name, self.conditions, self.number, self.parent)


class Template:
    """A list of layers, as a segmentation template (.tem) holds them.

    Example::

        >>> t = rvprep.Template([
        ...     rvprep.Layer("dark", [rvprep.Condition("hsv", 2, (0, 120))]),
        ...     rvprep.Layer("dark blue", [rvprep.Condition("hsv", 0, (200, 260))], parent=1)])
        >>> t.save("ink.tem")                      # doctest: +SKIP
        >>> rvprep.Template.read("ink.tem") == t   # doctest: +SKIP
        True
        >>> text = t.to_json()                     # the command's JSON
        >>> rvprep.Template.from_json(text) == t
        True
    """

    __slots__ = ("layers",)

    def __init__(self, layers=()):
        self.layers = list(layers)

    def __eq__(self, other):
        return isinstance(other, Template) and self._numbered() == other._numbered()

    def __repr__(self):
        return "Template(%r)" % (self.layers,)

    def _numbered(self):
        return [(layer.name, layer.conditions, layer.number if layer.number is not None else k + 1, layer.parent,
                 layer.user_data) for k, layer in enumerate(self.layers)]

    def position(self, layer):
        """The position (from 0) of a layer given by position or name."""
        if isinstance(layer, str):
            for k, l in enumerate(self.layers):
                if l.name == layer:
                    return k
            raise ValueError("the template has no layer named %r" % layer)
        k = int(layer)
        if not 0 <= k < len(self.layers):
            raise ValueError("the template has %d layers; layer %d names none (positions count from 0)"
                             % (len(self.layers), k))
        return k

    # --- the library's form ----------------------------------------------
    def _describe(self):
        out = []
        for k, layer in enumerate(self.layers):
            name = layer.name if isinstance(layer.name, bytes) else str(layer.name).encode("utf-8")
            conditions = [(space_code(c.space) if isinstance(c.space, str) else c.space, c.channel, c.outside,
                           c.range[0], c.range[1]) for c in layer.conditions]
            out.append((name, layer.number if layer.number is not None else k + 1, layer.parent, layer.user_data,
                        conditions))
        return out

    @classmethod
    def _from_description(cls, layers):
        out = []
        for name, number, parent, user_data, conditions in layers:
            try:
                name = name.decode("utf-8")
            except UnicodeDecodeError:
                pass  # kept as bytes: a template from another code page
            out.append(Layer(name, [Condition(s, ch, (lo, hi), outside) for s, ch, outside, lo, hi in conditions],
                             number, parent, user_data))
        return cls(out)

    @classmethod
    def read(cls, path):
        """Reads a .tem file with the library's reader (rvprep.Error when it
        is missing, not a template, or damaged)."""
        from . import _rvprep
        return cls._from_description(_rvprep.read_template(str(path)))

    def save(self, path):
        """Writes a .tem file with the library's writer: the same bytes as
        ``rvprep template build`` writes for the same layers."""
        from . import _rvprep
        _rvprep.save_template(self._describe(), str(path))

    # --- the command's JSON ----------------------------------------------
    def to_dict(self):
        layers = []
        for k, layer in enumerate(self.layers):
            d = {}
            if isinstance(layer.name, bytes):
                d["name_hex"] = layer.name.hex()
            else:
                d["name"] = layer.name
            d["number"] = layer.number if layer.number is not None else k + 1
            d["parent"] = layer.parent
            d["user_data"] = layer.user_data
            d["conditions"] = [c.to_dict() for c in layer.conditions]
            layers.append(d)
        return {"layers": layers}

    def to_json(self):
        """The template as the JSON ``rvprep template show`` prints."""
        return json.dumps(self.to_dict(), indent=2, ensure_ascii=False) + "\n"

    @classmethod
    def from_dict(cls, data):
        if not isinstance(data, dict) or not isinstance(data.get("layers"), list):
            raise ValueError('the JSON must be an object with an array "layers"')
        layers = []
        for k, l in enumerate(data["layers"]):
            if "name_hex" in l:
                name = bytes.fromhex(l["name_hex"])
            else:
                name = l.get("name", "")
            conditions = []
            for c in l.get("conditions", []):
                r = c.get("range")
                if not isinstance(r, list) or len(r) != 2:
                    raise ValueError("a range is two numbers [low, high]")
                conditions.append(Condition(c.get("space", 0), c.get("channel", 0), r, c.get("outside", 0)))
            layers.append(Layer(name, conditions, l.get("number", k + 1), l.get("parent", 0), l.get("user_data", 0)))
        return cls(layers)

    @classmethod
    def from_json(cls, text):
        """A template from the command's JSON (a str, or a file object)."""
        data = json.load(text) if hasattr(text, "read") else json.loads(text)
        return cls.from_dict(data)
