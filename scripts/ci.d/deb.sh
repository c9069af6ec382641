#!/usr/bin/env bash
# Builds the Debian package (scripts/make-deb.sh, without its tests: the suite has run them), lints it and its
# AppStream metadata, installs it into this machine with apt-get, runs both programs from where the package put
# them, checks that the desktop entry, icons, manual pages, completion and metadata are where the desktop looks
# for them, then purges it and checks that nothing of it is left. Needs root (sudo otherwise): CI's machine is
# thrown away afterwards, and the package is purged on any way out of this script.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

fail() {
    echo "deb: $*" >&2
    exit 1
}
installed_status() { dpkg-query -W -f='${db:Status-Status}' tolvane 2>/dev/null || true; }

# Purging at the end would take away a copy that someone installed on purpose.
[[ $(installed_status) == "" || $(installed_status) == "not-installed" ]] ||
    fail "tolvane is installed on this machine already; remove it (apt-get purge tolvane) before this stage"

DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" ./scripts/make-deb.sh build-deb >/dev/null
deb=$(echo "$PWD"/build-deb/tolvane_*.deb)
[[ -f $deb ]] || fail "no package in build-deb/"
built=$SECONDS

appstreamcli validate --no-net share/metainfo/*.metainfo.xml
# Lintian says that it should not run as root; it reads the files only, so here that is only noise.
lintian --fail-on error,warning --info build-deb/tolvane_*.changes 2> >(grep -v 'running with root privileges' >&2)
echo "deb: lintian found no errors and no warnings"

# Waits for another apt or dpkg run instead of failing at once on its lock.
apt=($sudo apt-get -y -qq -o DPkg::Lock::Timeout=120)
work=$(mktemp -d)
cleanup() {
    local status=$?
    if [[ $(installed_status) != "" && $(installed_status) != "not-installed" ]]; then
        echo "deb: purging the package after a failure"
        "${apt[@]}" purge tolvane >/dev/null || status=1
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
# A stop by signal goes through the same purge.
trap 'exit 130' INT
trap 'exit 143' TERM

"${apt[@]}" install --no-install-recommends "$deb" >/dev/null
[[ $(installed_status) == "installed" ]] || fail "apt-get did not install the package"
version=$(dpkg-query -W -f='${Version}' tolvane)
mapfile -t owned < <(dpkg -L tolvane)

# The programs run from the path, not from a build folder, and find every library they link.
[[ $(command -v tolvane-cli) == /usr/bin/tolvane-cli && $(command -v tolvane) == /usr/bin/tolvane ]] ||
    fail "the programs are not on the path as /usr/bin/tolvane and /usr/bin/tolvane-cli"
for program in /usr/bin/tolvane /usr/bin/tolvane-cli; do
    if ldd "$program" | grep 'not found'; then fail "$program is missing libraries"; fi
done
[[ $(tolvane-cli --version) == "tolvane-cli ${version%-*}" ]] ||
    fail "tolvane-cli --version says '$(tolvane-cli --version)', the package is version $version"

# The demonstration's reversal, then proof that it undoes the sample patch on the patched sample.
[[ $(tolvane-cli reverse samples/sample.ppf samples/sample.bin "$work/sample-rev.ppf" --debug) == "Reversed Ok" ]] ||
    fail "reverse did not say Reversed Ok"
[[ -s $work/sample-rev-debug.txt ]] || fail "reverse --debug wrote no log"
tolvane-cli verify samples/sample.ppf "$work/sample-rev.ppf" samples/sample.bin >/dev/null
tolvane-cli apply samples/sample-patched.bin "$work/sample-rev.ppf" -o "$work/restored.bin" >/dev/null
cmp samples/sample.bin "$work/restored.bin" || fail "the installed reverse patch does not restore the sample image"

# The window program starts and runs until it is stopped.
status=0
QT_QPA_PLATFORM=offscreen timeout 5 tolvane >/dev/null 2>&1 || status=$?
((status == 124)) || fail "tolvane ended by itself (exit $status) instead of showing its window"

desktop=/usr/share/applications/tolvane.desktop
desktop-file-validate "$desktop"
grep -qx 'Exec=tolvane' "$desktop" && grep -qx 'Icon=tolvane' "$desktop" ||
    fail "$desktop does not start tolvane with the tolvane icon"
for size in 16 128; do
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/tolvane.png
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a ${size}x${size} PNG"
done
for page in tolvane tolvane-cli; do
    [[ $(man -w "$page") == /usr/share/man/man1/$page.1.gz ]] || fail "man does not find $page(1)"
    text=$(man "$page" 2>&1)
    [[ $text == *"SEE ALSO"* ]] || fail "$page(1) does not render"
done
bash -c 'source /usr/share/bash-completion/completions/tolvane-cli && complete -p tolvane-cli' >/dev/null ||
    fail "the bash completion does not register for tolvane-cli"
metainfo=/usr/share/metainfo/org.tolvane.Tolvane.metainfo.xml
[[ -f $metainfo ]] || fail "no AppStream metadata at $metainfo"
appstreamcli validate --no-net "$metainfo" >/dev/null
for program in tolvane tolvane-cli; do
    [[ $(appstreamcli what-provides --no-cache bin "$program") == *"Identifier: org.tolvane.Tolvane "* ]] ||
        fail "AppStream does not find the package's metadata as what provides $program"
done

"${apt[@]}" purge tolvane >/dev/null
[[ $(installed_status) == "" || $(installed_status) == "not-installed" ]] || fail "tolvane is still known to dpkg"
left=()
for path in "${owned[@]}"; do
    if [[ -d $path ]]; then
        # Folders that other packages fill stay; an empty one is the package's own and must go.
        if [[ -z $(ls -A "$path") ]]; then left+=("$path"); fi
    elif [[ -e $path || -L $path ]]; then
        left+=("$path")
    fi
done
((${#left[@]} == 0)) || fail "left behind after the purge: ${left[*]}"
[[ ! -e /usr/share/doc/tolvane ]] || fail "/usr/share/doc/tolvane is left behind"
if compgen -G '/var/lib/dpkg/info/tolvane.*' >/dev/null; then fail "dpkg still has files of tolvane"; fi
echo "deb: built in $((built - started)) s; linted, installed, ran and purged in $((SECONDS - built)) s"
