# Linux: the POSIX code; here the platform's texts, the process table (for
# ending all a child run started), window activation, the task-list state of
# windows, the XDG
# autostart entry, the system facts --diagnose reports, desktop notifications and the start-up warm-up; systemd's user manager (systemd/)
# and the desktop's tray (tray/).
include(${CMAKE_CURRENT_LIST_DIR}/../posix/posix.cmake)
target_sources(vyre_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PlatformTexts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessTree.cpp)
target_sources(vyre_platform_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WindowActivation.cpp)

# The notification service's interface, typed: the XML is written from the
# service's published description (qdbusxml2cpp reads no XML comments).
set(_notifications_xml ${CMAKE_CURRENT_LIST_DIR}/org.freedesktop.Notifications.xml)
set_source_files_properties(${_notifications_xml} PROPERTIES
    CLASSNAME NotificationsProxy
    NO_NAMESPACE ON)
qt_add_dbus_interface(_notifications_proxy ${_notifications_xml} NotificationsProxy)

add_library(vyre_platform_linux STATIC
    ${_notifications_proxy}
    ${CMAKE_CURRENT_LIST_DIR}/Diagnostics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FreedesktopNotifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FreedesktopNotifier.h
    ${CMAKE_CURRENT_LIST_DIR}/NotifyLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NotifyLog.h
    ${CMAKE_CURRENT_LIST_DIR}/StartupWarmup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgAutostart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XdgAutostart.h)
# Loaded early by the start-up warm-up (Qt Gui uses the same library).
find_package(Fontconfig REQUIRED)
target_link_libraries(vyre_platform_linux PUBLIC vyre_platform Qt6::DBus
                      PRIVATE Fontconfig::Fontconfig QCoro6::DBus)
# The generated proxy is included by the notifier only.
target_include_directories(vyre_platform_linux PRIVATE ${CMAKE_CURRENT_BINARY_DIR})

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/systemd ${CMAKE_CURRENT_BINARY_DIR}/linux/systemd)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tray ${CMAKE_CURRENT_BINARY_DIR}/linux/tray)

target_link_libraries(vyre_platform_native INTERFACE
    vyre_platform_linux vyre_platform_systemd vyre_platform_tray)

# Keeping a window out of task lists (TaskLists.cpp): _NET_WM_STATE through
# xcb on X11; on Wayland KWin's org_kde_plasma_shell, its client code made by
# wayland-scanner from plasma-wayland-protocols, on the window's wl_surface,
# which only Qt's platform native interface (Qt6::GuiPrivate) gives.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_package(PlasmaWaylandProtocols REQUIRED)
if(NOT TARGET Qt6::GuiPrivate) # its own package from Qt 6.9 on, part of Gui's before
  find_package(Qt6 REQUIRED COMPONENTS GuiPrivate)
endif()
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
set(plasma_shell_xml ${PLASMA_WAYLAND_PROTOCOLS_DIR}/plasma-shell.xml)
set(plasma_shell_dir ${CMAKE_CURRENT_BINARY_DIR}/linux/wayland)
add_custom_command(
    OUTPUT ${plasma_shell_dir}/plasma-shell-client-protocol.h ${plasma_shell_dir}/plasma-shell-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${plasma_shell_dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${plasma_shell_xml} ${plasma_shell_dir}/plasma-shell-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${plasma_shell_xml} ${plasma_shell_dir}/plasma-shell-protocol.c
    DEPENDS ${plasma_shell_xml}
    VERBATIM)
target_sources(vyre_platform_gui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/TaskLists.cpp
    ${plasma_shell_dir}/plasma-shell-client-protocol.h
    ${plasma_shell_dir}/plasma-shell-protocol.c)
target_include_directories(vyre_platform_gui PRIVATE ${plasma_shell_dir})
target_link_libraries(vyre_platform_gui PRIVATE Qt6::GuiPrivate PkgConfig::WAYLAND_CLIENT PkgConfig::XCB)
# What --diagnose reports of the X tray (Diagnostics.cpp): the selection's
# owner, read through xcb without Qt Gui.
target_link_libraries(vyre_platform_linux PRIVATE PkgConfig::XCB)
