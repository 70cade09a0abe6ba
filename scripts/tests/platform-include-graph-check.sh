#!/bin/bash
# The platform folders' check (scripts/platform-include-graph.py --check) run on a small tree of
# two folders, `a` below `b`, once as it is and once with each fault planted: a check that
# passed everything would let the folders grow back into one knot unnoticed.
#   scripts/tests/platform-include-graph-check.sh
set -u
check="$(cd "$(dirname "$0")/.." && pwd)/platform-include-graph.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fixture() {  # a fresh tree in $1 that follows its map
  local t=$1
  mkdir -p "$t/platform/a/include/platform/a" "$t/platform/a/src" "$t/platform/a/tests" \
           "$t/platform/b/include/platform/b" "$t/platform/b/src"
  cat > "$t/platform/README.md" <<'EOF'
| folder | holds | may include |
|---|---|---|
| `a` | the lower one | — |
| `b` | the upper one | `a` |
EOF
  echo '# a' > "$t/platform/a/README.md"
  echo '# b' > "$t/platform/b/README.md"
  echo '#pragma once' > "$t/platform/a/include/platform/a/A.h"
  echo '#pragma once' > "$t/platform/a/src/APrivate.h"
  printf '#include "platform/a/A.h"\n#include "APrivate.h"\n' > "$t/platform/a/src/A.cpp"
  printf '#pragma once\n#include "platform/a/A.h"\n' > "$t/platform/b/include/platform/b/B.h"
  echo '#pragma once' > "$t/platform/b/src/BPrivate.h"
  printf '#include "platform/b/B.h"\n#include "BPrivate.h"\n' > "$t/platform/b/src/B.cpp"
}

# name | expected (pass or fail) | what is planted (run inside the tree's platform/)
cases=(
  "as made|pass|true"
  "b names a's own header by its folder|pass|echo '#include \"a/src/APrivate.h\"' >> b/src/B.cpp"
  "a's test includes b (tests are left out)|pass|echo '#include \"platform/b/B.h\"' > a/tests/ATests.cpp"
  "a includes b's public header|fail|echo '#include \"platform/b/B.h\"' >> a/src/A.cpp"
  "a's public header includes b's|fail|echo '#include \"platform/b/B.h\"' >> a/include/platform/a/A.h"
  "a includes b's own header|fail|echo '#include \"b/src/BPrivate.h\"' >> a/src/A.cpp"
  "the map lets each include the other|fail|sed -i 's/| the lower one | — |/| the lower one | \`b\` |/' README.md"
  "a flat platform include|fail|echo '#include \"platform/A.h\"' >> b/src/B.cpp"
  "a file left in src/|fail|mkdir -p src && touch src/Loose.cpp"
  "a header left in include/platform/|fail|mkdir -p include/platform && touch include/platform/Loose.h"
  "a folder without a README|fail|rm b/README.md"
  "a folder the map does not list|fail|mkdir -p c/src && echo '# c' > c/README.md"
  "the map lists a folder that is not there|fail|echo '| \`d\` | gone | \`a\` |' >> README.md"
  "the map lets b include an unknown folder|fail|sed -i 's/| the upper one | \`a\` |/| the upper one | \`a\`, \`e\` |/' README.md"
  "no map|fail|printf '# platform\n' > README.md"
)

failed=0
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name expected plant <<< "$c"
  i=$((i + 1))
  t="$work/$i"
  fixture "$t"
  (cd "$t/platform" && eval "$plant")
  if python3 "$check" --check "$t" > "$t.out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" = "$expected" ]; then
    echo "ok: $name ($got)"
  else
    echo "WRONG: $name: expected $expected, the check said $got"
    sed 's/^/    /' "$t.out"
    failed=1
  fi
done
exit $failed
