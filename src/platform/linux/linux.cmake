# Linux: the POSIX code; here the platform's texts, the process table (for
# ending all a child run started), window activation, the XDG
# autostart entry, desktop notifications and the start-up warm-up; systemd's user manager (systemd/)
# and the desktop's tray (tray/).
include(${CMAKE_CURRENT_LIST_DIR}/../posix/posix.cmake)
target_sources(vyre_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PlatformTexts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessTree.cpp)
target_sources(vyre_platform_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WindowActivation.cpp)

add_library(vyre_platform_linux STATIC
    ${CMAKE_CURRENT_LIST_DIR}/FreedesktopNotifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FreedesktopNotifier.h
    ${CMAKE_CURRENT_LIST_DIR}/StartupWarmup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgAutostart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgAutostart.h)
# Loaded early by the start-up warm-up (Qt Gui uses the same library).
find_package(Fontconfig REQUIRED)
target_link_libraries(vyre_platform_linux PUBLIC vyre_platform Qt6::DBus
                      PRIVATE Fontconfig::Fontconfig)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/systemd ${CMAKE_CURRENT_BINARY_DIR}/linux/systemd)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tray ${CMAKE_CURRENT_BINARY_DIR}/linux/tray)

target_link_libraries(vyre_platform_native INTERFACE
    vyre_platform_linux vyre_platform_systemd vyre_platform_tray)
