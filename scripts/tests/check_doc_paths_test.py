#!/usr/bin/env python3
"""The documents' path check on a small made-up tree: a true tree passes, each stale name fails."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader(
    "check_doc_paths", os.path.join(HERE, "..", "check-doc-paths"))
_spec = importlib.util.spec_from_loader("check_doc_paths", _loader)
docpaths = importlib.util.module_from_spec(_spec)
_loader.exec_module(docpaths)

FILES = {
    "app/ledger/CMakeLists.txt": "add_library(kj_ledger src/charge_ledger.cpp)\n"
                                 "kj_add_tests(kj_ledger_tests SOURCES tests/t.cpp)\n",
    "app/ledger/include/app/ledger/charge_ledger.h": "",
    "app/ledger/src/charge_ledger.cpp": "",
    "app/ledger/tests/t.cpp": "TEST(LedgerTest, KeepsALine) {}\nTEST_F(Ledger, OpensAgain) {}\n",
    "sim/gateway/CMakeLists.txt": "add_executable(kj_gateway_sim src/main.cpp)\n",
    "scripts/run-demo": "",
    "README.md": "# KJ\n\n| folder | what | main files |\n|---|---|---|\n"
                 "| `app/ledger` | the ledger | `charge_ledger.h`, `src/charge_ledger.cpp` |\n\n"
                 "Run `scripts/run-demo`; the simulator is "
                 "`build/release/sim/gateway/kj_gateway_sim`.\n"
                 "See [the ledger](docs/design.md#charge-ledger-appledger).\n",
    "docs/design.md": "# Design\n\n## Index\n\n"
                      "- [Charge ledger (app/ledger)](#charge-ledger-appledger)\n\n"
                      "## Charge ledger (app/ledger)\n- `charge_ledger.h` holds the ledger; "
                      "`kj_ledger_tests` tests it (`app/ledger/charge_ledger.h`).\n"
                      "- LedgerTest.KeepsALine and `Ledger.OpensAgain`, `Ledger.Opens...` pass "
                      "(see app/ledger/src/charge_ledger.cpp).\n",
    "docs/benchmarks.md": "# Benchmarks\n",
    # Markdown beside the code is read as the three documents are.
    "platform/sdk/API.md": "# API\n\nThe ledger is `app/ledger/charge_ledger.h`.\n",
    "sim/gateway/README.md": "# Gateway\n\nRun `kj_gateway_sim`; see [the top](../../README.md).\n",
}

# (expected to pass, {file: text appended})
CASES = [
    (True, {}),
    (False, {"README.md": "Also `app/gone/thing.h`.\n"}),
    (False, {"README.md": "| `app/ledger` | x | `moved_away.h` |\n"}),
    (False, {"docs/design.md": "- `kj_missing_tests` is gone.\n"}),
    (False, {"README.md": "`build/release/sim/gateway/kj_other_sim`\n"}),
    (False, {"README.md": "[x](docs/design.md#no-such-heading)\n"}),
    (False, {"docs/design.md": "\n## Vendor payments (app/vendors)\n"}),
    (False, {"docs/benchmarks.md": "[y](../README.md#nothing-here)\n"}),
    (False, {"docs/design.md": "\n## Charge ledger two (app/ledger)\n- `ledger_two.h`\n"}),
    # A path in prose, in parentheses, and a renamed test, in or out of backticks.
    (False, {"docs/design.md": "- The reader (app/ledger/src/gone_reader.h) reads.\n"}),
    (False, {"README.md": "The ledger lives in app/ledgers now.\n"}),
    (False, {"docs/design.md": "- `LedgerTest.KeepsTwoLines` shows it.\n"}),
    (False, {"docs/design.md": "- Ledger.OpensTwice shows it.\n"}),
    (False, {"docs/design.md": "- `Ledger.Closes...` shows it.\n"}),
    # A suite the tree does not have, named as a test: still a test name.
    (False, {"docs/design.md": "- `ReaderTest.Reads` shows it.\n"}),
    # A renamed suite: the test is there under another suite (LedgerTest, Ledger).
    (False, {"docs/design.md": "- `LedgerCase.KeepsALine` shows it.\n"}),
    (False, {"README.md": "Ledgers.OpensAgain shows it.\n"}),
    # A stale path, target or link in each Markdown file of the tree.
    (False, {"platform/sdk/API.md": "Also app/ledger/src/gone.cpp.\n"}),
    (False, {"platform/sdk/API.md": "Tested by `kj_sdk_tests`.\n"}),
    (False, {"sim/gateway/README.md": "See `sim/gateway/src/gone.cpp`.\n"}),
    (False, {"sim/gateway/README.md": "[design](../../docs/design.md#no-such-heading)\n"}),
    (False, {"sim/gateway/README.md": "`LedgerTest.KeepsTwoLines`\n"}),
    # Not test names nor paths: a program id, a URL's path, a placeholder.
    (True, {"docs/design.md": "- \"KVXSO.DAZIDUZ\" and http://example.com/app/none and "
                              "app/<name>.\n"}),
]


def main():
    failures = 0
    for i, (ok, additions) in enumerate(CASES):
        with tempfile.TemporaryDirectory() as root:
            for path, text in FILES.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)) or root, exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text + additions.get(path, ""))
            problems = docpaths.check(root)
            if (not problems) != ok:
                print(f"case {i}: got {problems}, wanted {'none' if ok else 'a problem'}")
                failures += 1
    print("ok" if not failures else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
