#!/usr/bin/env python3
"""The layer check of the libraries (test library_layers).

  check_layers.py LAYERS GRAPH [--archives FILE --nm NM] [--root DIR --generated DIR] [--readme FILE]
  check_layers.py LAYERS --graphviz DOT

LAYERS is cmake/layers.txt. GRAPH is the configured target graph that cmake/QNHelpers.cmake writes
(build/<config>/layers/link-graph.txt). Every library of the build must sit in the table; a library
may link libraries of its own layer and of the layers below, never one above, and the links between
libraries form no cycle. Programs (executables, everything under tests/, bench/ and fuzz/, and the
table's "programs" layer) may link anything and are linked by nothing.

With --archives (the static libraries' files) the symbols count too: a library that calls a function
defined in another library must link it, directly or through the libraries it links.

With --root (the source tree) and --generated (the build's generated sources) the includes count
too: every #include of a library's source files and headers that names a file of the tree is an
edge to the library that file belongs to. A header belongs to the library that lists it (its
sources or HEADERS), else to the library that compiles the source file of its name in its folder,
else to its folder's library. An include of a header of a higher layer, of a program's or of no
library fails, and so does a cycle of includes and links together.

With --readme (a folder's README, QNLib/README.md) the README is the map of that folder's tree: one
line "- `Sub/Folder` (layer, ...): what it holds" for every folder below it and none for a folder
that is not there, the layers those of the folder's libraries, none for a folder without one.

With --graphviz the input is the output of `cmake --graphviz` instead: its edges between the table's
libraries are checked for cycles and for upward links; targets the table does not name are left out.

Each problem is one line naming the edge; the exit status is 1 when there is any.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

PROGRAM_FOLDERS = ("tests", "bench", "fuzz", "recorder")
PROGRAMS_LAYER = "programs"
NAME = re.compile(r"[A-Za-z0-9_.+-]+")


def read_layers(path, problems):
    """The layer names lowest first, and each library's layer index."""
    layers, layer_of = [], {}
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            layers.append(line[1:-1].strip())
            continue
        if not layers:
            problems.append(f"{path}:{number}: {line} comes before the first [layer]")
            continue
        if line in layer_of:
            problems.append(f"{path}:{number}: {line} is listed twice")
            continue
        layer_of[line] = len(layers) - 1
    return layers, layer_of


def read_graph(path):
    """name -> (type, folder, raw links) from the configure-time graph, and name -> (sources, headers)."""
    targets, files = {}, {}
    for raw in open(path, encoding="utf-8"):
        fields = raw.rstrip("\n").split("\t")
        if len(fields) < 4:
            continue
        name, kind, folder, links = fields[:4]
        targets[name] = (kind, folder, links)
        lists = [[f for f in field.split(";") if f and not f.startswith("$<")] for field in fields[4:6]]
        files[name] = tuple(lists + [[]] * (2 - len(lists)))
    return targets, files


def link_names(links, known):
    """The project targets named by a link list, generator expressions and markers included."""
    found = []
    for token in NAME.findall(links):
        if token in known and token not in found:
            found.append(token)
    return found


def read_graphviz(path):
    """(names, edges) of a `cmake --graphviz` file."""
    labels, edges = {}, set()
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    for line in open(path, encoding="utf-8"):
        m = node.match(line)
        if m:
            labels[m.group(1)] = m.group(2)
            continue
        m = edge.match(line)
        if m:
            edges.add((m.group(1), m.group(2)))
    return [(labels[a], labels[b]) for a, b in edges if a in labels and b in labels]


def find_cycles(nodes, edges_of):
    """The strongly connected components of more than one node (or with a self link), each as a
    closed path a -> b -> ... -> a."""
    index, low, on_stack, stack, cycles = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges_of.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in edges_of.get(v, ()):
                cycles.append(path_through(sorted(component), edges_of))

    sys.setrecursionlimit(10000)
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return cycles


def path_through(component, edges_of):
    """A closed path inside the component, from its first node back to it."""
    members, start = set(component), component[0]
    previous, queue = {start: None}, collections.deque([start])
    while queue:
        v = queue.popleft()
        for w in sorted(edges_of.get(v, ())):
            if w == start:
                path = [v]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if w in members and w not in previous:
                previous[w] = v
                queue.append(w)
    return [start, start]


def check_edges(libraries, edges_of, layers, layer_of, problems):
    for a in sorted(libraries):
        for b in edges_of.get(a, ()):
            if b in libraries and layer_of[b] > layer_of[a]:
                problems.append(f"{a} -> {b}: layer {layers[layer_of[a]]} links layer {layers[layer_of[b]]} above it")
    for cycle in find_cycles(libraries, {a: [b for b in bs if b in libraries] for a, bs in edges_of.items()}):
        problems.append("cycle: " + " -> ".join(cycle))


def symbols(nm, archive):
    """(defined, undefined) symbol names of a static library."""
    out = subprocess.run([nm, archive], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            undefined.add(parts[1])
        elif len(parts) == 3 and parts[1] in "TDBRVWCGSIu":
            defined.add(parts[2])
    return defined, undefined - defined


def demangle(name):
    try:
        return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip()
    except OSError:
        return name


def check_symbols(nm, archives, libraries, edges_of, problems):
    """A library's undefined symbols that another library defines must come from a library it
    links, directly or not."""
    tables = {name: symbols(nm, path) for name, path in archives.items() if name in libraries}
    owners = collections.defaultdict(set)
    for name, (defined, _) in tables.items():
        for s in defined:
            owners[s].add(name)

    def closure(start):
        seen, todo = set(), [start]
        while todo:
            for w in edges_of.get(todo.pop(), ()):
                if w not in seen:
                    seen.add(w)
                    todo.append(w)
        return seen

    for name in sorted(tables):
        reach = closure(name)
        missing = collections.defaultdict(list)
        for s in tables[name][1]:
            where = owners.get(s)
            if where and not where & reach:
                missing[min(where)].append(s)
        for other, used in sorted(missing.items()):
            problems.append(f"{name} -> {other}: calls {demangle(min(used))}"
                            f"{f' and {len(used) - 1} more' if len(used) > 1 else ''} without linking it")


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
HEADER_EXTENSIONS = (".h", ".hpp", ".inc", ".ipp")
SOURCE_EXTENSIONS = (".cpp", ".cc", ".c")


def folder_target(folder):
    """The target name of a folder's library, as qn_target_name makes it."""
    name = re.sub(r"^QNLibOS(/|$)", r"qnos\1", folder)
    name = re.sub(r"^QNLib(/|$)", r"qn\1", name)
    return name.replace("/", "_").lower()


class Tree:
    """The files of the source tree and of the generated sources, by path relative to either."""

    def __init__(self, root, generated):
        self.bases = [os.path.abspath(root)] + ([os.path.abspath(generated)] if generated else [])

    def relative(self, path):
        path = os.path.abspath(path)
        for base in self.bases:
            if path.startswith(base + os.sep):
                return os.path.relpath(path, base)
        return None

    def resolve(self, including, quoted, name):
        """The relative path of the file an include names, or None for a file outside the tree."""
        candidates = [os.path.join(os.path.dirname(including), name)] if quoted else []
        candidates += [os.path.join(base, name) for base in self.bases]
        for c in candidates:
            if os.path.isfile(c):
                return self.relative(c)
        return None

    def files_in(self, folder):
        """(relative path, absolute path) of the files directly in a folder of the tree."""
        for base in self.bases:
            d = os.path.join(base, folder)
            if os.path.isdir(d):
                for entry in sorted(os.listdir(d)):
                    full = os.path.join(d, entry)
                    if os.path.isfile(full):
                        yield os.path.join(folder, entry), full


def check_includes(tree, targets, files, libraries, programs, edges_of, layers, layer_of, problems):
    """Include edges between libraries (upward ones and cycles with the links are problems)."""
    explicit, by_stem = {}, {}
    for name in sorted(libraries):
        sources, headers = files.get(name, ([], []))
        for path in sources + headers:
            rel = tree.relative(path)
            if rel is None:
                continue
            explicit.setdefault(rel, name)
            stem, ext = os.path.splitext(rel)
            if ext in SOURCE_EXTENSIONS:
                by_stem.setdefault(stem, name)
    folder_library = {}
    for name in libraries | programs:
        folder = targets[name][1]
        if folder_target(folder) == name:
            folder_library[folder] = name

    def owner(rel):
        if rel in explicit:
            return explicit[rel]
        stem = os.path.splitext(rel)[0]
        if stem in by_stem:
            return by_stem[stem]
        return folder_library.get(os.path.dirname(rel))

    # Each library's own files: its sources, and the headers of its folders that are its.
    owned = collections.defaultdict(dict)
    folders = {targets[n][1] for n in libraries}
    for folder in sorted(folders):
        for rel, full in tree.files_in(folder):
            if rel.endswith(HEADER_EXTENSIONS) and owner(rel) in libraries:
                owned[owner(rel)][rel] = full
    for name in libraries:
        for path in files.get(name, ([], []))[0]:
            rel = tree.relative(path)
            if rel is not None and os.path.isfile(path):
                owned[name][rel] = path

    includes = collections.defaultdict(dict)  # a -> b -> (file, header), the first one found
    for a in sorted(owned):
        for rel, full in sorted(owned[a].items()):
            try:
                text = open(full, encoding="utf-8", errors="replace").read()
            except OSError:
                continue
            for quote, name in INCLUDE.findall(text):
                target = tree.resolve(full, quote == '"', name)
                if target is None:
                    continue
                b = owner(target)
                if b == a:
                    continue
                if b not in libraries:
                    program = b in programs or target.split(os.sep, 1)[0] in PROGRAM_FOLDERS
                    what = "a program's header" if program else "a header of no library"
                    problems.append(f"{a}: {rel} includes {target}, {what}")
                    continue
                includes[a].setdefault(b, (rel, target))

    for a in sorted(includes):
        for b, (rel, target) in sorted(includes[a].items()):
            if layer_of[b] > layer_of[a]:
                problems.append(f"{a} -> {b}: {rel} includes {target}, of layer {layers[layer_of[b]]} "
                                f"above {layers[layer_of[a]]}")

    # Cycles that the includes make, alone or with the links (cycles of links alone are reported
    # already).
    links = {a: [b for b in edges_of.get(a, ()) if b in libraries] for a in libraries}
    link_cycles = {frozenset(c) for c in find_cycles(libraries, links)}
    both = {a: sorted(set(links[a]) | set(includes.get(a, {}))) for a in libraries}
    for cycle in find_cycles(libraries, both):
        if frozenset(cycle) in link_cycles:
            continue
        steps = []
        for a, b in zip(cycle, cycle[1:]):
            how = f"{includes[a][b][0]} includes {includes[a][b][1]}" if b in includes.get(a, {}) else "links"
            steps.append(f"{a} -> {b} ({how})")
        problems.append("cycle of includes: " + "; ".join(steps))
    return sum(len(v) for v in includes.values())


README_LINE = re.compile(r"^- `([^`]+)`(?: \(([^)]*)\))?:")


def check_readme(readme, targets, libraries, layers, layer_of, problems):
    """The README of a folder names each folder below it once, with its libraries' layers."""
    top = os.path.dirname(os.path.abspath(readme))
    prefix = os.path.basename(top)
    lines = {}
    for number, raw in enumerate(open(readme, encoding="utf-8"), 1):
        m = README_LINE.match(raw)
        if not m:
            continue
        folder = m.group(1)
        if folder in lines:
            problems.append(f"{readme}:{number}: {folder} has a line already")
        written = [w.strip() for w in m.group(2).split(",")] if m.group(2) else []
        lines[folder] = (number, written)
    present = set()
    for d, subdirs, _ in os.walk(top):
        subdirs[:] = sorted(s for s in subdirs if not s.startswith("."))
        if d != top:
            present.add(os.path.relpath(d, top))
    layers_of = collections.defaultdict(set)
    for name in libraries:
        folder = targets[name][1]
        if folder.startswith(prefix + "/"):
            layers_of[folder[len(prefix) + 1:]].add(layer_of[name])
    for folder in sorted(present - set(lines)):
        problems.append(f"{readme}: no line for the folder {prefix}/{folder}")
    for folder, (number, written) in sorted(lines.items()):
        if folder not in present:
            problems.append(f"{readme}:{number}: {prefix}/{folder} is no folder")
            continue
        expected = [layers[i] for i in sorted(layers_of.get(folder, ()))]
        if written != expected:
            problems.append(f"{readme}:{number}: {folder} gives the layers ({', '.join(written)}), "
                            f"its libraries have ({', '.join(expected)})")
    return len(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("layers")
    parser.add_argument("graph", nargs="?")
    parser.add_argument("--archives")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--graphviz")
    parser.add_argument("--root")
    parser.add_argument("--generated")
    parser.add_argument("--readme")
    args = parser.parse_args()

    problems = []
    layers, layer_of = read_layers(args.layers, problems)
    if PROGRAMS_LAYER not in layers or layers[-1] != PROGRAMS_LAYER:
        problems.append(f"{args.layers}: the last layer is not [{PROGRAMS_LAYER}]")

    if args.graphviz:
        edges_of = collections.defaultdict(list)
        for a, b in read_graphviz(args.graphviz):
            if a in layer_of and b in layer_of:
                edges_of[a].append(b)
        libraries = {n for n in layer_of if layers[layer_of[n]] != PROGRAMS_LAYER}
        check_edges(libraries, edges_of, layers, layer_of, problems)
        counted = sum(len(v) for k, v in edges_of.items() if k in libraries)
        summary = f"{len(libraries)} libraries of the table, {counted} links between them in the graphviz file"
    else:
        targets, files = read_graph(args.graph)
        known = set(targets)
        programs, libraries = set(), set()
        for name, (kind, folder, _) in targets.items():
            top = folder.split("/", 1)[0]
            in_programs = name in layer_of and layers[layer_of[name]] == PROGRAMS_LAYER
            if kind == "EXECUTABLE" or top in PROGRAM_FOLDERS or in_programs:
                programs.add(name)
            else:
                libraries.add(name)
        for name in sorted(libraries - set(layer_of)):
            problems.append(f"{name} ({targets[name][1]}): a library that {args.layers} does not list")
        for name in sorted(set(layer_of) - known):
            problems.append(f"{args.layers}: {name} is no target of this build")
        edges_of = {n: link_names(targets[n][2], known - {n}) for n in sorted(known)}
        for a in sorted(libraries):
            for b in edges_of[a]:
                if b in programs:
                    problems.append(f"{a} -> {b}: a library links a program's target")
        libraries &= set(layer_of)
        check_edges(libraries, edges_of, layers, layer_of, problems)
        if args.archives:
            archives = {}
            for raw in open(args.archives, encoding="utf-8"):
                fields = raw.rstrip("\n").split("\t")
                if len(fields) == 2:
                    archives[fields[0]] = fields[1]
            check_symbols(args.nm, archives, libraries, edges_of, problems)
        counted = sum(1 for a in libraries for b in edges_of[a] if b in libraries)
        summary = f"{len(libraries)} libraries in {len(layers)} layers, {counted} links between them"
        if args.root:
            tree = Tree(args.root, args.generated)
            included = check_includes(tree, targets, files, libraries, programs, edges_of, layers, layer_of,
                                      problems)
            summary += f", {included} include edges"
        if args.readme:
            lines = check_readme(args.readme, targets, libraries, layers, layer_of, problems)
            summary += f", {lines} folders in {args.readme}"

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s); the layers are in {args.layers}")
        return 1
    print(f"{summary}: none upward, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
