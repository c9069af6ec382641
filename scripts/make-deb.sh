#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the source tree and puts it in build-deb/ (or the folder given
# as $1): tolvane_VERSION_ARCH.deb, with the .buildinfo, .changes and build.log beside it. The package's own
# tests run during the build unless DEB_BUILD_OPTIONS holds nocheck. Needs the packages that scripts/setup.sh
# installs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")

# The files git knows of (edits not yet committed included), so that build folders and other leftovers of the
# working tree stay out; outside a git checkout, everything but the build folders.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
src=$scratch/tolvane
mkdir "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
        tar --null --files-from=- -cf - | tar -xf - -C "$src"
else
    tar --exclude='./build*' -cf - . | tar -xf - -C "$src"
fi

# Profiles let dpkg-checkbuilddeps skip the test-only build dependencies when the tests do not run.
if [[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]]; then
    export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck"
fi
if [[ " ${DEB_BUILD_OPTIONS:-} " != *" parallel="* ]]; then
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)"
fi
mkdir -p "$out"
rm -f "$out"/tolvane_* "$out"/tolvane-dbgsym_* "$out/build.log"
(cd "$src" && dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1 || {
    tail -n 80 "$out/build.log"
    echo "make-deb: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
}
find "$scratch" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.ddeb' -o -name '*.buildinfo' -o -name '*.changes' \) \
    -exec mv -t "$out" {} +
ls "$out"/tolvane_*.deb
