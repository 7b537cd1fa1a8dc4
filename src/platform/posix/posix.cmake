# POSIX implementations of the portable interfaces: child processes, signals
# turned into events, local sockets, private folders and the file lock, and
# (without Qt) the private folders' rules, process set-up, the start's
# checks, and the sockets, ticket files and lock under the Qt ones. Included
# by the platform files of the systems that have them (they build unchanged
# on macOS).
target_sources(vyre_platform_start PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/FolderRules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FolderRules.h
    ${CMAKE_CURRENT_LIST_DIR}/PrivateFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StartChecks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamSocket.cpp)
target_sources(vyre_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessTree.h
    ${CMAKE_CURRENT_LIST_DIR}/LocalSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PrivateFolders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignalNotifier.cpp)
