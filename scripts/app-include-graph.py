#!/usr/bin/env python3
# The folder-to-folder include graph of app/: for each pair of its first-level folders, how
# many #include lines of product code (tests, benches and fuzz targets left out) cross from
# one to the other, one example, and the pairs that include each other.
#   scripts/app-include-graph.py [checkout]
import os, re, sys, collections
root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
app = os.path.join(root, 'app')
inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
folders = sorted(d for d in os.listdir(app) if os.path.isdir(os.path.join(app, d)))
edges = collections.Counter()
examples = {}
for d in folders:
    for dp, dn, fn in os.walk(os.path.join(app, d)):
        if re.search(r'/(tests|bench|fuzz)(/|$)', dp): continue
        for f in fn:
            if not f.endswith(('.h', '.cpp')): continue
            p = os.path.join(dp, f)
            for line in open(p, errors='replace'):
                m = inc.match(line)
                if not m: continue
                t = m.group(1).split('/')[0]
                if t in folders and t != d:
                    edges[(d, t)] += 1
                    examples.setdefault((d, t), os.path.relpath(p, app) + ' -> ' + m.group(1))
for (a, b), n in sorted(edges.items()):
    back = ' <-> (mutual)' if (b, a) in edges else ''
    print(f'{a:14s} -> {b:14s} {n:4d}{back}   e.g. {examples[(a,b)]}')
mutual = sorted({tuple(sorted(k)) for k in edges if (k[1], k[0]) in edges})
print('mutual pairs:', len(mutual), mutual)
