#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it: its files, its dependencies, the
# desktop entry and the AppStream data, then installs it into a scratch root and runs both commands from
# there with a scratch home, checking that the first start fills the user's folders and that nothing is
# written into the install folder.
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
fail() { echo "package check: $*" >&2; exit 1; }

rm -f "$build"/taliscope_*.deb
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
deb=$(ls "$build"/taliscope_*.deb)
echo "package: $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/taliscope ./usr/bin/taliscope-batch \
         ./usr/share/taliscope/zones/com.ini ./usr/share/taliscope/zones/info.ini ./usr/share/taliscope/servers.ini \
         ./usr/share/taliscope/rdap/dns.json ./usr/share/taliscope/rdap/overrides.tsv \
         ./usr/share/taliscope/docs/help.html ./usr/share/taliscope/names.model \
         ./usr/share/applications/io.quorvane.Taliscope.desktop \
         ./usr/share/metainfo/io.quorvane.Taliscope.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/io.quorvane.Taliscope.svg \
         ./usr/share/icons/hicolor/16x16/apps/io.quorvane.Taliscope.png \
         ./usr/share/icons/hicolor/256x256/apps/io.quorvane.Taliscope.png \
         ./usr/share/man/man1/taliscope.1.gz ./usr/share/man/man1/taliscope-batch.1.gz \
         ./usr/lib/systemd/user/taliscope-watch.timer ./usr/lib/systemd/user/taliscope-watch.service; do
  grep -qx -- "$f" <<<"$contents" || fail "missing $f"
done
if grep -E 'bin/(test_|bench_|render_icon)|\.a$|/include/' <<<"$contents"; then fail "tests, benchmarks or build files packaged"; fi

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6core6 libssl3 libidn2-0 libxlsxwriter libc-ares2 libsqlite3-0 ca-certificates; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/io.quorvane.Taliscope.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.quorvane.Taliscope.metainfo.xml" >/dev/null ||
  fail "AppStream data: $(appstreamcli validate --no-net "$root/usr/share/metainfo/io.quorvane.Taliscope.metainfo.xml")"
# The watch list's user units: the service runs the packaged command, and both pass systemd's own check (run
# on copies whose command is the scratch root's, since the package is not installed on this machine).
units=$root/usr/lib/systemd/user
grep -qx 'ExecStart=/usr/bin/taliscope-batch watch run --quiet' "$units/taliscope-watch.service" ||
  fail "the watch service does not run /usr/bin/taliscope-batch: $(grep ExecStart "$units/taliscope-watch.service")"
mkdir "$scratch/units"
sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" "$units/taliscope-watch.service" >"$scratch/units/taliscope-watch.service"
cp "$units/taliscope-watch.timer" "$scratch/units/"
systemd-analyze verify --man=no "$scratch/units/taliscope-watch.timer" "$scratch/units/taliscope-watch.service" ||
  fail "systemd-analyze verify refused the watch units"
# The manual pages render.
man -l "$root/usr/share/man/man1/taliscope-batch.1.gz" 2>/dev/null | grep -q -- "--resume" || fail "manual page"

# Both commands from the scratch root, each as a user whose home is empty.
touch "$scratch/stamp"
sleep 1
export XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME=
export XDG_RUNTIME_DIR=$scratch/runtime # Qt warns on standard error without one
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# The window starts, fills the user's folders, keeps running (offscreen, stopped after a few seconds) and
# says nothing on standard error. Its daily refresh of the RDAP bootstrap goes to a closed port here.
export HOME=$scratch/home-window
mkdir -p "$HOME/.config/taliscope"
printf '[Network]\r\nRdapBootstrapURL=https://127.0.0.1:9/dns.json\r\n' > "$HOME/.config/taliscope/config.ini"
set +e
QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/taliscope" >/dev/null 2>"$scratch/window.err"
code=$?
set -e
[ "$code" -eq 124 ] || fail "taliscope did not keep running (exit code $code)"
[ -f "$HOME/.local/share/taliscope/zones/com.ini" ] || fail "the window's first start did not copy the zones"
[ ! -s "$scratch/window.err" ] || fail "the window's start wrote on standard error: $(head -5 "$scratch/window.err")"

export HOME=$scratch/home-batch
mkdir -p "$HOME"
batch=$root/usr/bin/taliscope-batch
"$batch" --version | grep -q "taliscope-batch 1" || fail "taliscope-batch --version"
mkdir -p "$scratch/zones"
printf '[127.0.0.1:9]\r\nStatus=Active\r\n' > "$scratch/zones/test.ini" # a closed port on this machine
set +e
out=$(echo x | "$batch" --words - --zones test --zones-dir "$scratch/zones" --threads 1 --quiet --no-dns-check 2>"$scratch/batch.err")
code=$?
set -e
[ "$code" -eq 2 ] || fail "taliscope-batch exit code $code"
grep -q '^x.test,test,unknown,' <<<"$out" || fail "taliscope-batch output: $out"
# Only what went wrong: the one server refused the connection.
[ "$(cat "$scratch/batch.err")" = "taliscope-batch: no server could be reached - check the network connection" ] ||
  fail "taliscope-batch standard error: $(head -5 "$scratch/batch.err")"
[ -f "$HOME/.local/share/taliscope/zones/com.ini" ] || fail "the first start did not copy the zones"
# A search stores its verdicts only when asked, and then in the user's data folder.
store=$HOME/.local/share/taliscope/verdicts.sqlite
[ ! -e "$store" ] || fail "taliscope-batch made a store without --store"
echo x | "$batch" --words - --zones test --zones-dir "$scratch/zones" --threads 1 --quiet --no-dns-check --store \
  >/dev/null 2>&1 || true # the one server refuses: exit 2
[ -f "$store" ] || fail "taliscope-batch --store did not keep its verdicts in $store"
[ -f "$HOME/.config/taliscope/servers.ini" ] || fail "the first start did not copy the server profiles"
# The watch list lives in the same store; nothing is due right after a name was checked, as the timer runs it.
"$batch" watch add x.test --zones-dir "$scratch/zones" 2>/dev/null || fail "taliscope-batch watch add"
"$batch" watch list --format tsv | grep -q '^x.test		' || fail "taliscope-batch watch list: $("$batch" watch list)"
"$batch" watch run --quiet --zones-dir "$scratch/zones" --threads 1 >/dev/null 2>&1 || true # unknown: exit 2
"$batch" watch list | grep -q '^x.test,unknown,' || fail "taliscope-batch watch run: $("$batch" watch list)"
[ -z "$(find "$HOME/.local/share/taliscope/zones" -name '*.ini' ! -perm -u+w)" ] || fail "copied zones not writable"
written=$(find "$root" -newer "$scratch/stamp")
[ -z "$written" ] || fail "written into the install folder: $written"
echo "package checks passed"
