# The fuzz preset's compiler: clang-N with its runtime (libclang-rt-N-dev:
# libFuzzer and the sanitizers), N from VYRE_CLANG_VERSION in the environment
# (the Makefile sets it) or else the newest N installed with its runtime, the
# same choice as scripts/clang-version.sh. Read again for every try_compile,
# where the environment is the same.
set(_vyre_clang "$ENV{VYRE_CLANG_VERSION}")
if(NOT _vyre_clang)
    file(GLOB _vyre_runtimes /usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer*.a)
    foreach(_lib IN LISTS _vyre_runtimes)
        string(REGEX MATCH "^/usr/lib/llvm-([0-9]+)/" _match "${_lib}")
        set(_n "${CMAKE_MATCH_1}")
        if(_n AND EXISTS "/usr/bin/clang++-${_n}" AND (NOT _vyre_clang OR _n GREATER _vyre_clang))
            set(_vyre_clang "${_n}")
        endif()
    endforeach()
endif()
if(NOT _vyre_clang)
    message(FATAL_ERROR "The fuzz build needs clang-N with libclang-rt-N-dev installed; "
                        "`make fuzz` installs them")
endif()
set(CMAKE_C_COMPILER "clang-${_vyre_clang}")
set(CMAKE_CXX_COMPILER "clang++-${_vyre_clang}")
