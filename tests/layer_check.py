#!/usr/bin/env python3
"""Checks the layers of src/ against the build: every source belongs to the library of its
layer, no file includes a header of a layer above its own or by a path relative to itself, and
no system header is included above src/platform. Inside a layer, folders may be kept from
headers of their own layer too (FOLDER_RULES: the window's frame never includes the app).

The build runs it before the programs, the test suite again.

Usage: layer_check.py SRC_DIR LAYER=FILE;FILE;... ...  (the build passes each layer's sources;
LAYER=UNBUILT for a layer the build leaves out: its files count as their folder's layer)
       layer_check.py --self-test   (the checker on a small tree with planted faults)

A header belongs to the layer of the source file with its name, else to its layer folder's layer
(the folder right below src/, whatever sub-folder it sits in).
Exits 1 and prints one line per fault (file:line: what is wrong).
"""
import fnmatch
import pathlib
import re
import sys

# Which layers each layer may include. platform < engine < cli, gui; the GUI part of the platform
# stands on the platform and only the windowed program uses it; cli and gui never meet.
MAY_INCLUDE = {
    "platform": {"platform"},
    "platform_gui": {"platform", "platform_gui"},
    "engine": {"engine", "platform"},
    "cli": {"cli", "engine", "platform"},
    "gui": {"gui", "engine", "platform", "platform_gui"},
}

# Above src/platform a <header> is the C++ standard library's (no ".h", no folder), the compiler's
# intrinsics (emmintrin.h and the like) or one of the
# libraries the layer's own target links. Everything else (unistd.h, sys/..., pthread.h, X11/...,
# gtk/..., GLFW/glfw3native.h, ...) is the operating system's: only src/platform includes those.
LIBRARY_HEADERS = {
    "engine": [r"pcre2\.h", r"unicode/\w+\.h"],
    "cli": [],
    "gui": [r"imgui\.h", r"imgui_internal\.h", r"imgui_stdlib\.h", r"backends/imgui_impl_\w+\.h",
            r"GLFW/glfw3\.h", r"GL/gl\.h", r"stb_\w+\.h", r"hb\.h", r"hb-ot\.h", r"unicode/\w+\.h"],
}

# Folders (below src/, sub-folders included) that must not include some headers of their own layer:
# the folder, the include names it may not use (shell patterns, as written in the #include line),
# and why. One line per rule.
FOLDER_RULES = [
    ("gui/frame", ["gui/app.h", "gui/app_*.h"], "the frame stands on its own and never includes the app"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


# The compiler's own headers: vector intrinsics belong to no operating system.
COMPILER_HEADERS = re.compile(r"^\w*intrin\.h$")


def standard_header(name):
    return ("/" not in name and "." not in name) or COMPILER_HEADERS.match(name) is not None


def folder_rule_faults(rel, name):
    """The rules of FOLDER_RULES that the include of `name` in the file `rel` breaks, one text each."""
    faults = []
    for folder, patterns, why in FOLDER_RULES:
        inside = rel.parts[:len(pathlib.PurePath(folder).parts)] == pathlib.PurePath(folder).parts
        if inside and any(fnmatch.fnmatchcase(name, p) for p in patterns):
            faults.append(f'src/{folder} includes "{name}": {why}')
    return faults


def check(src, layer_args):
    """The faults of the tree `src` under the layer lists `layer_args`, one text each."""
    layer_of_source = {}
    unbuilt = set()  # layers this build leaves out: their sources count as their folder's
    faults = []
    for arg in layer_args:
        layer, _, files = arg.partition("=")
        if files == "UNBUILT":
            unbuilt.add(layer)
            continue
        for f in filter(None, files.split(";")):
            path = pathlib.Path(f).resolve()
            if src not in path.parents:
                continue  # generated sources
            if path in layer_of_source:
                faults.append(f"{path.relative_to(src)}: in both {layer_of_source[path]} and {layer}")
            layer_of_source[path] = layer

    folder_layer = {"platform": "platform", "engine": "engine", "cli": "cli", "gui": "gui"}

    def layer_of(path):
        source = path.with_suffix(".cpp")
        return layer_of_source.get(source, folder_layer.get(path.relative_to(src).parts[0]))

    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp"))
    for path in files:
        rel = path.relative_to(src)
        if rel.parts[0] not in folder_layer or len(rel.parts) < 2:
            faults.append(f"{rel}: outside the layer folders (src/platform, engine, cli, gui)")
            continue
        if path.suffix == ".cpp" and path not in layer_of_source:
            # A file of a layer this build leaves out (or may leave out) is checked by its folder.
            if not any(u.startswith(rel.parts[0]) for u in unbuilt):
                faults.append(f"{rel}: in no layer's library (add it to src/{rel.parts[0]}/CMakeLists.txt)")
                continue
        layer = layer_of(path)
        if layer.split("_")[0] != folder_layer[rel.parts[0]]:
            faults.append(f"{rel}: built into {layer}, but lives in src/{rel.parts[0]}")
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            where = f"{rel}:{number}"
            if quote == '"' and (name.startswith(("./", "../")) or "/./" in name or "/../" in name):
                # Found beside the includer, whatever layer it reaches: the include roots never see it.
                faults.append(f'{where}: "{name}" is written relative to the file: name it from src/ ("layer/header.h")')
                continue
            if quote == '"':
                target = (src / name).resolve()
                if not target.is_file() or src not in target.parents \
                        or target.relative_to(src).parts[0] not in folder_layer:
                    faults.append(f'{where}: "{name}" is not a header of src/')
                    continue
                target_layer = layer_of(target)
                if target_layer not in MAY_INCLUDE[layer]:
                    faults.append(f'{where}: {layer} includes "{name}" of {target_layer}')
                faults.extend(f"{where}: {fault}" for fault in folder_rule_faults(rel, name))
            elif layer not in ("platform", "platform_gui") and not standard_header(name):
                if not any(re.fullmatch(p, name) for p in LIBRARY_HEADERS[layer]):
                    faults.append(f"{where}: system header <{name}> above src/platform")
    return faults, len(files)


def self_test():
    """The checker on a small tree with one planted fault of each kind: each must be reported."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root).resolve()
        tree = {
            "platform/fs_walk.cpp": '#include <dirent.h>\n#include "platform/window_system.h"\n',
            "platform/fs_walk.h": '#include "engine/result.h"\n',
            "platform/window_system.cpp": "#include <X11/Xlib.h>\n",
            "platform/window_system.h": "",
            "engine/result.h": '#include "platform/fs_walk.h"\n',
            "engine/search.cpp": "#include <pcre2.h>\n#include <unistd.h>\n#include <vector>\n",
            "engine/stray.cpp": "",
            "cli/run.cpp": '#include "gui/app.h"\n#include "../engine/result.h"\n',
            "gui/app.h": "#include <imgui.h>\n#include <gtk/gtk.h>\n",
            "gui/app.cpp": '#include "gui/app.h"\n#include "platform/window_system.h"\n',
            "gui/app_frame.h": "",
            # Sub-folders keep their layer's rules and add their own: the frame never names the app.
            "engine/walk/deep.h": '#include "gui/app.h"\n',
            "gui/frame/loop.cpp": '#include "gui/frame/frame.h"\n#include "gui/app.h"\n'
                                  '#include "gui/app_frame.h"\n#include "gui/results/table.h"\n',
            "gui/frame/frame.h": '#include "engine/result.h"\n',
            "gui/frame/fonts.cpp": "",
            "gui/framework/panel.cpp": '#include "gui/app.h"\n',
            "gui/results/table.h": '#include "gui/app.h"\n#include "gui/frame/frame.h"\n',
        }
        for name, text in tree.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        listed = lambda *names: ";".join(str(src / n) for n in names)
        faults, _ = check(src, [f"platform={listed('platform/fs_walk.cpp')}",
                                f"platform_gui={listed('platform/window_system.cpp')}",
                                f"engine={listed('engine/search.cpp')}", f"cli={listed('cli/run.cpp')}",
                                f"gui={listed('gui/app.cpp', 'gui/frame/loop.cpp', 'gui/framework/panel.cpp')}"])
    expected = [
        'cli/run.cpp:1: cli includes "gui/app.h" of gui',
        'cli/run.cpp:2: "../engine/result.h" is written relative to the file: name it from src/ ("layer/header.h")',
        "engine/search.cpp:2: system header <unistd.h> above src/platform",
        "engine/stray.cpp: in no layer's library (add it to src/engine/CMakeLists.txt)",
        'engine/walk/deep.h:1: engine includes "gui/app.h" of gui',
        "gui/app.h:2: system header <gtk/gtk.h> above src/platform",
        "gui/frame/fonts.cpp: in no layer's library (add it to src/gui/CMakeLists.txt)",
        'gui/frame/loop.cpp:2: src/gui/frame includes "gui/app.h": the frame stands on its own and never includes the app',
        'gui/frame/loop.cpp:3: src/gui/frame includes "gui/app_frame.h": the frame stands on its own and never includes the app',
        'platform/fs_walk.cpp:2: platform includes "platform/window_system.h" of platform_gui',
        'platform/fs_walk.h:1: platform includes "engine/result.h" of engine',
    ]
    if faults != expected:
        print("the checker missed or invented faults:", *faults, sep="\n  ")
        return 1
    print("the checker reports each planted fault")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    faults, count = check(pathlib.Path(sys.argv[1]).resolve(), sys.argv[2:])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer fault(s)")
        return 1
    print(f"{count} files keep to their layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
