#!/usr/bin/env python3
"""check_objcxx_test.py <source root>: runs scripts/check-objcxx over small trees, each with one
planted form, and fails unless the check sees it: an SDK header the stand-in lacks (stopped,
named), an include under TARGET_OS_OSX (found: its source must be listed for Objective-C++), a
header of the stand-in's own that product code includes (stopped, named; a test may), and a
product header that only a test includes (listed, and compiled: an error in it is told). The trees
hold the script, the stand-in's headers and the check's own (links) and a compile database of their own sources; all
but the last case stop before any compile (--list)."""
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(sys.argv[1]).resolve()
APPLE_CMAKE = "set(TESSAL_OBJCXX_SOURCES\n)\n"
CLEAN = "#include <AppKit/AppKit.h>\nint clean() { return 0; }\n"

# Each case: the files planted (beside a clean source of the layer), whether only listed, the status
# and the words the check must say.
CASES = [
    ("Cocoa's umbrella in the layer, on a Mac only",
     {"lumo_macos/src/planted.cpp": "#ifdef __APPLE__\n#include <Cocoa/Cocoa.h>\n#endif\n"},
     True, 1, ["lumo_macos/src/planted.cpp: <Cocoa/Cocoa.h>", "does not have"]),
    ("the runtime's NSObject above the layer",
     {"launcher/src/planted.cpp": "#include <objc/NSObject.h>\n"},
     True, 1, ["launcher/src/planted.cpp: <objc/NSObject.h>", "does not have"]),
    ("AppKit under TARGET_OS_OSX above the layer",
     {"launcher/src/planted.cpp": "#if TARGET_OS_OSX\n#include <AppKit/AppKit.h>\n#endif\n"},
     True, 1, ["cmake/Apple.cmake does not compile them", "launcher/src/planted.cpp"]),
    ("a product header only a test includes",
     {"launcher/include/launcher/planted.hpp": "#pragma once\n#include <AppKit/AppKit.h>\n",
      "launcher/tests/planted_test.cpp": '#include "launcher/planted.hpp"\n'},
     True, 0, ["launcher/include/launcher/planted.hpp"]),
    # The stand-in's own headers (macos_services/), which a Mac has not, by each spelling and path.
    ("the stand-in's own header in a product source",
     {"launcher/src/planted.cpp": '#include "macos_services/testing/process_info.hpp"\n'},
     True, 1, ["launcher/src/planted.cpp: <macos_services/testing/process_info.hpp>", "stand-in's own"]),
    ("the stand-in's own header in a product header the layer includes",
     {"launcher/include/launcher/planted.hpp": "#pragma once\n#include <macos_services/block_layout.hpp>\n",
      "lumo_macos/src/planted.cpp": '#include "launcher/planted.hpp"\n'},
     True, 1, ["launcher/include/launcher/planted.hpp: <macos_services/block_layout.hpp>", "stand-in's own"]),
    ("the stand-in's own header by a relative path",
     {"launcher/src/planted.cpp": '#include "../../macos_services/include/macos_services/block_layout.hpp"\n'},
     True, 1, ["launcher/src/planted.cpp: <macos_services/include/macos_services/block_layout.hpp>"]),
    ("the stand-in's own headers in a test and in a branch a Mac never takes",
     {"launcher/tests/planted_test.cpp": '#include "macos_services/testing/process_info.hpp"\n',
      "launcher/src/planted.cpp": "#if !defined(__BLOCKS__)\n#include <macos_services/block_layout.hpp>\n#endif\n"},
     True, 0, []),
    # The other steps (BlockPtr's block form, os_macos.cpp) fail too in a tree without them.
    ("an error in a product header only a test includes",
     {"launcher/include/launcher/planted.hpp": "#pragma once\n#include <AppKit/AppKit.h>\nNSEventType t = 1;\n",
      "launcher/tests/planted_test.cpp": '#include "launcher/planted.hpp"\n'},
     False, 1, ["check-objcxx: launcher/include/launcher/planted.hpp\n", "error: cannot initialize"]),
]


def run(planted, listing):
    with tempfile.TemporaryDirectory() as folder:
        tree = pathlib.Path(folder)
        (tree / "scripts").mkdir()
        shutil.copy(ROOT / "scripts/check-objcxx", tree / "scripts")
        (tree / "cmake").mkdir()
        (tree / "cmake/Apple.cmake").write_text(APPLE_CMAKE)
        (tree / "macos_services").mkdir()
        (tree / "macos_services/include").symlink_to(ROOT / "macos_services/include")
        (tree / "tests/support").mkdir(parents=True)
        (tree / "tests/support/objcxx_check").symlink_to(ROOT / "tests/support/objcxx_check")
        files = {"lumo_macos/src/clean.cpp": CLEAN, **planted}
        entries = []
        for name, text in files.items():
            path = tree / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            if path.suffix == ".cpp":
                command = (f"c++ -I{tree}/macos_services/include -I{tree}/launcher/include -std=c++23 "
                           f"-c {path}")
                entries.append({"directory": str(tree / "build/test"), "command": command, "file": str(path)})
        (tree / "build/test").mkdir(parents=True)
        (tree / "build/test/compile_commands.json").write_text(json.dumps(entries))
        done = subprocess.run([sys.executable, str(tree / "scripts/check-objcxx"), *(["--list"] if listing else [])],
                              cwd=tree, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


failures = 0
for name, planted, listing, status, words in CASES:
    got, output = run(planted, listing)
    missing = [w for w in words if w not in output]
    if got != status or missing:
        failures += 1
        print(f"{name}: status {got} (wanted {status}), missing {missing}; it said:\n{output}")
if failures:
    sys.exit(1)
print(f"scripts/check-objcxx saw all {len(CASES)} planted forms")
