#!/usr/bin/env python3
"""Holds every folder of the programs' code to its README: the folders (or single files) of the tree that its
sources #include must be exactly those that the README's "May include:" line names in backticks, and the
folders must include each other without a cycle. Test code (tests/) is not held.

usage: check_includes.py [ROOT]
"""
import os
import re
import sys

SOURCES = (".c", ".cpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TOKEN = re.compile(r"`([a-z0-9_]+/[^`]*)`")


def allowed_by(readme):
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("May include:"):
                return set(TOKEN.findall(line))
    return None


def includes_of(folder):
    for here, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(SOURCES):
                path = os.path.join(here, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for included in INCLUDE.findall(f.read()):
                        yield path, included


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    tops = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and not d.startswith(".")}
    folders = sorted(d for d in tops - {"tests", "build"} if any(
        name.endswith(SOURCES) for _, _, files in os.walk(os.path.join(root, d)) for name in files))
    problems, graph = [], {}
    for folder in folders:
        readme = os.path.join(root, folder, "README.md")
        allowed = allowed_by(readme) if os.path.exists(readme) else None
        if allowed is None:
            problems.append(f"{folder}/README.md has no 'May include:' line")
            continue
        used, graph[folder] = set(), set()
        for path, included in includes_of(os.path.join(root, folder)):
            top = included.split("/")[0]
            if top not in tops or top == folder:
                continue
            graph[folder].add(top)
            if top + "/" in allowed:
                used.add(top + "/")
            elif included in allowed:
                used.add(included)
            else:
                problems.append(f"{os.path.relpath(path, root)} includes {included}, which {folder}/README.md "
                                "does not allow")
        for token in sorted(allowed - used):
            problems.append(f"{folder}/README.md allows `{token}`, which nothing in {folder}/ includes")

    # A cycle between folders, by depth-first search.
    state = {}

    def visit(folder, trail):
        state[folder] = "open"
        for other in sorted(graph.get(folder, ())):
            if state.get(other) == "open":
                problems.append("folders include each other in a circle: " + " -> ".join(
                    trail[trail.index(other):] + [other]))
            elif other not in state:
                visit(other, trail + [other])
        state[folder] = "done"

    for folder in sorted(graph):
        if folder not in state:
            visit(folder, [folder])

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
