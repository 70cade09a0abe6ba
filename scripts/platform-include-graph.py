#!/usr/bin/env python3
# The folder-to-folder include graph of platform/: for each pair of its folders, how many
# #include lines of product code (tests, benches and fuzz targets left out) cross from one to
# the other, with one example. A folder names another's public header as
# "platform/<folder>/X.h" and one of its own headers as "<folder>/src/X.h".
#   scripts/platform-include-graph.py [--check] [checkout]
# With --check it fails (exit 1) when the layout leaves the map in platform/README.md: a file
# directly in platform/src or platform/include/platform, a flat "platform/X.h" include, a
# folder missing from the map or without a README.md, a cycle among the map's "may include"
# entries, or an include from one folder into another the map does not let it include
# (directly or through the folders it may include).
import collections, os, re, sys

args = [a for a in sys.argv[1:] if a != '--check']
check = '--check' in sys.argv[1:]
root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
platform = os.path.join(root, 'platform')
faults = []

# The map: rows "| `folder` | what it holds | `a`, `b` |" of platform/README.md.
allowed = {}
readme = os.path.join(platform, 'README.md')
row = re.compile(r'^\|\s*`([\w-]+)`\s*\|.*\|([^|]*)\|\s*$')
for line in open(readme, encoding='utf-8') if os.path.isfile(readme) else []:
    m = row.match(line)
    if m:
        allowed[m.group(1)] = set(re.findall(r'`([\w-]+)`', m.group(2)))
if not allowed:
    faults.append('platform/README.md holds no map (rows "| `folder` | holds | `may`, `include` |")')

folders = sorted(d for d in os.listdir(platform)
                 if os.path.isdir(os.path.join(platform, d)) and not d.startswith('.'))
for legacy in ('src', 'include/platform'):
    p = os.path.join(platform, legacy)
    if os.path.isdir(p):
        loose = sorted(n for n in os.listdir(p) if os.path.isfile(os.path.join(p, n)))
        if loose:
            faults.append(f'platform/{legacy} still holds {", ".join(loose)}: each file belongs in a folder')
folders = [d for d in folders if d not in ('src', 'include')]
for d in folders:
    if d not in allowed:
        faults.append(f'platform/{d} is not in the map of platform/README.md')
    if not os.path.isfile(os.path.join(platform, d, 'README.md')):
        faults.append(f'platform/{d} has no README.md')
for d in sorted(allowed):
    if d not in folders:
        faults.append(f'the map names {d}, which platform/ does not hold')
    for t in sorted(allowed[d] - set(allowed)):
        faults.append(f'the map lets {d} include {t}, which the map does not list')

# What each folder may include: the folders it names and, through them, theirs.
def reach(d, seen=None):
    seen = set() if seen is None else seen
    for t in allowed.get(d, ()):
        if t not in seen:
            seen.add(t)
            reach(t, seen)
    return seen
closure = {d: reach(d) for d in allowed}
for d in sorted(allowed):
    if d in closure[d]:
        faults.append(f'the map has a cycle through {d}')

inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
edges = collections.Counter()
examples = {}
for d in folders:
    for dp, dn, fn in os.walk(os.path.join(platform, d)):
        dn[:] = [n for n in dn if n not in ('tests', 'bench', 'fuzz')]
        for f in sorted(fn):
            if not f.endswith(('.h', '.cpp', '.c')):
                continue
            p = os.path.join(dp, f)
            rel = os.path.relpath(p, platform)
            for n, line in enumerate(open(p, encoding='utf-8', errors='replace'), 1):
                m = inc.match(line)
                if not m:
                    continue
                parts = m.group(1).split('/')
                if parts[0] == 'platform' and len(parts) == 2:
                    faults.append(f'platform/{rel}:{n} includes "{m.group(1)}", which names no folder')
                    continue
                if parts[0] == 'platform' and len(parts) > 2:
                    t = parts[1]
                elif len(parts) > 2 and parts[1] == 'src' and parts[0] in folders:
                    t = parts[0]
                else:
                    continue
                if t == d:
                    continue
                edges[(d, t)] += 1
                examples.setdefault((d, t), f'{rel}:{n} -> {m.group(1)}')

for (a, b), n in sorted(edges.items()):
    ok = b in closure.get(a, set())
    mark = '' if ok else '   AGAINST THE MAP'
    print(f'{a:12s} -> {b:12s} {n:4d}   e.g. {examples[(a, b)]}{mark}')
    if not ok:
        faults.append(f'{a} includes {b}, which the map does not let it: {examples[(a, b)]}')

# A cycle among the includes themselves (also caught above when the map has none).
graph = collections.defaultdict(set)
for a, b in edges:
    graph[a].add(b)
state = {}
def visit(d, path):
    state[d] = 'open'
    for t in sorted(graph[d]):
        if state.get(t) == 'open':
            faults.append('include cycle: ' + ' -> '.join(path[path.index(t):] + [t]))
        elif t not in state:
            visit(t, path + [t])
    state[d] = 'done'
for d in sorted(graph):
    if d not in state:
        visit(d, [d])

if check:
    for f in faults:
        print('FAULT:', f)
    print(f'{len(folders)} folders, {len(edges)} folder pairs, {len(faults)} faults')
    sys.exit(1 if faults else 0)
