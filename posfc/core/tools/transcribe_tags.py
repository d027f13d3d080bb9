#!/usr/bin/env python3
"""Transcribes the kjposXML tag names from the message-set reference text into data/tags.txt.

The reference lists the names in runs of fifty, one bullet per run ("- 0 to 49: ALU, ALUFilter,
..."); data/tag_runs.txt holds those runs as committed input. The run bounds are checked against
the names found, so a dropped or doubled name fails here rather than shifting every later tag
id. Usage: transcribe_tags.py RUNS [OUT], or --check RUNS LIST; without OUT the list is written
to standard output. --check (a CTest test) compares the transcription with the committed list.
"""
import re
import sys

RUN = re.compile(r"^- (\d+) to (\d+): (.*)\.\s*$")


def transcribe(text):
    names = []
    for line in text.splitlines():
        m = RUN.match(line)
        if not m:
            continue
        first, last, body = int(m.group(1)), int(m.group(2)), m.group(3)
        run = [n.strip() for n in body.split(",")]
        if first != len(names) or last - first + 1 != len(run):
            raise SystemExit(f"run {first} to {last}: {len(run)} names after {len(names)}")
        names.extend(run)
    if len(names) != 1084:
        raise SystemExit(f"{len(names)} names, expected 1084")
    return names


def main():
    if sys.argv[1] == "--check":
        # --check RUNS LIST: 0 when LIST is the transcription of RUNS.
        with open(sys.argv[2], encoding="utf-8") as f:
            names = transcribe(f.read())
        with open(sys.argv[3], encoding="utf-8") as f:
            committed = f.read().splitlines()
        if names != committed:
            diff = [i for i in range(min(len(names), len(committed))) if names[i] != committed[i]]
            raise SystemExit(f"tag list differs from the transcription (first at id {diff[:1]})")
        print(f"{len(names)} tag names match")
        return
    with open(sys.argv[1], encoding="utf-8") as f:
        names = transcribe(f.read())
    out = "".join(n + "\n" for n in names)
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write(out)
    else:
        sys.stdout.write(out)


if __name__ == "__main__":
    main()
