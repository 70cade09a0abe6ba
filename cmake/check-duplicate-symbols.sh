#!/bin/sh
# check-duplicate-symbols.sh NM ARCHIVE...          the archives as one program links them
# check-duplicate-symbols.sh --each NM ARCHIVE...   each archive on its own
#
# Fails when one mangled name has a strong definition in two objects of the given static
# libraries. The linker takes the first member that defines a name it needs and never looks
# at the second, so two classes that happen to share a qualified name (two folders, one
# library) link without a word, and one's member functions run on the other's objects.
# Weak definitions (inline functions, templates, vtables) are left out: every object that
# uses them carries a copy by design.
set -eu
if [ "$1" = "--each" ]; then
    shift
    nm_tool=$1
    shift
    status=0
    for archive in "$@"; do
        sh "$0" "$nm_tool" "$archive" || status=1
    done
    exit $status
fi
nm_tool=$1
shift
# Each library once: a strong name counted twice is then two definitions, whatever the two
# objects are called (two folders' Foo.cpp.o have the same member name in the archive).
libraries=""
for archive in "$@"; do
    [ -f "$archive" ] || { echo "No such library: $archive" >&2; exit 1; }
    case " $libraries " in
    *" $archive "*) ;;
    *) libraries="$libraries $archive" ;;
    esac
done
found=$(
    for archive in $libraries; do
        # POSIX format: "archive[member.o]: name type value size"; -A names the member.
        "$nm_tool" -A -P --defined-only "$archive" 2>/dev/null
    done | awk '
        # Global text, data, read-only data, bss and small data; lower case is local,
        # W/V weak, u unique (inline statics), C common.
        $3 ~ /^[TDBRGS]$/ {
            object = $1
            sub(/:$/, "", object)
            if ($2 in first) {
                print $2 "\n    " first[$2] "\n    " object
            } else {
                first[$2] = object
            }
        }'
)
if [ -n "$found" ]; then
    echo "Strong definitions of the same name in two objects (rename one of the two):" >&2
    printf '%s\n' "$found" >&2
    exit 1
fi
