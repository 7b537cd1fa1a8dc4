#!/bin/bash
# Which clang the fuzz build uses: prints N, for clang-N / clang++-N with the
# runtime from libclang-rt-N-dev (libFuzzer and the sanitizers).
#
#   clang-version.sh             the newest N already installed with its
#                                runtime (what cmake/FuzzClang.cmake picks);
#                                otherwise the clang this system's `clang`
#                                package stands for, or the newest clang-N the
#                                package lists offer with its runtime
#   clang-version.sh installed   only what is installed (exit 1 if none)
#
# CLANG_VERSION in the environment overrides both.
set -u
if [ -n "${CLANG_VERSION-}" ]; then
    echo "$CLANG_VERSION"
    exit 0
fi

installed() { # same look-up as cmake/FuzzClang.cmake
    local lib n best=
    for lib in /usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer*.a; do
        [ -e "$lib" ] || continue
        n=${lib#/usr/lib/llvm-}
        n=${n%%/*}
        [[ $n =~ ^[0-9]+$ ]] && [ -x "/usr/bin/clang++-$n" ] || continue
        [ -z "$best" ] || [ "$n" -gt "$best" ] && best=$n
    done
    [ -n "$best" ] && echo "$best"
}

offered() { # the package has an installation candidate
    local c
    c=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    [ -n "$c" ] && [ "$c" != "(none)" ]
}

available() {
    local n
    n=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n1)
    if [ -n "$n" ] && offered "clang-$n" && offered "libclang-rt-$n-dev"; then
        echo "$n"
        return 0
    fi
    for n in $(apt-cache pkgnames clang- 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p' | sort -rn); do
        if offered "clang-$n" && offered "libclang-rt-$n-dev"; then
            echo "$n"
            return 0
        fi
    done
    return 1
}

installed && exit 0
[ "${1-}" = installed ] && exit 1
available
