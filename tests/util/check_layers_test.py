#!/usr/bin/python3
"""The include and README parts of cmake/check_layers.py on small trees made here: each case is a
few libraries in two layers, their files, links and README lines, and the problem lines the check
must print (none: it passes)."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "check_layers.py")

LAYERS = """[core]
qn_base
qn_base_part
[network]
qn_net
qn_net_other
[programs]
"""

# Library -> (folder, links, sources, headers of its HEADERS) in every case.
LIBRARIES = {
    "qn_base": ("QNLib/Base", "", ["Base.cpp"], []),
    "qn_base_part": ("QNLib/Base", "", ["Part.cpp"], ["Shared.h"]),
    "qn_net": ("QNLib/Net", "qn_base", ["Net.cpp"], []),
    "qn_net_other": ("QNLib/Net/Other", "qn_net", ["Other.cpp"], []),
}

BASE_FILES = {
    "QNLib/Base/Base.h": "#pragma once\n",
    "QNLib/Base/Base.cpp": '#include "QNLib/Base/Base.h"\n#include "QNLib/Base/Part.h"\n',
    "QNLib/Base/Part.h": '#pragma once\n#include "QNLib/Base/Shared.h"\n',
    "QNLib/Base/Part.cpp": '#include "QNLib/Base/Part.h"\n',
    "QNLib/Base/Shared.h": "#pragma once\n",
    "QNLib/Net/Net.h": '#pragma once\n#include "QNLib/Base/Base.h"\n',
    "QNLib/Net/Net.cpp": '#include "QNLib/Net/Net.h"\n#include <string>\n',
    "QNLib/Net/Other/Other.cpp": '#include "QNLib/Net/Net.h"\n',
    "QNLib/Lonely/Lonely.h": "#pragma once\n",
    "tests/Helper.h": "#pragma once\n",
}

README = """# QNLib
- `Base` (core): the base.
- `Lonely`: headers of no library.
- `Net` (network): the network.
- `Net/Other` (network): more of it.
"""

CASES = [
    ("the tree as it is", {}, {}, README, []),
    ("a quoted include beside the file", {"QNLib/Net/Net.cpp": '#include "Net.h"\n'}, {}, README, []),
    # Part.h is the part's, named after its source; Shared.h the part's too, by its HEADERS.
    ("a part's header that includes its folder's library, which includes it",
     {"QNLib/Base/Part.h": '#pragma once\n#include "QNLib/Base/Base.h"\n'}, {}, README,
     ["cycle of includes: qn_base -> qn_base_part (QNLib/Base/Base.cpp includes QNLib/Base/Part.h); "
      "qn_base_part -> qn_base (QNLib/Base/Part.h includes QNLib/Base/Base.h)"]),
    ("an include of a higher layer",
     {"QNLib/Base/Base.cpp": '#include "QNLib/Net/Net.h"\n'}, {}, README,
     ["qn_base -> qn_net: QNLib/Base/Base.cpp includes QNLib/Net/Net.h, of layer network above core",
      "cycle of includes: qn_base -> qn_net (QNLib/Base/Base.cpp includes QNLib/Net/Net.h); "
      "qn_net -> qn_base (QNLib/Net/Net.h includes QNLib/Base/Base.h)"]),
    ("a header's include of a higher layer",
     {"QNLib/Base/Shared.h": '#pragma once\n#include <QNLib/Net/Net.h>\n'}, {}, README,
     ["qn_base_part -> qn_net: QNLib/Base/Shared.h includes QNLib/Net/Net.h, of layer network above core",
      "cycle of includes: qn_base -> qn_base_part (QNLib/Base/Base.cpp includes QNLib/Base/Part.h); "
      "qn_base_part -> qn_net (QNLib/Base/Shared.h includes QNLib/Net/Net.h); "
      "qn_net -> qn_base (QNLib/Net/Net.h includes QNLib/Base/Base.h)"]),
    ("two libraries of a layer that include each other",
     {"QNLib/Net/Net.cpp": '#include "QNLib/Net/Other/Other.h"\n', "QNLib/Net/Other/Other.h": "#pragma once\n"},
     {}, README,
     ["cycle of includes: qn_net -> qn_net_other (QNLib/Net/Net.cpp includes QNLib/Net/Other/Other.h); "
      "qn_net_other -> qn_net (QNLib/Net/Other/Other.cpp includes QNLib/Net/Net.h)"]),
    ("an include that closes a cycle with a link",
     {"QNLib/Net/Net.cpp": '#include "QNLib/Net/Other/Other.h"\n', "QNLib/Net/Other/Other.h": "#pragma once\n",
      "QNLib/Net/Other/Other.cpp": "\n"},
     {"qn_net_other": "qn_net"}, README,
     ["cycle of includes: qn_net -> qn_net_other (QNLib/Net/Net.cpp includes QNLib/Net/Other/Other.h); "
      "qn_net_other -> qn_net (links)"]),
    ("an include of a header of no library and of a program's",
     {"QNLib/Net/Net.cpp": '#include "QNLib/Lonely/Lonely.h"\n#include "tests/Helper.h"\n'}, {}, README,
     ["qn_net: QNLib/Net/Net.cpp includes QNLib/Lonely/Lonely.h, a header of no library",
      "qn_net: QNLib/Net/Net.cpp includes tests/Helper.h, a program's header"]),
    ("a README without a folder's line, with a folder that is not there and a wrong layer", {}, {},
     README.replace("- `Net/Other` (network): more of it.\n", "- `Gone` (core): old.\n")
     .replace("`Base` (core)", "`Base` (core, network)"),
     ["QNLib/README.md: no line for the folder QNLib/Net/Other",
      "QNLib/README.md:2: Base gives the layers (core, network), its libraries have (core)",
      "QNLib/README.md:5: QNLib/Gone is no folder"]),
]


def make_tree(root, files, links, readme):
    contents = dict(BASE_FILES)
    contents.update(files)
    for rel, text in contents.items():
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(root, "QNLib", "README.md"), "w", encoding="utf-8") as f:
        f.write(readme)
    with open(os.path.join(root, "layers.txt"), "w", encoding="utf-8") as f:
        f.write(LAYERS)
    rows = []
    for name, (folder, linked, sources, headers) in LIBRARIES.items():
        source_paths = ";".join(os.path.join(root, folder, s) for s in sources)
        header_paths = ";".join(os.path.join(root, folder, h) for h in headers)
        rows.append("\t".join([name, "STATIC_LIBRARY", folder, links.get(name, linked), source_paths,
                               header_paths]))
    rows.append("\t".join(["test_x", "EXECUTABLE", "tests", "qn_net", os.path.join(root, "tests/x.cpp"), ""]))
    with open(os.path.join(root, "graph.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, links, readme, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, files, links, readme)
                os.makedirs(os.path.join(root, "generated"))
                run = subprocess.run(
                    [sys.executable, CHECK, os.path.join(root, "layers.txt"), os.path.join(root, "graph.txt"),
                     "--root", root, "--generated", os.path.join(root, "generated"),
                     "--readme", os.path.join(root, "QNLib", "README.md")],
                    capture_output=True, text=True, cwd=root)
                lines = run.stdout.splitlines()
                self.assertEqual(run.returncode, 1 if expected else 0, run.stdout + run.stderr)
                problems = [line.replace(root + "/", "") for line in lines[:-1]] if expected else []
                self.assertEqual(sorted(problems), sorted(expected))


if __name__ == "__main__":
    unittest.main()
