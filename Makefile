# One-command set-up on Debian 12 and 13: every target installs what is
# missing first.
SHELL := /bin/bash

# Exactly what the build, the tests and the end-to-end checks use; the same
# names on Debian 12 and 13.
PACKAGES := cmake ninja-build g++ pkg-config \
    qt6-base-dev qt6-base-private-dev qcoro-qt6-dev liburiparser-dev libgl-dev libfontconfig-dev \
    libxcb1-dev libwayland-dev libwayland-bin plasma-wayland-protocols \
    dbus-daemon systemd openssl \
    xvfb xauth trayer xdotool imagemagick x11-utils fonts-dejavu-core xdg-utils desktop-file-utils \
    sway waybar grim wtype mako-notifier qt6-wayland jq \
    at-spi2-core python3-pyatspi \
    libglib2.0-bin libbenchmark-dev

# What `make package` adds (CPack's dependency scan runs file and
# dpkg-shlibdeps), and what `make package-check` checks the package with
# (`dpkg -i` fetches nothing: ca-certificates is a dependency of the package).
PACKAGE_TOOLS := dpkg-dev file lintian appstream desktop-file-utils xdg-utils man-db ca-certificates

# What the fuzz targets add: the system's clang with its runtime (libFuzzer,
# the sanitizers), clang-N and libclang-rt-N-dev with N from
# scripts/clang-version.sh (14 on Debian 12, 19 on 13; CLANG_VERSION=N
# overrides it). Resolved only when a fuzz target runs.
FUZZ_PACKAGES = clang-$$N libclang-rt-$$N-dev

# What the end-to-end test on GNOME Shell and KDE Plasma runs the package on
# (tests/e2e/desktops.sh); the KDE input client is built at test time. Some
# names follow the desktops of the release, told by the Plasma that apt
# offers (scripts/plasma-version.sh): Plasma 5 and GNOME 43 (Debian 12), where
# Plasma is a Qt 5 desktop and the test takes its screenshots with spectacle;
# Plasma 6 and GNOME 48 (Debian 13), where Plasma runs on Qt 6 (qt6-wayland is
# in PACKAGES), the test reads KWin's output off an X server of its own, and
# the GNOME session has its desktop portal (D-Bus activated, as in a real
# session), which Qt 6.8's title bar on GNOME takes its buttons from.
DESKTOP_PACKAGES := gnome-shell gnome-shell-extension-appindicator gjs dconf-cli dconf-gsettings-backend \
    gir1.2-atspi-2.0 python3-gi \
    plasma-workspace plasma-desktop kwin-wayland breeze \
    plasma-wayland-protocols libwayland-dev libwayland-bin gcc
DESKTOP_PACKAGES_PLASMA5 := qtwayland5 qml-module-org-kde-kitemmodels kde-spectacle
DESKTOP_PACKAGES_PLASMA6 := qml6-module-org-kde-kitemmodels xdg-desktop-portal-gnome

PRESET ?= dev
JOBS ?= $(shell nproc)
TOP := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
# The goal the user asked for, named when a package it needs is missing.
export VYRE_GOAL ?= $(or $(MAKECMDGOALS),deps)
APT_SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
# Waits (up to 10 minutes) while another package manager holds apt's or
# dpkg's locks, and names the goal when apt fails (scripts/apt.sh).
APT_GET := $(APT_SUDO) env VYRE_GOAL='$(VYRE_GOAL)' bash $(TOP)/scripts/apt.sh apt-get
export CLANG_VERSION

.PHONY: deps package-deps configure build run test asan-test tsan-test fuzz fuzz-short bench install package package-check \
    desktop-deps desktop-e2e format format-check clean

deps:
	@set -e; N=""; \
	if [ -n "$(FUZZ)" ]; then \
	  N=$$(bash scripts/clang-version.sh installed) || { \
	    $(APT_GET) update -qq; \
	    N=$$(bash scripts/clang-version.sh) || { \
	      echo "make $(VYRE_GOAL): no clang-N with its libclang-rt-N-dev is available on this system (the fuzz build needs them)" >&2; \
	      exit 1; }; }; \
	fi; \
	plasma=""; \
	if [ -n "$(DESKTOP)" ]; then \
	  P=$$(bash scripts/plasma-version.sh installed) || { \
	    $(APT_GET) update -qq; \
	    P=$$(bash scripts/plasma-version.sh) || { \
	      echo "make $(VYRE_GOAL): this system offers no KDE Plasma (plasma-workspace), which the desktop test needs" >&2; \
	      exit 1; }; }; \
	  case $$P in 5) plasma="$(DESKTOP_PACKAGES_PLASMA5)" ;; *) plasma="$(DESKTOP_PACKAGES_PLASMA6)" ;; esac; \
	fi; \
	missing=""; for p in $(PACKAGES) $(EXTRA_PACKAGES) $(if $(FUZZ),$(FUZZ_PACKAGES)) $(if $(DESKTOP),$(DESKTOP_PACKAGES) $$plasma); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  $(APT_GET) update -qq; \
	  absent=""; for p in $$missing; do \
	    c=$$(apt-cache policy $$p 2>/dev/null | sed -n 's/^ *Candidate: //p'); \
	    [ -n "$$c" ] && [ "$$c" != "(none)" ] || absent="$$absent $$p"; \
	  done; \
	  if [ -n "$$absent" ]; then \
	    echo "make $(VYRE_GOAL) needs$$absent, which this system does not offer (README.md lists the systems it is tested on)" >&2; \
	    exit 1; \
	  fi; \
	  echo "Installing:$$missing"; \
	  $(APT_GET) install -y -qq --no-install-recommends $$missing; \
	fi

# `make package` and `make install` always carry a build number: the one in
# VYRE_BUILD_NUMBER, else the default checked in next to the version.
DEFAULT_BUILD_NUMBER := $(shell sed -n 's/^set(VYRE_DEFAULT_BUILD_NUMBER \([0-9][0-9]*\)).*/\1/p' CMakeLists.txt)
RELEASE_BUILD_NUMBER = $(or $(VYRE_BUILD_NUMBER),$(DEFAULT_BUILD_NUMBER))

# What `make package` and `make package-check` install, without building.
package-deps: EXTRA_PACKAGES = $(PACKAGE_TOOLS)
package-deps: deps

configure: deps
	$(if $(filter fuzz,$(PRESET)),VYRE_CLANG_VERSION=$$(bash scripts/clang-version.sh installed)) \
	  cmake --preset $(PRESET) $(CONFIGURE_FLAGS) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: PRESET = dev
run: build
	@bash scripts/run-app.sh build/dev

# PRESET=release runs the suite on the package's build (CI's Debian 13 step
# builds once that way).
test: PRESET = dev
test: build
	ctest --preset $(PRESET) -j $(JOBS)

asan-test:
	$(MAKE) build PRESET=asan
	ctest --preset asan -j $(JOBS)

# Only the tests labelled tsan are built and run (tests/CMakeLists.txt).
tsan-test:
	$(MAKE) build PRESET=tsan
	ctest --preset tsan -j $(JOBS)

fuzz-short:
	$(MAKE) build PRESET=fuzz FUZZ=1
	bash scripts/fuzz.sh build/fuzz 20

fuzz:
	$(MAKE) build PRESET=fuzz FUZZ=1
	bash scripts/fuzz.sh build/fuzz $${FUZZ_SECONDS:-600}

bench: PRESET = release
bench: build
	bash bench/run.sh build/release

install: PRESET = release
install: CONFIGURE_FLAGS = -DVYRE_BUILD_NUMBER=$(RELEASE_BUILD_NUMBER)
install: build
	cmake --install build/release --prefix $${PREFIX:-/usr/local}

# build/release/vyre-runner_<version>_<arch>.deb from the release build: only
# what the package holds is built, then CPack makes the package.
package: PRESET = release
package: EXTRA_PACKAGES = $(PACKAGE_TOOLS)
package: CONFIGURE_FLAGS = -DVYRE_BUILD_NUMBER=$(RELEASE_BUILD_NUMBER)
package: configure
	cmake --build --preset release -j $(JOBS) --target vyre-runner vyre_resources vyre_desktop_files
	cd build/release && cpack

# Lints, installs, runs and purges the package on this machine (root, or sudo).
package-check: EXTRA_PACKAGES = $(PACKAGE_TOOLS)
package-check: package
	bash tests/package/check_package.sh "$$(ls -t build/release/vyre-runner_*.deb | head -n 1)"

# What `make desktop-e2e` installs, without building.
desktop-deps: DESKTOP = 1
desktop-deps: deps

# The package installed, used on GNOME Shell and on KDE Plasma (headless,
# as a user the test creates) and purged; the stand-in helper tool is put at
# /usr/local/bin for the run. Root, or sudo.
desktop-e2e: package
	$(MAKE) desktop-deps
	cmake --build --preset release -j $(JOBS) --target moku-mcp
	$(APT_SUDO) bash tests/e2e/desktops.sh "$$(ls -t build/release/vyre-runner_*.deb | head -n 1)" \
	    build/release/tools/moku-mcp

# Every C and C++ source under the project's .clang-format: `format` formats
# them in place, `format-check` fails naming those that are not (CI runs it
# with Debian 12's clang-format).
format format-check: EXTRA_PACKAGES = clang-format
format: deps
	bash scripts/format.sh fix
format-check: deps
	bash scripts/format.sh check

clean:
	rm -rf build
