#!/usr/bin/env python3
"""The layering check on small made-up trees: each wrong arrow is found, each allowed one passes.
Trees of includes alone are checked without CMake; trees with CMake files are configured by
CMake, as the check configures the real tree, and their cases run a few at a time."""
import concurrent.futures
import importlib.machinery
import importlib.util
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader(
    "check_layering", os.path.join(HERE, "..", "check-layering"))
_spec = importlib.util.spec_from_loader("check_layering", _loader)
layering = importlib.util.module_from_spec(_spec)
_loader.exec_module(layering)

LIBS = ["platform/win", "common", "utils/Img", "scanners/Drv", "firstfamily/Api", "sim/dev",
        "opos/Constants", "opos/so/Svc", "automation/Auto", "sim/paper", "sim/other",
        "app/shell", "app/testing", "app/sidedb", "app/reconcile", "scanners/TarnFrame",
        "scanners/KVXSorl_AgentDll"]
HEADERS = ["platform/win/include/platform/win/clock.h", "app/shell/include/app/shell/form.h",
           "scanners/Drv/include/Drv/Frame.h", "sim/dev/include/sim/dev/device.h",
           "common/include/ErrorUtils.h", "app/testing/include/app/testing/fixture.h",
           "app/sidedb/include/app/sidedb/side_database.h",
           "app/reconcile/include/app/reconcile/sync_messages.h",
           "opos/Constants/include/Constants/Constants.h", "opos/so/Svc/include/Svc/Svc.h",
           "automation/Auto/include/Auto/Auto.h",
           "sim/paper/include/sim/paper/check_print.h", "sim/other/include/sim/other/other.h",
           "scanners/TarnFrame/include/TarnFrame/Frame.h",
           "scanners/KVXSorl_AgentDll/include/KVXSorl_AgentDll/UsbLink.h"]


def touch(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "a").close()


# No CMake file in the tree: the include cases check includes alone.
NO_CMAKE = layering.CMakeGraph()

# The top CMakeLists.txt of a made-up tree with CMake files, as the real one is laid out: the
# tree's cmake/ folder on the module path, its helpers included, every component folder added
# (one its parent adds itself is left to it). A case's text for "CMakeLists.txt" runs after the
# folders are added, its text for "CMakeLists.txt:before" before them.
TOP = """cmake_minimum_required(VERSION 3.20)
# (The compiler is taken as it is: each case configures in a tenth of a second.)
set(CMAKE_CXX_COMPILER_FORCED TRUE)
set(CMAKE_CXX_COMPILER_ID_RUN TRUE)
set(CMAKE_CXX_COMPILER_ID GNU)
project(layering_case CXX)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake)
function(kj_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
endfunction()
"""
SOURCE_RE = re.compile(r"(?<![${A-Za-z0-9_./-])([A-Za-z0-9_./-]+\.(?:cpp|c|h))\b")


def write_cmake_tree(root, files):
    """Writes `files` ({path: text}) and the top CMakeLists.txt that adds their folders, and
    makes every source their CMake files name (CMake refuses a missing one)."""
    before, after = files.get("CMakeLists.txt:before", ""), files.get("CMakeLists.txt", "")
    for path, text in files.items():
        if path.startswith("CMakeLists.txt"):
            continue
        touch(os.path.join(root, path))
        with open(os.path.join(root, path), "a") as f:
            f.write(text)
    folders = sorted({os.path.dirname(p) for p in files
                      if p.endswith("/CMakeLists.txt")})
    added = []
    for folder in folders:
        parent = max((f for f in folders if folder.startswith(f + "/")), key=len, default=None)
        with open(os.path.join(root, folder, "CMakeLists.txt")) as f:
            text = f.read()
        for name in SOURCE_RE.findall(text) + ["src/a.cpp", "src/b.cpp", "src/p.cpp",
                                               "src/helper.cpp"]:
            touch(os.path.join(root, folder, name))
        if parent:
            with open(os.path.join(root, parent, "CMakeLists.txt")) as f:
                if re.search(r"add_subdirectory\(\s*%s\s*\)" % re.escape(folder[len(parent) + 1:]),
                             f.read()):
                    continue
        added.append(folder)
    helpers = "".join(f"include(${{CMAKE_SOURCE_DIR}}/cmake/{n})\n"
                      for n in sorted(os.listdir(os.path.join(root, "cmake")))
                      if n.startswith("Helpers")) if os.path.isdir(os.path.join(root, "cmake")) \
        else ""
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write(TOP + before + helpers + "".join(f"add_subdirectory({d})\n" for d in added) +
                after)


def in_parallel(label, cases, run):
    """Runs run(case) -> None or a failure's words for each case, a few trees configured at a
    time; prints each failure and returns how many there were."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        said = list(pool.map(run, cases))
    for i, words in enumerate(said):
        if words:
            print(f"{label} {i}: {words}")
    return sum(1 for w in said if w)


def make_tree(root):
    for lib in LIBS:
        touch(os.path.join(root, lib, "CMakeLists.txt"))
    for h in HEADERS:
        touch(os.path.join(root, h))


# (expected to pass, including file, include text)
CASES = [
    (True, "app/shell/src/form.cpp", "app/shell/form.h"),
    (True, "app/shell/src/form.cpp", "platform/win/clock.h"),
    (True, "scanners/Drv/src/Drv.cpp", "ErrorUtils.h"),
    (True, "scanners/Drv/tests/drv_test.cpp", "sim/dev/device.h"),
    (True, "sim/dev/src/device.cpp", "platform/win/clock.h"),
    (True, "sim/dev/tests/dev_test.cpp", "Drv/Frame.h"),
    (True, "app/shell/tests/form_test.cpp", "app/testing/fixture.h"),
    (True, "app/testing/src/fixture.cpp", "sim/dev/device.h"),
    (False, "platform/win/src/clock.cpp", "app/shell/form.h"),
    (False, "common/ErrorUtils.cpp", "Drv/Frame.h"),
    (False, "scanners/Drv/src/Drv.cpp", "sim/dev/device.h"),
    (False, "sim/dev/src/device.cpp", "Drv/Frame.h"),
    (False, "sim/dev/include/sim/dev/x.h", "ErrorUtils.h"),
    (False, "sim/dev/tests/dev_test.cpp", "app/shell/form.h"),
    # Simulators share the simulated paper, and nothing else of each other.
    (True, "sim/dev/src/device.cpp", "sim/paper/check_print.h"),
    (False, "sim/dev/src/device.cpp", "sim/other/other.h"),
    (False, "sim/paper/src/check_print.cpp", "sim/dev/device.h"),
    (False, "app/shell/src/form.cpp", "app/testing/fixture.h"),
    (False, "utils/Img/src/img.cpp", "../../../app/shell/include/app/shell/form.h"),
    # The side database sits below the other app libraries: the shell only.
    (True, "app/reconcile/src/import.cpp", "app/sidedb/side_database.h"),
    (True, "app/sidedb/src/side_database.cpp", "app/shell/form.h"),
    (True, "app/sidedb/tests/side_database_test.cpp", "app/reconcile/sync_messages.h"),
    (False, "app/sidedb/src/side_database.cpp", "app/reconcile/sync_messages.h"),
    # The automation objects stand over the point-of-sale libraries of their layer: they may
    # include a service object's or the constants' headers, never the other way round.
    (True, "automation/Auto/src/auto.cpp", "Constants/Constants.h"),
    (True, "automation/Auto/src/auto.cpp", "Svc/Svc.h"),
    (True, "opos/so/Svc/src/svc.cpp", "Constants/Constants.h"),
    (True, "automation/Auto/src/auto.cpp", "Drv/Frame.h"),
    (False, "opos/so/Svc/src/svc.cpp", "Auto/Auto.h"),
    (False, "opos/so/Svc/include/Svc/Svc.h", "Auto/Auto.h"),
    (False, "opos/Constants/src/constants.cpp", "Auto/Auto.h"),
    (False, "scanners/Drv/src/Drv.cpp", "Auto/Auto.h"),
    (True, "app/shell/src/form.cpp", "Auto/Auto.h"),
    # The second family's frame lies below the agent, and the agent below the drivers.
    (True, "scanners/KVXSorl_AgentDll/src/UsbLink.cpp", "TarnFrame/Frame.h"),
    (True, "scanners/Drv/src/Drv.cpp", "TarnFrame/Frame.h"),
    (True, "scanners/Drv/src/Drv.cpp", "KVXSorl_AgentDll/UsbLink.h"),
    (True, "scanners/TarnFrame/src/Frame.cpp", "ErrorUtils.h"),
    (False, "scanners/KVXSorl_AgentDll/src/UsbLink.cpp", "Drv/Frame.h"),
    (False, "scanners/KVXSorl_AgentDll/tests/Agent_test.cpp", "Drv/Frame.h"),
    (False, "scanners/TarnFrame/src/Frame.cpp", "Drv/Frame.h"),
    (False, "scanners/TarnFrame/src/Frame.cpp", "KVXSorl_AgentDll/UsbLink.h"),
]


# The libraries that know no forms (the engine, the shell's core) on a tree with CMake files: a
# link or an include that reaches the forms runtime, directly or through another library, fails.
FORMS_TREE = {
    "platform/ui": "add_library(platform_ui src/form.cpp)\n",
    "platform/win": "add_library(platform_win src/clock.cpp)\n",
    "app/shell": "add_library(kj_shell src/logs.cpp)\n"
                 "target_link_libraries(kj_shell PUBLIC platform_win)\n"
                 "kj_add_tests(kj_shell_tests SOURCES tests/t.cpp LIBS kj_shell kj_shell_forms)\n"
                 "add_subdirectory(forms)\n",
    "app/shell/forms": "add_library(kj_shell_forms src/branded_form.cpp)\n"
                       "target_link_libraries(kj_shell_forms PUBLIC kj_shell platform_ui)\n",
    "app/payments": "add_library(kj_payments src/query.cpp)\n"
                    "target_link_libraries(kj_payments PUBLIC kj_shell)\n",
    "app/engine": "add_library(kj_engine src/submit.cpp)\n"
                  "target_link_libraries(kj_engine PUBLIC kj_payments # the gateway client\n"
                  "                      PRIVATE kj_shell)\n"
                  "add_executable(kj_engine_tests tests/t.cpp)\n"
                  "target_link_libraries(kj_engine_tests PRIVATE kj_engine kj_shell_forms)\n",
}
FORMS_ORDER_DOC = ("The libraries, lowest first (each includes only libraries before it): "
                   "`kj_shell`; `kj_shell_forms`, `kj_payments`; `kj_engine`.\n")
FORMS_HEADERS = ["platform/ui/include/platform/ui/form.h",
                 "app/shell/include/app/shell/logs.h",
                 "app/shell/forms/include/app/shell/forms/branded_form.h",
                 "app/payments/include/app/payments/query.h"]
# (expected to pass, {file: text appended}) over FORMS_TREE.
FORMS_CASES = [
    (True, {}),
    # The forms part and the windows may use the runtime; tests of the engine may use the forms.
    (True, {"app/shell/forms/src/branded_form.cpp": '#include "platform/ui/form.h"\n',
            "app/engine/tests/t.cpp": '#include "app/shell/forms/branded_form.h"\n',
            "app/engine/src/submit.cpp": '#include "app/shell/logs.h"\n'}),
    (False, {"app/shell/CMakeLists.txt":
             "target_link_libraries(kj_shell PRIVATE platform_ui)\n"}),
    (False, {"app/payments/CMakeLists.txt":
             "target_link_libraries(kj_payments PUBLIC\n  kj_shell_forms)\n"}),
    (False, {"app/engine/src/submit.cpp": '#include "platform/ui/form.h"\n'}),
    (False, {"app/shell/src/logs.cpp": '#include "app/shell/forms/branded_form.h"\n'}),
    # Through another library's header: the engine includes the payments, which include a form.
    (False, {"app/engine/src/submit.cpp": '#include "app/payments/query.h"\n',
             "app/payments/include/app/payments/query.h":
             '#include "app/shell/forms/branded_form.h"\n'}),
]


def merged(*parts):
    """One tree's files from several {path: text}: texts of the same path joined in turn."""
    out = {}
    for part in parts:
        for path, text in part.items():
            out[path] = out.get(path, "") + text
    return out


def cmake_case(files, ok, wanted=None, allow=None):
    """Configures a tree of `files` and checks it: None when the outcome is the one wanted,
    else what went wrong."""
    with tempfile.TemporaryDirectory() as root:
        write_cmake_tree(root, files)
        problems, _ = layering.check(root, allow or {})
    if (not problems) != ok or (wanted and not any(wanted in p for p in problems)):
        return f"got {problems}, wanted {wanted or ('none' if ok else 'a problem')}"
    return None


def forms_cases():
    base = merged({f"{lib}/CMakeLists.txt": text for lib, text in FORMS_TREE.items()},
                  {h: "" for h in FORMS_HEADERS}, {"docs/design.md": FORMS_ORDER_DOC})
    return in_parallel("forms case", FORMS_CASES,
                       lambda case: cmake_case(merged(base, case[1]), case[0]))

# Links obey the layers as includes do: (expected to pass, {folder: CMake text appended}).
LINK_TREE = {
    "platform/win": "add_library(platform_win STATIC src/clock.cpp)\n",
    "opos/so/Svc": "add_library(svc_core STATIC src/svc.cpp)\n"
                   "target_link_libraries(svc_core PUBLIC platform_win)\n",
    "automation/Auto": "add_library(auto_core STATIC src/auto.cpp)\n"
                       "target_link_libraries(auto_core PUBLIC svc_core)\n",
}
LINK_CASES = [
    (True, {}),
    # A service object that links an automation object runs back up a layer.
    (False, {"opos/so/Svc": "target_link_libraries(svc_core PRIVATE\n  auto_core)\n"}),
    (False, {"platform/win": "target_link_libraries(platform_win PUBLIC svc_core)\n"}),
    # Test programs and libraries built from test code alone may link what their tests drive.
    (True, {"opos/so/Svc": "add_executable(svc_tests tests/t.cpp)\n"
                           "target_link_libraries(svc_tests PRIVATE auto_core)\n"}),
    (True, {"opos/so/Svc": "add_library(svc_fixture STATIC tests/fixture.cpp)\n"
                           "target_link_libraries(svc_fixture PUBLIC auto_core)\n"}),
    # The same wrong link written inside a function of the folder, of the build's helpers, or
    # through a variable, a list or a loop, is read as it is written plainly.
    (False, {"opos/so/Svc": "function(svc_part name)\n  add_library(${name} STATIC src/p.cpp)\n"
                           "  target_link_libraries(${name} PRIVATE auto_core)\n"
                           "endfunction()\nsvc_part(svc_extra)\n"}),
    (False, {"opos/so/Svc": "svc_helper(svc_extra LIBS auto_core)\n"}),
    (True, {"opos/so/Svc": "svc_helper(svc_extra LIBS platform_win)\n"}),
    (False, {"opos/so/Svc": "set(svc_deps platform_win auto_core)\n"
                           "target_link_libraries(svc_core PRIVATE ${svc_deps})\n"}),
    (False, {"opos/so/Svc": "set(svc_deps platform_win)\nlist(APPEND svc_deps auto_core)\n"
                           "set(svc_self svc_core)\n"
                           "target_link_libraries(${svc_self} PRIVATE ${svc_deps})\n"}),
    (False, {"opos/so/Svc": "foreach(dep IN ITEMS platform_win auto_core)\n"
                           "  target_link_libraries(svc_core PRIVATE ${dep})\nendforeach()\n"}),
    (False, {"opos/so/Svc": "foreach(kind a b)\n  add_library(svc_${kind} STATIC src/${kind}.cpp)\n"
                           "  if(kind STREQUAL b)\n"
                           "    target_link_libraries(svc_${kind} PRIVATE auto_core)\n"
                           "  endif()\nendforeach()\n"}),
    # CMake's own variables and found libraries are outside the tree.
    (True, {"opos/so/Svc": "find_library(EXT_LIBRARY NAMES m c PATH_SUFFIXES x86_64-linux-gnu aarch64-linux-gnu)\n"
                          "target_link_libraries(svc_core PRIVATE ${CMAKE_DL_LIBS} ${EXT_LIBRARY})\n"}),
    # A variable set in another file, or a global property, holds the link as CMake computes it.
    (False, {"CMakeLists.txt:before": "set(svc_deps_from_elsewhere auto_core)\n",
             "opos/so/Svc": "target_link_libraries(svc_core PRIVATE ${svc_deps_from_elsewhere})\n"}),
    (False, {"CMakeLists.txt:before": "set_property(GLOBAL PROPERTY SVC_DEPS auto_core)\n",
             "opos/so/Svc": "get_property(svc_deps GLOBAL PROPERTY SVC_DEPS)\n"
                           "target_link_libraries(svc_core PRIVATE ${svc_deps})\n"}),
    (False, {"opos/so/Svc": "target_link_libraries(svc_core PRIVATE $<$<BOOL:ON>:auto_core>)\n"}),
]
# A file a folder include()s is read as CMake reads it, in the folder's scope: a wrong link
# written there fails as one written in the CMakeLists; a file the check cannot read fails,
# naming it. (expected to pass, {path: text}, wanted text of the problem) over LINK_TREE.
INCLUDE_CASES = [
    (True, {"opos/so/Svc/parts.cmake": "target_link_libraries(svc_core PRIVATE platform_win)\n",
            "opos/so/Svc/CMakeLists.txt": "include(parts.cmake)\n"}, None),
    (False, {"opos/so/Svc/parts.cmake": "target_link_libraries(svc_core PRIVATE auto_core)\n",
             "opos/so/Svc/CMakeLists.txt": "include(${CMAKE_CURRENT_SOURCE_DIR}/parts.cmake)\n"},
     "links auto_core"),
    # From another folder, through a function it defines, and through a file it includes.
    (False, {"automation/Auto/tools/link.cmake":
             "function(link_up t)\n  target_link_libraries(${t} PRIVATE auto_core)\n"
             "endfunction()\n",
             "opos/so/Svc/more.cmake":
             "include(${CMAKE_SOURCE_DIR}/automation/Auto/tools/link.cmake)\n",
             "opos/so/Svc/CMakeLists.txt": "include(more.cmake)\nlink_up(svc_core)\n"},
     "links auto_core"),
    # A module of the tree's cmake/ folder by name is read; one of CMake's own is outside it.
    (False, {"cmake/SvcParts.cmake": "target_link_libraries(svc_core PRIVATE auto_core)\n",
             "opos/so/Svc/CMakeLists.txt": "include(SvcParts)\n"}, "links auto_core"),
    (True, {"opos/so/Svc/CMakeLists.txt": "include(GoogleTest)\ninclude(CheckLinkerFlag)\n"},
     None),
    # A file CMake cannot include fails the configure, and the check with it, naming it: a
    # missing file, one named through a variable set in another folder (empty here), one
    # outside the tree that is not there; a missing OPTIONAL one is CMake's own choice.
    (False, {"opos/so/Svc/CMakeLists.txt": "include(${CMAKE_CURRENT_SOURCE_DIR}/gone.cmake)\n"},
     "opos/so/Svc/gone.cmake"),
    (False, {"platform/win/CMakeLists.txt": "set(svc_parts parts.cmake)\n",
             "opos/so/Svc/CMakeLists.txt": "include(${svc_parts})\n"},
     "include called with wrong number of arguments"),
    (False, {"opos/so/Svc/CMakeLists.txt": "include(/usr/share/cmake/outside.cmake)\n"},
     "/usr/share/cmake/outside.cmake"),
    (True, {"opos/so/Svc/CMakeLists.txt": "include(gone.cmake OPTIONAL)\n"}, None),
    (False, {"CMakeLists.txt": "include(${CMAKE_SOURCE_DIR}/cmake/gone.cmake)\n"},
     "cmake/gone.cmake"),
]

def ALL_BUT(target):
    """`target` as a link of every target but itself (CMake refuses a target linking itself)."""
    return f"$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,{target}>>:{target}>"


# Every place CMake takes a link from is read: the top CMakeLists.txt and the files of cmake/ it
# includes, a library's test folders (a link given there to the library's own target is the
# library's), link properties and link_libraries(); an included file's CMAKE_CURRENT_LIST_DIR
# is its own folder. (expected to pass, {path: text}, wanted text of the problem) over LINK_TREE.
LINK_PLACE_CASES = [
    (False, {"CMakeLists.txt": "target_link_libraries(svc_core PRIVATE auto_core)\n"},
     "svc_core links auto_core"),
    (False, {"CMakeLists.txt": "include(SvcLinks)\n",
             "cmake/SvcLinks.cmake": "target_link_libraries(svc_core PRIVATE auto_core)\n"},
     "svc_core links auto_core"),
    (False, {"CMakeLists.txt": "include(${CMAKE_CURRENT_SOURCE_DIR}/cmake/links.cmake)\n",
             "cmake/links.cmake": "set(up auto_core)\n"
                                  "target_link_libraries(svc_core PRIVATE ${up})\n"},
     "svc_core links auto_core"),
    (True, {"CMakeLists.txt": "include(SvcLinks)\n",
            "cmake/SvcLinks.cmake": "target_link_libraries(auto_core PRIVATE svc_core)\n"}, None),
    # A library's test folder: its own test programs and fixtures may link what they drive,
    # the library's production target may not.
    (False, {"opos/so/Svc/tests/CMakeLists.txt":
             "add_executable(svc_tests t.cpp)\n"
             "target_link_libraries(svc_core PRIVATE auto_core)\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/bench/x/CMakeLists.txt":
             "set_property(TARGET svc_core APPEND PROPERTY LINK_LIBRARIES auto_core)\n"},
     "svc_core links auto_core"),
    (True, {"opos/so/Svc/tests/CMakeLists.txt":
            "add_executable(svc_tests t.cpp)\n"
            "target_link_libraries(svc_tests PRIVATE auto_core)\n"
            "add_library(svc_fixture STATIC fixture.cpp)\n"
            "target_link_libraries(svc_fixture PUBLIC auto_core)\n"}, None),
    # Link properties, however many targets or values they name.
    (False, {"opos/so/Svc/CMakeLists.txt":
             "set_property(TARGET svc_core APPEND PROPERTY LINK_LIBRARIES auto_core)\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "set_property(TARGET svc_core PROPERTY INTERFACE_LINK_LIBRARIES platform_win "
             "auto_core)\n"}, "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "set_target_properties(svc_core PROPERTIES POSITION_INDEPENDENT_CODE ON\n"
             "  INTERFACE_LINK_LIBRARIES \"platform_win;auto_core\")\n"},
     "svc_core links auto_core"),
    (False, {"CMakeLists.txt":
             "set_target_properties(platform_win svc_core PROPERTIES LINK_LIBRARIES auto_core)\n"},
     "platform_win links auto_core"),
    (True, {"opos/so/Svc/CMakeLists.txt":
            "set_target_properties(svc_core PROPERTIES POSITION_INDEPENDENT_CODE ON\n"
            "  INTERFACE_LINK_LIBRARIES platform_win LINK_DEPENDS exports.map)\n"
            "set_property(TARGET svc_core APPEND PROPERTY LINK_DEPENDS auto_core.map)\n"}, None),
    (False, {"CMakeLists.txt:before": "set_property(GLOBAL PROPERTY SVC_PROPERTY LINK_LIBRARIES)\n",
             "opos/so/Svc/CMakeLists.txt":
             "get_property(p GLOBAL PROPERTY SVC_PROPERTY)\n"
             "set_property(TARGET svc_core PROPERTY ${p} auto_core)\n"}, "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "set_property(TARGET svc_core PROPERTY LINK_LIBRARIES $<$<BOOL:ON>:auto_core>)\n"},
     "svc_core links auto_core"),
    # link_libraries(): every target the folder makes after it, and every one below it for the
    # top's.
    (False, {"opos/so/Svc/extra/CMakeLists.txt":
             "link_libraries(auto_core)\nadd_library(svc_extra STATIC src/a.cpp)\n"},
     "svc_extra links auto_core"),
    (False, {"CMakeLists.txt:before": "link_libraries(" + ALL_BUT("svc_core") + ")\n"},
     "platform_win links svc_core"),
    (True, {"opos/so/Svc/extra/CMakeLists.txt":
            "link_libraries(platform_win)\nadd_library(svc_extra STATIC src/a.cpp)\n"}, None),
    (False, {"CMakeLists.txt:before": "set_property(GLOBAL PROPERTY SVC_LIBS auto_core)\n",
             "opos/so/Svc/extra/CMakeLists.txt":
             "get_property(l GLOBAL PROPERTY SVC_LIBS)\nlink_libraries(${l})\n"
             "add_library(svc_extra STATIC src/a.cpp)\n"}, "svc_extra links auto_core"),
    # CMAKE_CURRENT_LIST_DIR in a file included from another folder is that file's folder: its
    # own neighbour is read (a link there fails, a sound one passes), not a same-named file of
    # the including folder.
    (False, {"opos/so/Svc/CMakeLists.txt": "include(${CMAKE_SOURCE_DIR}/cmake/svc/entry.cmake)\n",
             "cmake/svc/entry.cmake": "include(${CMAKE_CURRENT_LIST_DIR}/links.cmake)\n",
             "cmake/svc/links.cmake": "target_link_libraries(svc_core PRIVATE auto_core)\n",
             "opos/so/Svc/links.cmake": "target_link_libraries(svc_core PRIVATE platform_win)\n"},
     "svc_core links auto_core"),
    (True, {"opos/so/Svc/CMakeLists.txt": "include(${CMAKE_SOURCE_DIR}/cmake/svc/entry.cmake)\n",
            "cmake/svc/entry.cmake": "include(${CMAKE_CURRENT_LIST_DIR}/links.cmake)\n",
            "cmake/svc/links.cmake": "target_link_libraries(svc_core PRIVATE platform_win)\n"},
     None),
    (False, {"CMakeLists.txt:before": "include(cmake/svc/entry.cmake)\n",
             "cmake/svc/entry.cmake": "include(${CMAKE_CURRENT_LIST_DIR}/links.cmake)\n",
             "cmake/svc/links.cmake": "link_libraries(" + ALL_BUT("auto_core") + ")\n"},
     "svc_core links auto_core"),
    # Whatever CMake syntax makes a link, CMake's graph holds it: a call or code run through
    # cmake_language, a bracket argument, a command behind a bracket comment on its line,
    # names set by cmake_path or separate_arguments, ${ARGV1} in a function, a module found on
    # a folder's own CMAKE_MODULE_PATH.
    (False, {"opos/so/Svc/CMakeLists.txt":
             "cmake_language(CALL target_link_libraries svc_core PRIVATE auto_core)\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "cmake_language(EVAL CODE \"target_link_libraries(svc_core PRIVATE auto_core)\")\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "target_link_libraries(svc_core PRIVATE [=[auto_core]=])\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "target_link_libraries(svc_core PRIVATE #[[ the automation object: ]] auto_core)\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "cmake_path(SET up auto_core)\ntarget_link_libraries(svc_core PRIVATE ${up})\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "separate_arguments(up UNIX_COMMAND \"platform_win auto_core\")\n"
             "target_link_libraries(svc_core PRIVATE ${up})\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "function(svc_link target)\n  target_link_libraries(${target} PRIVATE ${ARGV1})\n"
             "endfunction()\nsvc_link(svc_core auto_core)\n"},
     "svc_core links auto_core"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake)\n"
             "include(SvcParts)\n",
             "opos/so/Svc/cmake/SvcParts.cmake":
             "target_link_libraries(svc_core PRIVATE auto_core)\n"},
     "svc_core links auto_core"),
    # A source of an upper library compiled into a lower library's target runs back up as a link
    # would; a lower one's compiled into an upper target is an allowed arrow.
    (False, {"platform/win/CMakeLists.txt":
             "target_sources(platform_win PRIVATE ${CMAKE_SOURCE_DIR}/opos/so/Svc/src/svc.cpp)\n"},
     "platform_win compiles opos/so/Svc/src/svc.cpp, a source of opos/so/Svc"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "add_library(svc_more STATIC ../../../automation/Auto/src/auto.cpp)\n"},
     "svc_more compiles automation/Auto/src/auto.cpp, a source of automation/Auto"),
    (True, {"automation/Auto/CMakeLists.txt":
            "target_sources(auto_core PRIVATE ${CMAKE_SOURCE_DIR}/platform/win/src/clock.cpp)\n"},
     None),
    # A library of the tree linked by its file or its linker name, not as the target: the
    # layers would not see the arrow.
    (False, {"opos/so/Svc/CMakeLists.txt":
             "target_link_libraries(svc_core PRIVATE "
             "${CMAKE_BINARY_DIR}/automation/Auto/libauto_core.a)\n"},
     "/automation/Auto/libauto_core.a\", a library of the tree by its file"),
    (False, {"opos/so/Svc/CMakeLists.txt": "target_link_libraries(svc_core PRIVATE -lauto_core)\n"},
     "svc_core links \"-lauto_core\", a library of the tree"),
    (False, {"opos/so/Svc/CMakeLists.txt":
             "target_link_libraries(svc_core PRIVATE ${CMAKE_SOURCE_DIR}/build/libsvc_up.a)\n"},
     "a library of the tree by its file"),
    (True, {"CMakeLists.txt": "include(cmake/svc/entry.cmake)\n",
            "cmake/svc/entry.cmake": "include(${CMAKE_CURRENT_LIST_DIR}/links.cmake)\n",
            "cmake/svc/links.cmake": "target_link_libraries(svc_core PRIVATE platform_win)\n"},
     None),
]


# A helper of the build's own (cmake/), as the tree's test and benchmark helpers are written.
LINK_HELPERS = ("function(svc_helper name)\n"
                "  cmake_parse_arguments(H \"\" \"\" \"LIBS\" ${ARGN})\n"
                "  add_library(${name} STATIC src/helper.cpp)\n"
                "  target_link_libraries(${name} PRIVATE ${H_LIBS})\n"
                "endfunction()\n")


def link_cases():
    def run(case):
        ok, additions = case
        return cmake_case(merged({f"{lib}/CMakeLists.txt": text for lib, text in LINK_TREE.items()},
                                 {(path if "CMakeLists.txt" in path else
                                   f"{path}/CMakeLists.txt"): text
                                  for path, text in additions.items()},
                                 {"cmake/Helpers.cmake": LINK_HELPERS}), ok)
    return in_parallel("link case", LINK_CASES, run)


def include_file_cases(label="include case", cases=INCLUDE_CASES):
    def run(case):
        ok, files, wanted = case
        return cmake_case(merged({f"{lib}/CMakeLists.txt": text for lib, text in LINK_TREE.items()},
                                 files), ok, wanted)
    return in_parallel(label, cases, run)

# The app libraries' documented order, and cycles made by links alone: (expected to pass,
# {file: text appended}) over ORDER_TREE.
ORDER_DOC = ("## Where things go\n- **A new library**: app/<name>. The libraries, lowest first "
             "(each includes only libraries before it): `kj_shell`; `kj_ledger` (the ledger); "
             "`kj_reconcile`, `kj_vault`.\n- Next point.\n")
ORDER_TREE = {
    "app/shell/CMakeLists.txt": "add_library(kj_shell src/logs.cpp)\n",
    "app/ledger/CMakeLists.txt": "add_library(kj_ledger src/ledger.cpp)\n"
                                 "target_link_libraries(kj_ledger PUBLIC kj_shell)\n",
    "app/reconcile/CMakeLists.txt": "add_library(kj_reconcile src/run.cpp)\n"
                                    "target_link_libraries(kj_reconcile PUBLIC kj_ledger)\n",
    "app/vault/CMakeLists.txt": "add_library(kj_vault src/vault.cpp)\n"
                                "target_link_libraries(kj_vault PUBLIC kj_ledger)\n",
    "app/ledger/include/app/ledger/ledger.h": "",
    "app/reconcile/include/app/reconcile/run.h": "",
    "app/reconcile/src/run.cpp": '#include "app/ledger/ledger.h"\n',
    "platform/win/CMakeLists.txt": "add_library(platform_win src/clock.cpp)\n",
    "platform/net/CMakeLists.txt": "add_library(platform_net src/http.cpp)\n",
    "docs/design.md": ORDER_DOC,
}
ORDER_CASES = [
    (True, {}),
    # A library out of its documented order, by include or by link, in either direction.
    (False, {"app/ledger/src/ledger.cpp": '#include "app/reconcile/run.h"\n'}),
    (False, {"app/vault/CMakeLists.txt": "target_link_libraries(kj_vault PRIVATE kj_reconcile)\n"}),
    (False, {"app/ledger/CMakeLists.txt": "target_link_libraries(kj_ledger PRIVATE kj_vault)\n"}),
    # An app library the order does not name.
    (False, {"app/batch/CMakeLists.txt": "add_library(kj_batch src/batch.cpp)\n"}),
    # Tests and test-only libraries are outside the order.
    (True, {"app/ledger/CMakeLists.txt": "add_executable(kj_ledger_tests tests/t.cpp)\n"
                                         "target_link_libraries(kj_ledger_tests PRIVATE "
                                         "kj_reconcile)\n",
            "app/ledger/tests/t.cpp": '#include "app/reconcile/run.h"\n'}),
    # A cycle made by links alone, inside one layer.
    (False, {"platform/win/CMakeLists.txt": "target_link_libraries(platform_win PUBLIC platform_net)\n",
             "platform/net/CMakeLists.txt": "target_link_libraries(platform_net PUBLIC platform_win)\n"}),
    (True, {"platform/net/CMakeLists.txt": "target_link_libraries(platform_net PUBLIC platform_win)\n"}),
]
# The order's sentence reworded, emptied or gone: the rule says it cannot check, rather than
# turning itself off. (replacement of the design notes, wanted text of the problem)
ORDER_LOST = [
    (ORDER_DOC.replace("The libraries, lowest first", "The libraries, from the bottom up"),
     "no sentence"),
    (ORDER_DOC.replace("`", ""), "names no library"),
    (None, "no docs/design.md"),
]


def order_cases():
    failures = in_parallel("order case", ORDER_CASES,
                           lambda case: cmake_case(merged(ORDER_TREE, case[1]), case[0]))

    def lost(case):
        doc, wanted = case
        tree = {p: t for p, t in ORDER_TREE.items() if p != "docs/design.md"}
        if doc is not None:
            tree["docs/design.md"] = doc
        return cmake_case(tree, False, wanted)
    failures += in_parallel("order lost", ORDER_LOST, lost)
    # The same link-only cycle is found without any order to check.
    cycle = {}
    for path, text in ORDER_TREE.items():
        if path.startswith("platform/"):
            cycle[path] = text + "target_link_libraries(%s PUBLIC %s)\n" % (
                ("platform_win", "platform_net") if "win" in path else
                ("platform_net", "platform_win"))
    words = cmake_case(cycle, False, "folder cycle")
    if words:
        print(f"a cycle of links alone was not found: {words}")
        failures += 1
    return failures

# What one library takes from another of its layer goes through the other's published headers:
# a bare name reached through the other's source folder (which its CMake hands on) is refused.
# (expected to pass, including file, include text) over a reader library and a recogniser.
SEAM_FILES = ["algorithms/Rec/CMakeLists.txt", "recognition/Rev/CMakeLists.txt",
              "algorithms/Rec/include/Rec/Engine.h", "algorithms/Rec/include/Rec/readers/Band.h",
              "algorithms/Rec/src/Reader.h", "algorithms/Rec/src/tables/Table.h",
              "recognition/Rev/src/Check.h"]
SEAM_CASES = [
    (True, "recognition/Rev/src/Check.cpp", "Rec/readers/Band.h"),
    (True, "recognition/Rev/src/Engine.cpp", "Check.h"),
    (True, "algorithms/Rec/tests/reader_test.cpp", "Reader.h"),
    (True, "algorithms/Rec/src/tables/Table.cpp", "tables/Table.h"),
    (False, "recognition/Rev/src/Engine.cpp", "Reader.h"),
    (False, "recognition/Rev/src/Check.h", "tables/Table.h"),
    (False, "recognition/Rev/tests/engine_test.cpp", "Reader.h"),
    # However the include is written: a path beside the file, or one climbing out of an include
    # folder, into the other library's source folder fails; into its published one it passes.
    (False, "recognition/Rev/src/Engine.cpp", "../../../algorithms/Rec/src/Reader.h"),
    (False, "recognition/Rev/tests/engine_test.cpp", "../../../algorithms/Rec/src/tables/Table.h"),
    (False, "recognition/Rev/src/Engine.cpp", "Rec/../../src/Reader.h"),
    (True, "recognition/Rev/src/Engine.cpp", "../../../algorithms/Rec/include/Rec/Engine.h"),
    (True, "algorithms/Rec/src/tables/Table.cpp", "../Reader.h"),
]


def make_seam_tree(root):
    for path in SEAM_FILES:
        touch(os.path.join(root, path))


def include_cases(label, cases, make):
    """Each (expected to pass, including file, include text) on a tree that `make` lays out."""
    failures = 0
    for i, (ok, source, include) in enumerate(cases):
        with tempfile.TemporaryDirectory() as root:
            make(root)
            touch(os.path.join(root, source))
            with open(os.path.join(root, source), "w") as f:
                f.write(f'#include <string>\n#include "{include}"\n')
            problems, _ = layering.check(root, {}, graph=NO_CMAKE)
            if (not problems) != ok:
                print(f"{label} {i}: {source} including {include}: got {problems}, wanted "
                      f"{'no problem' if ok else 'a problem'}")
                failures += 1
    return failures


def main():
    failures = include_cases("case", CASES, make_tree)
    # A top folder holding a library needs a layer before anything passes.
    with tempfile.TemporaryDirectory() as root:
        make_tree(root)
        touch(os.path.join(root, "newtop", "Lib", "CMakeLists.txt"))
        problems, _ = layering.check(root, {}, graph=NO_CMAKE)
        if not problems:
            print("a library under a top folder without a layer passed")
            failures += 1
    # An allowed exception is used when it matches, and flagged once it matches nothing.
    with tempfile.TemporaryDirectory() as root:
        make_tree(root)
        src = "sim/dev/src/device.cpp"
        touch(os.path.join(root, src))
        with open(os.path.join(root, src), "w") as f:
            f.write('#include "Drv/Frame.h"\n')
        problems, used = layering.check(root, {(src, "scanners/Drv"): "reason"}, graph=NO_CMAKE)
        if problems or used != {(src, "scanners/Drv")}:
            print(f"allowed exception not applied: {problems}")
            failures += 1
        problems, _ = layering.check(root, {("sim/dev/src/gone.cpp", "scanners/Drv"): "reason"},
                                     graph=NO_CMAKE)
        if len(problems) != 2:
            print(f"a stale exception should fail beside the arrow itself: {problems}")
            failures += 1
    # Folder cycles among the libraries' own code fail, also inside one layer; a test's include
    # makes no cycle; an allowed cycle passes and a stale allowed one fails.
    cycle_cases = [
        (False, [("app/a/src/a.cpp", "app/b/b.h"), ("app/b/src/b.cpp", "app/c/c.h"),
                 ("app/c/src/c.cpp", "app/a/a.h")], {}),
        (True, [("app/a/src/a.cpp", "app/b/b.h"), ("app/b/tests/b_test.cpp", "app/a/a.h")], {}),
        (True, [("app/a/src/a.cpp", "app/b/b.h"), ("app/b/src/b.cpp", "app/c/c.h")], {}),
        (True, [("app/a/src/a.cpp", "app/b/b.h"), ("app/b/src/b.cpp", "app/a/a.h")],
         {("app/a", "app/b"): "reason"}),
        (False, [("app/a/src/a.cpp", "app/b/b.h")], {("app/a", "app/b"): "reason"}),
    ]
    for i, (ok, includes, cycles) in enumerate(cycle_cases):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root)
            for lib in ("app/a", "app/b", "app/c"):
                touch(os.path.join(root, lib, "CMakeLists.txt"))
                name = lib.split("/")[1]
                touch(os.path.join(root, lib, "include", "app", name, name + ".h"))
            for source, include in includes:
                touch(os.path.join(root, source))
                with open(os.path.join(root, source), "a") as f:
                    f.write(f'#include "{include}"\n')
            problems, _ = layering.check(root, {}, cycles, graph=NO_CMAKE)
            if (not problems) != ok:
                print(f"cycle case {i}: got {problems}, wanted {'none' if ok else 'a problem'}")
                failures += 1
    failures += forms_cases()
    failures += link_cases()
    failures += include_file_cases()
    failures += include_file_cases("link place case", LINK_PLACE_CASES)
    failures += order_cases()
    failures += include_cases("seam case", SEAM_CASES, make_seam_tree)
    print("ok" if not failures else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
