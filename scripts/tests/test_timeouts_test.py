#!/usr/bin/env python3
"""Every GoogleTest test of the build carries a time-out of its own and no stray label.

The test registration hands GoogleTest's discovery a list of property name-value pairs; an empty
value drops out of such a list and shifts the pairs after it, so a test can end up labelled
"TIMEOUT" and run under ctest's default instead of its own time-out. This reads what ctest
itself will run (ctest --show-only=json-v1) and fails on any discovered test without a TIMEOUT
property or with a label that is a property's name.

usage: test_timeouts_test.py BUILD_DIR
"""
import json
import subprocess
import sys

PROPERTY_NAMES = {"TIMEOUT", "ENVIRONMENT", "LABELS", "WORKING_DIRECTORY", "COST"}


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    shown = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                           check=True, capture_output=True, text=True).stdout
    tests = json.loads(shown)["tests"]
    faults = []
    wrong = set()
    discovered = 0
    for test in tests:
        if not any(arg.startswith("--gtest_filter=") for arg in test.get("command", [])):
            continue
        discovered += 1
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if float(props.get("TIMEOUT", 0)) <= 0:
            faults.append(f"{test['name']}: no time-out of its own")
            wrong.add(test["name"])
        stray = PROPERTY_NAMES.intersection(props.get("LABELS", []))
        if stray:
            faults.append(f"{test['name']}: labelled {sorted(stray)}")
            wrong.add(test["name"])
    if discovered == 0:
        print("no GoogleTest test found in the build", file=sys.stderr)
        return 1
    for fault in faults[:20]:
        print(fault)
    if faults:
        print(f"{len(wrong)} of {discovered} GoogleTest tests are registered wrongly")
        return 1
    print(f"{discovered} GoogleTest tests, each with a time-out of its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
