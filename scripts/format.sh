#!/bin/bash
# The project's C and C++ sources under its own .clang-format.
#
#   format.sh fix     formats every source file in place
#   format.sh check   changes nothing; names each file that is not formatted,
#                     shows what would change, and fails when any is not
#
# The files are the repository's tracked *.c, *.cpp and *.h (every such file
# below the top folder when this is not a git checkout). The tree is kept
# formatted with Debian 12's clang-format (14), which CI checks with;
# CLANG_FORMAT names another binary. Another major version may format some
# constructs differently: the check says which version it ran.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case $mode in fix | check) ;; *)
    echo "usage: $0 fix|check" >&2
    exit 64
    ;;
esac

tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" >/dev/null; then
            tool=$candidate
            break
        fi
    done
fi
[ -n "$tool" ] || {
    echo "format.sh: no clang-format on this system (make format installs it)" >&2
    exit 1
}
version=$("$tool" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
[ "${version:-0}" = 14 ] ||
    echo "format.sh: $tool is version ${version:-unknown}; the tree is formatted with 14" >&2

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi

if [ "$mode" = fix ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$tool" -i --style=file
    echo "formatted ${#files[@]} files with $tool (version ${version:-unknown})"
    exit 0
fi

unformatted=()
for f in "${files[@]}"; do
    if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
        unformatted+=("$f")
    fi
done
if [ ${#unformatted[@]} -eq 0 ]; then
    echo "all ${#files[@]} source files are formatted ($tool, version ${version:-unknown})"
    exit 0
fi
for f in "${unformatted[@]}"; do
    echo "not formatted: $f"
    "$tool" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | head -n 40 || true
done
echo "${#unformatted[@]} of ${#files[@]} source files are not formatted ($tool, version ${version:-unknown}); 'make format' formats them" >&2
exit 1
