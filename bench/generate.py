"""Deterministic benchmark documents: a profile text and the same content as JSON.

The document is a `Profile` root whose body repeats one record, varied by its index,
until the requested size is reached. A record uses every kind of value: objects with
and without ids, child objects (nested two deep), attributes of every kind, lists,
dicts, objects as values and inside lists and dicts, `Value` objects, references (to
`Value` objects and to other objects), constant and raw expressions (one spanning two
lines with a comment inside), `#` and `//` comments, and a few non-ASCII strings.

The JSON text is the document's `to_ast()` layout, built here from the same data (not
by the module), serialised with `json.dumps(ast, ensure_ascii=False)`: no indentation,
the default separators, UTF-8 text as is. So `json.loads(json_text)` equals
`Profile(text).to_ast()`, and the two texts carry the same content.

Usage: python3 bench/generate.py SIZE OUT.profile [OUT.json]   (SIZE like 10K, 1M)
"""

import json
import sys

INDENT = "    "


class Obj:
    """An object: class name, id ('' for none) and body items in text order."""

    def __init__(self, class_name, id_="", items=()):
        self.class_name = class_name
        self.id = id_
        self.items = list(items)  # ("attr", name, value) / ("child", Obj) / ("comment", text)


class Ref:
    def __init__(self, name):
        self.name = name


class Expr:
    """An expression as written; `folded` is its number when it has no reference."""

    NO_NUMBER = object()

    def __init__(self, text, folded=NO_NUMBER):
        self.text = text
        self.folded = folded


def render_value(value, depth, out):
    if isinstance(value, Obj):
        render_object(value, depth, out)
    elif isinstance(value, bool):
        out.append("true" if value else "false")
    elif isinstance(value, (int, float)):
        out.append(repr(value))
    elif isinstance(value, str):
        out.append('"' + value + '"')
    elif isinstance(value, Ref):
        out.append(value.name)
    elif isinstance(value, Expr):
        out.append(value.text)
    elif isinstance(value, list):
        out.append("[")
        for i, item in enumerate(value):
            if i:
                out.append(", ")
            render_value(item, depth, out)
        out.append("]")
    elif isinstance(value, dict):
        out.append("{")
        for i, (key, item) in enumerate(value.items()):
            out.append(", " if i else " ")
            out.append(key if key.isidentifier() and key.isascii() else '"' + key + '"')
            out.append(": ")
            render_value(item, depth, out)
        out.append(" }")
    else:
        raise TypeError(type(value))


def render_object(obj, depth, out):
    out.append(obj.class_name)
    if obj.id:
        out.append(" " + obj.id)
    # Small objects stay on one line, as people write them.
    if all(kind == "attr" and not isinstance(rest[1], (Obj, list, dict))
           for kind, *rest in obj.items) and len(obj.items) <= 2:
        out.append(" {")
        for _, name, value in obj.items:
            out.append(" " + name + ": ")
            render_value(value, depth, out)
        out.append(" }")
        return
    out.append(" {\n")
    inner = INDENT * (depth + 1)
    for kind, *rest in obj.items:
        out.append(inner)
        if kind == "attr":
            out.append(rest[0] + ": ")
            render_value(rest[1], depth + 1, out)
        elif kind == "child":
            render_object(rest[0], depth + 1, out)
        else:
            out.append(rest[0])
        out.append("\n")
    out.append(INDENT * depth + "}")


def ast_value(value):
    if isinstance(value, Obj):
        return ast_object(value)
    if isinstance(value, Ref):
        return {"_type_": "reference", "reference": value.name}
    if isinstance(value, Expr):
        if value.folded is Expr.NO_NUMBER:
            return {"_type_": "expression", "value": value.text}
        return value.folded
    if isinstance(value, list):
        return [ast_value(item) for item in value]
    if isinstance(value, dict):
        return {key: ast_value(item) for key, item in value.items()}
    return value


def ast_object(obj):
    result = {"_type_": "object", "_class_": obj.class_name}
    if obj.id:
        result["_id_"] = obj.id
    children = [rest[0] for kind, *rest in obj.items if kind == "child"]
    if children:
        result["_children_"] = [ast_object(child) for child in children]
    for kind, *rest in obj.items:
        if kind == "attr":
            result[rest[0]] = ast_value(rest[1])
    return result


PLACES = ["Zürich", "Kraków", "São Paulo", "Oslo", "Nagoya 名古屋", "Lyon"]


def record(i):
    """Record i: its comment lines and its objects, as body items of the root."""
    gain, offset, table = f"gain{i}", f"offset{i}", f"table{i}"
    device = f"dev{i}"
    place = PLACES[i % len(PLACES)]
    channels = [
        ("child", Obj("Channel", f"ch{i}_{k}", [
            ("attr", "index", k),
            ("attr", "label", f"channel {k} of {i}"),
            ("attr", "weight", (k + 1) / 4),
            ("attr", "calibrated", k % 2 == 0),
        ]))
        for k in range(3)
    ]
    multi_line = Expr(f"{gain} +  // trimmed at assembly\n{INDENT * 3}{offset} * 2")
    items = [
        ("attr", "name", f"device {i} # not a comment // nor this"),
        ("attr", "site", place),
        ("attr", "enabled", i % 3 != 0),
        ("attr", "count", 1000 + i),
        ("attr", "delta", Expr(f"-{i % 97}", -(i % 97))),
        ("attr", "ratio", (i % 40) / 8 + 0.125),
        ("attr", "scale", Expr("1.5e3", 1500.0)),
        ("attr", "small", Expr(".5", 0.5)),
        ("attr", "folded", Expr(f"2 * ({i % 50} + 4)", 2 * (i % 50 + 4))),
        ("attr", "half", Expr(f"{2 * i + 1} / 2", (2 * i + 1) / 2)),
        ("comment", "// references and expressions over the Value objects"),
        ("attr", "gain", Ref(gain)),
        ("attr", "owner", Ref(f"rack{i}")),
        ("attr", "scaled", Expr(f"{gain} * 2.5 + {offset}")),
        ("attr", "inverted", Expr(f"-{gain}")),
        ("attr", "adjusted", multi_line),
        ("attr", "lookup", Ref(table)),
        ("attr", "tags", ["sensor", f"unit-{i % 7}", i, 2.25, True, [i % 5, i % 11], {"k": "v"}]),
        ("attr", "limits", {"low": -(i % 13), "high": 100 + i, "display name": f"Limits {i}",
                            "steps": [1, 2, 5]}),
        ("attr", "port", Obj("io.Port", "", [("attr", "number", i % 64), ("attr", "mode", "rw")])),
        ("attr", "ports", [Obj("io.Port", "", [("attr", "number", 1)]),
                           Obj("io.Port", f"p{i}b", [("attr", "number", 2)])]),
        ("attr", "wiring", {"main": Obj("io.Port", "", [("attr", "number", 3)]), "spare": False}),
        *channels,
        ("child", Obj("Note", "", [("attr", "text", f"Checked in {place}."),
                                   ("attr", "by", "ops")])),
    ]
    return [
        ("comment", f"# record {i}"),
        ("child", Obj("Value", gain, [("attr", "value", 2 + i % 9)])),
        ("child", Obj("Value", offset, [("attr", "value", (i % 16) / 4)])),
        ("child", Obj("Value", table, [("attr", "value", [i % 3, i % 5, i % 7])])),
        ("child", Obj("hw.Rack", f"rack{i}", [("attr", "slot", i % 42), ("attr", "row", "B")])),
        ("child", Obj("sensor.Device", device, items)),
    ]


def head_items():
    return [
        ("comment", "# Benchmark document: one record repeated with varying content."),
        ("attr", "description", "Benchmark profile"),
        ("attr", "application", Obj("app.Main", "", [("attr", "version", "1.0"),
                                                     ("attr", "threads", 4)])),
    ]


def parse_size(text):
    """'10K' -> 10000, '1M' -> 1000000, '2500' -> 2500 (decimal units)."""
    units = {"K": 10**3, "M": 10**6, "G": 10**9}
    text = text.strip().upper().removesuffix("B")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def generate(size):
    """Returns (profile_text, json_text): records are added while the profile text,
    measured in UTF-8 bytes, stays within `size` (at least one record)."""
    head = "Profile bench {\n"
    tail = "}\n"
    root_items = head_items()
    body = []
    render_object_items(root_items, body)
    length = len(head) + len(tail) + sum(len(part.encode()) for part in body)
    i = 0
    while True:
        items = record(i)
        chunk = []
        render_object_items(items, chunk)
        chunk_length = sum(len(part.encode()) for part in chunk)
        if i > 0 and length + chunk_length > size:
            break
        root_items.extend(items)
        body.extend(chunk)
        length += chunk_length
        i += 1
    text = head + "".join(body) + tail
    ast = ast_object(Obj("Profile", "bench", root_items))
    return text, json.dumps(ast, ensure_ascii=False)


def render_object_items(items, out):
    for kind, *rest in items:
        out.append(INDENT)
        if kind == "attr":
            out.append(rest[0] + ": ")
            render_value(rest[1], 1, out)
        elif kind == "child":
            render_object(rest[0], 1, out)
        else:
            out.append(rest[0])
        out.append("\n")


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-1])
    text, json_text = generate(parse_size(argv[1]))
    with open(argv[2], "w", encoding="utf-8", newline="") as f:
        f.write(text)
    if len(argv) == 4:
        with open(argv[3], "w", encoding="utf-8", newline="") as f:
            f.write(json_text)


if __name__ == "__main__":
    main(sys.argv)
