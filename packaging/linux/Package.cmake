# `make package`: a Debian package of the installed app, built by CPack's DEB
# generator from the release build (`cpack` in build/release).
set(VYRE_PACKAGE_MAINTAINER "VYRE Desktop Runner maintainers <maintainers@tenvoro.net>" CACHE STRING
    "Maintainer field of the Debian package and its changelog")
set(VYRE_HOMEPAGE_URL "https://tenvoro.net/" CACHE STRING
    "Home page named by the package and its AppStream data")
set(VYRE_SCREENSHOT_URL "https://tenvoro.net/vyre-runner/panel.png" CACHE STRING
    "Where the panel image of the README (docs/panel.png) is published, for the AppStream data")

# The package version is the project's; a build number, when set, becomes the
# Debian revision (0.1-42), else the package is native (0.1).
set(VYRE_DEB_VERSION ${PROJECT_VERSION})
set(VYRE_DEB_NATIVE ON)
if(NOT VYRE_BUILD_NUMBER STREQUAL "")
  if(NOT VYRE_BUILD_NUMBER MATCHES "^\\+?([0-9]+)$")
    message(FATAL_ERROR "VYRE_BUILD_NUMBER must be a whole number of zero or more, "
                        "not '${VYRE_BUILD_NUMBER}'")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})
  string(APPEND VYRE_DEB_VERSION "-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  set(VYRE_DEB_NATIVE OFF)
endif()
execute_process(COMMAND date -u -R -d "${VYRE_RELEASE_DATE}"
                OUTPUT_VARIABLE VYRE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyre-runner)
set(CPACK_PACKAGE_VENDOR Tenvoro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VYRE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pairs this desktop with the VYRE app and runs its mission watch")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
VYRE Desktop Runner is a small tray application. It pairs this desktop
with the VYRE app on your other devices through vyre:// links, registers
the moku-mcp helper tool with the AI coding clients you choose (Claude
Desktop, Claude Code, Codex, Cursor, Windsurf, VS Code, Antigravity), and
keeps a per-user systemd watch agent running that takes missions from a
folder.

The helper tool moku-mcp is installed separately; without it the panel
says so. The tray menu can make the app start at login; installing the
package never turns that on.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VYRE_HOMEPAGE_URL}")
# Depends: from the libraries the binaries link (dpkg-shlibdeps), and what Qt
# loads at run time that no scan sees:
# - the Wayland platform (qt6-wayland: the platform plugin, the xdg-shell
#   integration, the decorations of the window without a tray); without it a
#   Wayland session silently gets X11 through Xwayland. The X11 platform is
#   part of libqt6gui6.
# - for the update check's HTTPS (vyre-runner-fetch): the OpenSSL TLS backend
#   ships in libqt6network6, which depends on libssl3 (it is loaded at run
#   time); the certificate store it verifies against is ca-certificates.
# - images: only PNG, which is built into Qt; no image format plugin.
# - a platform theme: Qt's own themes (GNOME, KDE, generic, the portal one)
#   are built in; qt6-gtk-platformtheme only makes dialogs look like GTK's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-gtk-platformtheme")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Files 0644 and folders 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
