# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run    installs what is missing, builds, provisions the tools and starts APK Desk
#   make test   the same set-up, then every test through CTest (offscreen)
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench sanitize tsan package clean fuzz differential

all: build

# Asks dpkg only once: the stamp stands until install-deps.sh changes or the build folder
# goes. `make deps` always asks.
DEPS_STAMP = $(BUILD)/deps.stamp

deps:
	@rm -f $(DEPS_STAMP)
	@$(MAKE) --no-print-directory $(DEPS_STAMP)

$(DEPS_STAMP): scripts/install-deps.sh
	@bash scripts/install-deps.sh
	@mkdir -p $(BUILD) && touch $@

configure: $(DEPS_STAMP)
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900

run: build
	./$(BUILD)/bin/apkdesk

# The Debian package, apkdesk_<version>_<arch>.deb, in the build folder.
package: build
	@cd $(BUILD) && cpack
	@ls $(BUILD)/apkdesk_*.deb

bench: build
	@cmake --build $(BUILD) --target bench

# The same suite under AddressSanitizer and UBSan.
sanitize:
	@$(MAKE) test BUILD=build-asan BUILD_TYPE=Debug CMAKE_FLAGS=-DAPKDESK_SANITIZE=ON

# The same suite under ThreadSanitizer. Qt itself is not instrumented: what it does inside
# is left out by scripts/tsan.supp, so reports name our code.
tsan:
	@TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1 $(TSAN_OPTIONS)" \
		$(MAKE) test BUILD=build-tsan BUILD_TYPE=Debug CMAKE_FLAGS=-DAPKDESK_TSAN=ON

# Mutated copies of the signature fixtures verified by APK Desk and by Debian's apksigner
# (not part of `make test`: a JVM per copy). COPIES=N per fixture.
COPIES ?= 12
differential: build
	@cmake --build $(BUILD) --target fixtures >/dev/null
	@python3 scripts/differential.py $(BUILD) $(COPIES)

# The libFuzzer harnesses of fuzz/, built with clang under ASan and UBSan in build-fuzz/.
fuzz: $(DEPS_STAMP)
	@cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
