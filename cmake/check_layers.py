#!/usr/bin/env python3
"""The layer check of the libraries (test library_layers).

  check_layers.py LAYERS GRAPH [--archives FILE --nm NM]
  check_layers.py LAYERS --graphviz DOT

LAYERS is cmake/layers.txt. GRAPH is the configured target graph that cmake/QNHelpers.cmake writes
(build/<config>/layers/link-graph.txt). Every library of the build must sit in the table; a library
may link libraries of its own layer and of the layers below, never one above, and the links between
libraries form no cycle. Programs (executables, everything under tests/, bench/ and fuzz/, and the
table's "programs" layer) may link anything and are linked by nothing.

With --archives (the static libraries' files) the symbols count too: a library that calls a function
defined in another library must link it, directly or through the libraries it links.

With --graphviz the input is the output of `cmake --graphviz` instead: its edges between the table's
libraries are checked for cycles and for upward links; targets the table does not name are left out.

Each problem is one line naming the edge; the exit status is 1 when there is any.
"""

import argparse
import collections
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
    """name -> (type, folder, raw links) from the configure-time graph."""
    targets = {}
    for raw in open(path, encoding="utf-8"):
        fields = raw.rstrip("\n").split("\t")
        if len(fields) < 4:
            continue
        name, kind, folder, links = fields[:4]
        targets[name] = (kind, folder, links)
    return targets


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("layers")
    parser.add_argument("graph", nargs="?")
    parser.add_argument("--archives")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--graphviz")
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
        targets = read_graph(args.graph)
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

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s); the layers are in {args.layers}")
        return 1
    print(f"{summary}: none upward, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
