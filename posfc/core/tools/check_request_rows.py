#!/usr/bin/env python3
"""Checks the family rows against the member tables they were transcribed from.

data/request_tables.txt holds the reference's tables as printed: per request class a class line
(interface id, element name, object type id, kind) and its numbered rows (element and tag id,
registration, type, limit, required, from version); the list classes in their four-column form;
and the filtered fields (value type, maximum length, the three object type ids and interface
codes, the OR enum prefix). This tool reads them into the same shape the generator reads from the
rows (gen_core.read_classes) and compares class by class, row by row, so a row that drifts from
its table (a limit, a required mark, a version, a type, an order, an id) stops the build with
the class, the row and both readings.

Usage: check_request_rows.py --check TABLES TAGS ROWS... -- CHECKED... [--stamp FILE]: the classes of
the CHECKED row files are compared; those of ROWS (the shared aggregates, the core's classes,
which have no table here) only read, as the generator reads them together.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_core  # noqa: E402

CLASS = re.compile(r'^(?:- Class )?`C(\w+)`[:,] interface `I(\w+)` \(IID (\{[0-9A-F-]+\})[^)]*\), element name "(\w+)", '
                   r"object type id (\d+) \(.*?\), kind ([012])\b")
ROW = re.compile(r"^\| (\d+) \| (\w+) \((\d+)\) \| [^|]+ \| ([a-z ]+) \| `C(\w+)`[^|]* \| ([^|]+) \| "
                 r"(yes|no) \| (\d)\.(\d) \|(?:[^|]*\|)?$")
LIST = re.compile(r'^\| `C(\w+)` \| `I\w+` \((\{[0-9A-F-]+\})\) \| (\d+) \(`ot\w+`\), "(\w+)" \| '
                  r"`C?(\w+)` \|$")
FIELD = re.compile(r"^\| (\w+) \| (text|money|quantity|whole number|float|date|date and time) \| "
                   r"([^|]*) \| ([^|]+) \| ([^|]+) \| ([^|]+) \|$")

REGISTRATIONS = {"element": "element", "attribute": "attribute", "aggregate": "aggregate",
                 "value list": "valuelist", "aggregate list": "aggregatelist"}
FIELD_TYPES = {"text": "String", "money": "Amount", "quantity": "Quan", "whole number": "Int",
               "float": "Float", "date": "Date", "date and time": "DateTime"}


def fail(where, msg):
    raise SystemExit(f"{where}: {msg}")


def table_type(name):
    """The rows' type for a class name of the tables: CKJStringType is String, CKJENxType ENx,
    the enumeration value lists CENxList ENx, anything else the class itself."""
    m = re.fullmatch(r"KJ(EN\w+|\w+)Type", name)
    if m:
        return m.group(1)
    m = re.fullmatch(r"(EN\w+)List", name)
    if m:
        return m.group(1)
    return name


def table_limit(where, text):
    text = text.strip()
    m = re.fullmatch(r"(?:each element )?at most (\d+) characters?", text)
    if m:
        return int(m.group(1)), False
    if text == "macro allowed":
        return None, True
    if text == "date only":
        return None, True
    if text in ("—", "no bounds", "no maximum", "no macro", "full date and time"):
        return None, False
    fail(where, f"limit not understood: {text}")


def read_tables(path):
    """{class: (where, attrs, rows)}: rows as (tag, tag id, registration, type, max, flag,
    required, since), in table order."""
    classes = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            where = f"{path}:{n}"
            if not line or line.startswith("#"):
                continue
            m = CLASS.match(line)
            if m:
                name, iface, iid, element, otype, kind = m.groups()
                if iface != name:
                    fail(where, f"interface I{iface} of C{name}")
                current = classes[name] = (where, {"element": element, "otype": otype,
                                                   "kind": kind, "iid": iid}, [])
                continue
            m = ROW.match(line)
            if m:
                if current is None:
                    fail(where, "row before any class")
                num, tag, tag_id, reg, typ, limit, req, major, minor = m.groups()
                rows = current[2]
                if int(num) != len(rows) + 1:
                    fail(where, f"row {num} after {len(rows)} rows")
                vmax, flag = table_limit(where, limit)
                rows.append((tag, int(tag_id), REGISTRATIONS[reg.strip()], table_type(typ), vmax,
                             flag, req == "yes", (int(major), int(minor))))
                continue
            m = LIST.match(line)
            if m:
                name, iid, otype, element, item = m.groups()
                current = None
                if item.startswith("EN"):  # an enumeration value list: a value type of the rows
                    continue
                classes[name] = (where, {"element": element, "otype": otype, "iid": iid,
                                         "item": item, "list": True}, [])
                current = None
                continue
            m = FIELD.match(line)
            if m:
                read_field(where, m.groups(), classes)
                current = None
                continue
            fail(where, "line not understood")
    return classes


def read_field(where, groups, classes):
    """A filtered field's row: its trio as the filter templates make them."""
    name, vtype, limit, otypes, iids, prefix = (g.strip() for g in groups)
    typ = FIELD_TYPES[vtype]
    otypes = [o.strip() for o in otypes.split(",")]
    if name == "DeletedDate":
        # The range filter alone, both bounds optional; its interface id is given in words.
        r = f"{name}RangeFilter"
        classes[r] = (where, {"element": r, "otype": otypes[1], "kind": "0"},
                      [(f"From{name}", None, "element", typ, None, False, False, (1, 0)),
                       (f"To{name}", None, "element", typ, None, False, False, (1, 0))])
        return
    vmax = None if limit in ("", "none") else int(limit)
    iids = [gen_core.full_iid(i.strip()) for i in iids.split(",")]
    criterion = ("MatchStringCriterion", "ENMatchStringCriterion") if typ == "String" else \
        ("MatchNumericCriterion", "ENMatchNumericCriterion")
    v, r, o = f"{name}Filter", f"{name}RangeFilter", f"OR{name}Filters"
    classes[v] = (where, {"element": v, "otype": otypes[0], "kind": "0", "iid": iids[0]},
                  [(criterion[0], None, "element", criterion[1], None, False, True, (1, 0)),
                   (name, None, "element", typ, vmax, False, True, (1, 0))])
    classes[r] = (where, {"element": r, "otype": otypes[1], "kind": "0", "iid": iids[1]},
                  [(f"From{name}", None, "element", typ, vmax, False, True, (1, 0)),
                   (f"To{name}", None, "element", typ, vmax, False, True, (1, 0))])
    classes[o] = (where, {"element": o, "otype": otypes[2], "kind": "1", "iid": iids[2],
                          "prefix": prefix},
                  [(v, None, "aggregate", v, None, False, True, (1, 0)),
                   (r, None, "aggregate", r, None, False, True, (1, 0))])


def compare(tables, tags, classes, order, checked_files):
    """Every class of the checked row files against its table; returns the count compared."""
    count = 0
    for name in order:
        c = classes[name]
        if not any(c["where"].startswith(p + ":") for p in checked_files):
            continue
        where = c["where"]
        if name not in tables:
            fail(where, f"{name} has no table")
        twhere, tattrs, trows = tables[name]
        attrs = dict(c["attrs"])
        if "iid" in attrs:
            attrs["iid"] = gen_core.full_iid(attrs["iid"])
        for key, want in tattrs.items():
            if key == "list":
                continue
            got = attrs.get(key)
            if key == "item":
                got = got and table_type(got)
            if key == "prefix" and "prefix" not in attrs:
                got = None
            if got != want:
                fail(where, f"{name}: {key} is {got}, the table ({twhere}) says {want}")
        rows = [(w, gen_core.parse_row(w, f, tags)) for w, f in c["children"]]
        if trows and len(rows) != len(trows):
            fail(where, f"{name} has {len(rows)} rows, the table ({twhere}) {len(trows)}")
        for i, (trow, (rwhere, row)) in enumerate(zip(trows, rows), 1):
            tag, reg, typ, vmin, vmax, flag, required, since = row
            ttag, ttag_id, treg, ttyp, tmax, tflag, treq, tsince = trow
            ours = (tag, reg, typ, vmax, flag, required, since)
            theirs = (ttag, treg, ttyp, tmax, tflag, treq, tsince)
            if ttag_id is not None and tags.get(tag) != ttag_id:
                fail(rwhere, f"{name} row {i}: tag {tag} is {tags.get(tag)}, the table says "
                             f"{ttag} ({ttag_id})")
            if ours != theirs or vmin is not None:
                fail(rwhere, f"{name} row {i} reads {ours}, the table ({twhere}) {theirs}")
        count += 1
    return count


def main():
    args = sys.argv[1:]
    stamp = None
    if "--stamp" in args:
        i = args.index("--stamp")
        stamp = args[i + 1]
        del args[i:i + 2]
    if len(args) < 5 or args[0] != "--check" or "--" not in args:
        fail("check_request_rows.py", "usage: --check TABLES TAGS ROWS... -- CHECKED... [--stamp FILE]")
    sep = args.index("--")
    tables_path, tags_path, *context = args[1:sep]
    checked = args[sep + 1:]
    tables = read_tables(tables_path)
    tags = {n: i for i, n in enumerate(gen_core.read_tags(tags_path))}
    classes, order = gen_core.read_classes(context + checked)
    count = compare(tables, tags, classes, order, checked)
    missing = sorted(set(tables) - {n for n in order if n in tables})
    if missing:
        fail(tables_path, f"no rows for {', '.join(missing)}")
    print(f"{count} classes match their tables")
    if stamp:
        with open(stamp, "w", encoding="utf-8") as f:
            f.write(f"{count}\n")


if __name__ == "__main__":
    main()
