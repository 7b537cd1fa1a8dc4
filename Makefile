# One-command set-up on Debian 12: every target installs what is missing first.
SHELL := /bin/bash

# Exactly what the build, the tests, the fuzzers and the end-to-end checks use.
PACKAGES := cmake ninja-build g++ pkg-config \
    qt6-base-dev qcoro-qt6-dev liburiparser-dev libgl-dev libfontconfig-dev \
    clang-14 libclang-rt-14-dev \
    dbus-daemon systemd openssl \
    xvfb xauth trayer xdotool imagemagick x11-utils fonts-dejavu-core xdg-utils desktop-file-utils \
    sway waybar grim wtype qt6-wayland jq \
    at-spi2-core python3-pyatspi \
    libglib2.0-bin libbenchmark-dev

# What `make package` adds (CPack's dependency scan runs file and
# dpkg-shlibdeps), and what `make package-check` checks the package with
# (`dpkg -i` fetches nothing: ca-certificates is a dependency of the package).
PACKAGE_TOOLS := dpkg-dev file lintian appstream desktop-file-utils xdg-utils man-db ca-certificates

PRESET ?= dev
JOBS ?= $(shell nproc)
APT_SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: deps configure build run test asan-test tsan-test fuzz fuzz-short bench install package package-check clean

deps:
	@missing=""; for p in $(PACKAGES) $(EXTRA_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(APT_SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(APT_SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# `make package` and `make install` always carry a build number: the one in
# VYRE_BUILD_NUMBER, else the default checked in next to the version.
DEFAULT_BUILD_NUMBER := $(shell sed -n 's/^set(VYRE_DEFAULT_BUILD_NUMBER \([0-9][0-9]*\)).*/\1/p' CMakeLists.txt)
RELEASE_BUILD_NUMBER = $(or $(VYRE_BUILD_NUMBER),$(DEFAULT_BUILD_NUMBER))

configure: deps
	cmake --preset $(PRESET) $(CONFIGURE_FLAGS) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: PRESET = dev
run: build
	@bash scripts/run-app.sh build/dev

test: PRESET = dev
test: build
	ctest --preset dev -j $(JOBS)

asan-test:
	$(MAKE) build PRESET=asan
	ctest --preset asan -j $(JOBS)

# Only the tests labelled tsan are built and run (tests/CMakeLists.txt).
tsan-test:
	$(MAKE) build PRESET=tsan
	ctest --preset tsan -j $(JOBS)

fuzz-short: deps
	$(MAKE) build PRESET=fuzz
	bash scripts/fuzz.sh build/fuzz 20

fuzz: deps
	$(MAKE) build PRESET=fuzz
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

clean:
	rm -rf build
