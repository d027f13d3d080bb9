#!/usr/bin/env python3
"""Transcribes the response member tables of the object library's reference into family rows.

data/response_tables.txt holds the reference's tables as committed input: the tables of classes
(class, element, object type, interface id, kind), the list table (list class, item class,
object type, interface id) and one member table per class or group of identical classes, each
after the caption that names its classes. This turns them into the rows of data/responses.txt
and data/shared.txt (format of tests/data/test_family.txt).

  transcribe_rows.py RUNS               the rows, to standard output
  transcribe_rows.py --check RUNS TABLE...
                                        0 when every class of the reference tables is a class of
                                        the committed TABLEs with the same element, object type,
                                        kind, interface id and rows (a CTest test); TABLEs may
                                        hold other classes too (the requests)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_core  # noqa: E402  (the generator's own reading of the rows)

COMMON_IID = re.compile(r"\{0FCB([0-9A-F]{4})-48CC-49C9-9540-79365F5F4CDF\}")
VALUE_CLASSES = {"Amount", "Bool", "DateTime", "Date", "Float", "GUID", "ID", "Int", "Percent",
                 "Quan", "String"}
KINDS = {"value element": "element", "value elements": "element", "child aggregate": "aggregate", "value list": "valuelist",
         "aggregate list": "aggregatelist"}


def fail(n, msg):
    raise SystemExit(f"response_tables.txt:{n}: {msg}")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def short_iid(iid):
    m = COMMON_IID.fullmatch(iid)
    return m.group(1) if m else iid


def value_type(n, cell, cls):
    """(registration when implied, type, max, macro) of a "value class and limits" cell."""
    m = re.match(r"`C(\w+)`", cell)
    if not m:
        fail(n, f"no class in {cell!r}")
    name = m.group(1)
    lst = re.match(r"`C(\w+List)` of `C(\w+)`", cell)
    if lst:
        return "aggregatelist", lst.group(1), None, False
    if name == "BSTRList":
        return "valuelist", "BSTRList", None, False
    if name.startswith("EN") and name.endswith("List"):
        return "valuelist", name[:-4], None, False
    if name.startswith("KJ") and name.endswith("Type"):
        base = name[2:-4]
        if base.startswith("EN"):
            return "element", base, None, False
        if base not in VALUE_CLASSES:
            fail(n, f"unknown value class {name}")
        per_class = dict((c, int(v)) for v, c in re.findall(r"at most (\d+) in `C(\w+)`", cell))
        if per_class:
            if cls not in per_class:
                fail(n, f"no limit for {cls} in {cell!r}")
            vmax = per_class[cls]
        else:
            m = re.search(r"at most (\d+)", cell)
            vmax = int(m.group(1)) if m else None
        return "element", base, vmax, "use-macro allowed" in cell
    return "aggregate", name, None, False


def parse(text):
    """The classes of the tables, in order: name -> dict(element, otype, kind, iid, item, rows);
    a row is (tag, registration, type, max, macro, required, since)."""
    classes = {}
    lines = text.split("\n")
    captions = []
    i = 0

    def add(name, **attrs):
        c = classes.setdefault(name, {"rows": None})
        for k, v in attrs.items():
            if c.get(k) is not None and c[k] != v:
                fail(i + 1, f"{name}: {k} {v} and {c[k]}")
            c[k] = v

    while i < len(lines):
        line = lines[i]
        if not line.startswith("|"):
            if line.strip():
                captions.append(line)
            m = re.match(r'^`C(\w+)`: element "(\w+)", object type `ot\w+` \((\d+)\), kind (\d), '
                         r'interface `I\w+` (\{[^}]+\})', line)
            if m:
                add(m.group(1), element=m.group(2), otype=int(m.group(3)), kind=m.group(4),
                    iid=short_iid(m.group(5)))
            i += 1
            continue
        head = [h.lower() for h in cells(line)]
        start = i
        i += 2  # the header and its rule
        body = []
        while i < len(lines) and lines[i].startswith("|"):
            body.append((i + 1, cells(lines[i])))
            i += 1
        if head[0] == "list class":
            for n, r in body:
                otype = re.search(r"(\d+)\s*$", r[2])
                add(r[0].strip("`")[1:], element=r[0].strip("`")[1:], otype=int(otype.group(1)),
                    kind="0", iid=short_iid(r[3]), item=r[1].strip("`")[1:])
        elif head[0] == "class" and "element" in head[1]:
            kind_col = head.index("kind") if "kind" in head else None
            for n, r in body:
                if r[1].startswith("(none"):
                    continue  # a list, given again by the list table
                iid = re.search(r"\{[^}]+\}", " | ".join(r)).group(0)
                otype = re.search(r"(\d+)\s*$", r[2])
                add(r[0].strip("`")[1:], element=r[1].strip('"'), otype=int(otype.group(1)),
                    kind=r[kind_col] if kind_col is not None else "0", iid=short_iid(iid))
        elif head[0] == "class":
            # The tender family: "CLASS | "Tag" (`CKJ...Type`[, at most N][; since M.m]), ..."
            for n, r in body:
                name = r[0].strip("`")[1:]
                rows = []
                for tag, vc, vmax, since in re.findall(
                        r'"(\w+)" \((`C\w+`(?:, at most (\d+))?)(?:; since (\d\.\d))?\)', r[1]):
                    reg, typ, vmax, macro = value_type(n, vc, name)
                    rows.append((tag, reg, typ, vmax, macro, False, since or None))
                add(name, rows=rows)
        elif head[0] == "#":
            names = caption_classes(start + 1, captions, classes)
            col = {h: k for k, h in enumerate(head)}
            for name in names:
                rows = []
                for n, r in body:
                    vc = r[col["value class and limits"]]
                    reg, typ, vmax, macro = value_type(n, vc, name)
                    if "kind of child" in col:
                        reg = KINDS[r[col["kind of child"]]]
                    required = "required" in col and r[col["required"]] == "yes"
                    since = re.match(r"(\d\.\d)", r[col["since"]])
                    for tag in element_names(n, r[col["element"]]):
                        rows.append((tag, reg, typ, vmax, macro, required,
                                     since.group(1) if since else None))
                add(name, rows=rows)
        captions = []
    for name, c in classes.items():
        for key in ("element", "otype", "kind"):
            if key not in c:
                fail(0, f"{name} has rows but no {key} in a table of classes")
        if c["rows"] is None and "item" not in c:
            fail(0, f"{name} has no member table")
    return classes


def element_names(n, cell):
    """The element of a row, or the run a row stands for ("OnHandStore02" to "OnHandStore10")."""
    m = re.fullmatch(r'"(\D+)(\d+)" to "(\D+)(\d+)"', cell)
    if not m:
        if not re.fullmatch(r'"\w+"', cell):
            fail(n, f"bad element {cell}")
        return [cell.strip('"')]
    if m.group(1) != m.group(3):
        fail(n, f"bad run {cell}")
    width = len(m.group(2))
    return [f"{m.group(1)}{k:0{width}d}" for k in range(int(m.group(2)), int(m.group(4)) + 1)]


def caption_classes(n, captions, classes):
    """The classes a member table is for: those its caption names ("A and B", "A1 to A5"), the
    four status aggregates by that phrase, or the class the line before names."""
    for line in reversed(captions[-2:]):
        names = re.findall(r"`C([A-Z]\w*)`", line)
        if len(names) == 2 and re.search(r"`C\w+` to `C\w+`", line):
            a, b = (re.fullmatch(r"(\D+)(\d)", x) for x in names)
            names = [f"{a.group(1)}{d}" for d in range(int(a.group(2)), int(b.group(2)) + 1)]
        if "four status aggregates" in line:
            names = [c for c in classes if c.endswith("StatusInfo")]
            if len(names) != 4:
                fail(n, "the four status aggregates are not in the table of classes above")
        if names:
            return names
    fail(n, "a member table whose caption names no class")


def rows_text(classes):
    out = []
    for name, c in classes.items():
        if "item" in c:
            out.append(f"list {name} element={c['element']} otype={c['otype']} iid={c['iid']} "
                       f"item={c['item']}\n")
            continue
        out.append(f"\nclass {name} element={c['element']} otype={c['otype']} kind={c['kind']} "
                   f"iid={c['iid']} children={len(c['rows'])}\n")
        for tag, reg, typ, vmax, macro, required, since in c["rows"]:
            fields = [f"  {tag:<28}", f"{reg:<13}", typ]
            if vmax is not None:
                fields.append(f"max={vmax}")
            if macro:
                fields.append("macro")
            if required:
                fields.append("required")
            if since:
                fields.append(f"since={since}")
            out.append(" ".join(fields).rstrip() + "\n")
    return "".join(out)


def committed(tables):
    """The committed classes as the generator reads them (like= expanded), in the same terms."""
    model = []
    here = os.path.dirname(os.path.abspath(__file__))
    data = os.path.join(here, "..", "data")
    gen_core.gen_family(os.path.join(data, "tags.txt"), os.path.join(data, "enums.txt"), "x", "",
                        tables, model)
    out = {}
    for c in model:
        out[c["name"]] = {"element": c["element"], "kind": c["kind"], "otype": c["otype"],
                          "iid": short_iid(c["iid"]) if c["iid"] else None,
                          "item": c["item"], "rows": c["detail_rows"]}
    return out


def check(runs, tables):
    with open(runs, encoding="utf-8") as f:
        want = parse(f.read())
    have = committed(tables)
    problems = []
    for name, c in want.items():
        h = have.get(name)
        if h is None:
            problems.append(f"{name}: not in the committed tables")
            continue
        for key in ("element", "otype", "kind", "iid", "item"):
            if key in c and str(c[key]) != str(h[key]):
                problems.append(f"{name}: {key} {h[key]}, the reference says {c[key]}")
        if c["rows"] is not None:
            rows = [(t, r, ty, m, bool(mac), req, s) for t, r, ty, m, mac, req, s in c["rows"]]
            if rows != h["rows"]:
                diff = next((k for k in range(max(len(rows), len(h["rows"])))
                             if k >= len(rows) or k >= len(h["rows"]) or rows[k] != h["rows"][k]))
                got = h["rows"][diff] if diff < len(h["rows"]) else "nothing"
                ref = rows[diff] if diff < len(rows) else "nothing"
                problems.append(f"{name}: row {diff + 1} is {got}, the reference says {ref}")
    if problems:
        raise SystemExit("\n".join(problems))
    print(f"{len(want)} response classes match")


def main():
    if sys.argv[1] == "--check":
        check(sys.argv[2], sys.argv[3:])
        return
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.stdout.write(rows_text(parse(f.read())))


if __name__ == "__main__":
    main()
