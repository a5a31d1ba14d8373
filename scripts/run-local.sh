#!/bin/sh
# Creates (once) and starts a local instance of the server under var/:
#
#   scripts/run-local.sh <build-dir>      (make run does this)
#
# The instance runs in simulation mode as the current user and group, with
# virtual drives (one CD-RW writer, one DVD+RW writer and one CD-ROM reader
# that load a blank medium when a tool asks for one) instead of disc drives:
#
#   var/config/    config, config-root (user and group), password, accounts
#   var/spool/ var/log/ var/home/
#   var/export/    a few sample files for the export directory
#   var/http/      the web directory, copied from share/http at every start
#   var/vdrive/    the state of the virtual drives (VDRIVE_DIR)
#   var/Tarvexd.pid
#
# A second run reuses the instance; at every start the ports (PORT, default
# 12411; STATUS_PORT, default PORT + 1), the directories, the simulation
# switch and the paths of the stand-in programs are set again in var/config/
# config, everything else the web editor changed is kept.  Ctrl-C stops the
# server.  Remove var/ for a fresh instance.
set -e

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-release}
case $build in
    /*) ;;
    *) build="$root/$build" ;;
esac
bin="$build/bin"
var="$root/var"
port=${PORT:-12411}
case $port in
    '' | *[!0-9]*) echo "run-local: PORT must be a number, not \"$port\"" >&2; exit 1 ;;
esac
status_port=${STATUS_PORT:-$((port + 1))}
case $status_port in
    '' | *[!0-9]*) echo "run-local: STATUS_PORT must be a number" >&2; exit 1 ;;
esac

for program in tarvexd vdrive cdrecord-dummy; do
    if [ ! -x "$bin/$program" ]; then
        echo "run-local: $bin/$program is missing; build it first (make release)" >&2
        exit 1
    fi
done

config_dir="$var/config"
config="$config_dir/config"

# Sets key to value in the main configuration file: replaces the first line
# of that key (any case, as the server compares keys) and drops later ones,
# or appends the line.
set_key() {
    tmp="$config.tmp.$$"
    awk -v key="$1" -v value="$2" '
        BEGIN { lkey = tolower(key); done = 0 }
        {
            k = $0
            sub(/^[ \t]+/, "", k)
            sub(/[ \t=].*$/, "", k)
            if (substr($0, 1, 1) != "#" && tolower(k) == lkey) {
                if (!done) print key "=" value
                done = 1
                next
            }
            print
        }
        END { if (!done) print key "=" value }
    ' "$config" >"$tmp"
    mv "$tmp" "$config"
}

# A stand-in program of the build, or "" when the build has none.
stand_in() {
    if [ -x "$bin/$1" ]; then echo "$bin/$1"; fi
}

umask 077
mkdir -p "$config_dir" "$var/spool" "$var/log" "$var/home" "$var/export" "$var/vdrive"

if [ ! -f "$config" ]; then
    echo "run-local: creating a new instance in $var"
    cat >"$config" <<EOF
# Configuration of the local instance made by scripts/run-local.sh.
# The lines of the ports, directories and stand-in programs are set again at
# every start; the web editor may change everything else.

logLevel=3
EOF
fi

# Only the root file may name the user and group the server runs as.
cat >"$config-root" <<EOF
user=$(id -un)
group=$(id -gn)
EOF

if [ ! -s "$config_dir/password" ]; then
    # The editor password; in the C locale A-Z are just the capitals.
    # shellcheck disable=SC2019
    password=$(LC_ALL=C tr -dc A-Z </dev/urandom | head -c 8)
    printf '%s' "$password" >"$config_dir/password"
fi
[ -f "$config_dir/accounts" ] || : >"$config_dir/accounts"

set_key simulation on
set_key portNo "$port"
set_key statusPortNo "$status_port"
set_key spoolDir "$var/spool"
set_key logDir "$var/log"
set_key homeDir "$var/home"
set_key exportDir "$var/export"
set_key httpDir "$var/http"
set_key defaultFilesDir "$var/default_files"
set_key cdrecordSimulationPath "$bin/cdrecord-dummy"
set_key cdrdaoSimulationPath "$(stand_in cdrdao-dummy)"
set_key growisofsSimulationPath "$(stand_in growisofs-dummy)"
set_key dvd+rw-formatSimulationPath "$(stand_in dvd+rw-format-dummy)"
set_key dvd+rw-mediainfoPath "$(stand_in dvd+rw-mediainfo-dummy)"
set_key verifySimulationPath "$(stand_in Tarvexcheck-dummy)"
set_key rootGatePath "$(stand_in Tarvexgate)"
set_key setSchedulerPath "$(stand_in setScheduler)"
# Images are built by the installed mkisofs behind the virtual drives' front
# end: continuing a CD passes "-M <drive address>", and only the front end
# can read the previous session of a virtual drive.  The server's own copy
# of mkisofs is the same program, so that the copy check finds it current.
real_mkisofs=$(command -v mkisofs || echo /usr/bin/mkisofs)
mkisofs=$(stand_in mkisofs-vdrive)
[ -n "$mkisofs" ] || mkisofs=$real_mkisofs
set_key mkisofsPath "$mkisofs"
set_key mkisofsInternalPath "$mkisofs"
for tool in mpg123 ogg123 sox; do
    set_key ${tool}Path "$(command -v $tool || echo /usr/bin/$tool)"
done

# Sample files for the export directory ("list", "linkFile", "linkTrack").
if [ ! -e "$var/export/README.txt" ]; then
    cat >"$var/export/README.txt" <<EOF
Files in this directory can be put on a disc without uploading them.
EOF
    mkdir -p "$var/export/docs"
    printf 'A short text file.\n' >"$var/export/docs/notes.txt"
    if command -v sox >/dev/null 2>&1; then
        sox -q -n -r 44100 -b 16 -c 2 "$var/export/tone.wav" synth 3 sine 440 vol 0.3 || true
        if command -v lame >/dev/null 2>&1 && [ -f "$var/export/tone.wav" ]; then
            lame --quiet "$var/export/tone.wav" "$var/export/tone.mp3" || true
        fi
    fi
fi

# The web directory, fresh from the sources.
rm -rf "$var/http"
mkdir -p "$var/http"
if [ -d "$root/share/http" ]; then
    cp -R "$root/share/http/." "$var/http/"
fi

VDRIVE_DIR="$var/vdrive"
VDRIVE_MKISOFS=$real_mkisofs
export VDRIVE_DIR VDRIVE_MKISOFS
if [ ! -f "$VDRIVE_DIR/made-by-run-local" ]; then
    "$bin/vdrive" init "CD-RW" "DVD+RW" "CD-ROM" >/dev/null
    "$bin/vdrive" insert 0 CD-R >/dev/null
    "$bin/vdrive" insert 1 DVD+RW >/dev/null
    # The reader holds a pressed disc made from the sample files, to copy.
    if mkisofs -quiet -r -J -V SAMPLE -o "$var/home/sample.iso" "$var/export" 2>/dev/null; then
        "$bin/vdrive" insert 2 CD-ROM image="$var/home/sample.iso" >/dev/null
    else
        "$bin/vdrive" insert 2 CD-ROM >/dev/null
    fi
    # Every ejected medium is replaced by a fresh one of its type.
    "$bin/vdrive" autoload all on >/dev/null
    : >"$VDRIVE_DIR/made-by-run-local"
fi

TarvexdConfig="$config"
# The pid file of the instance, not the system's "/var/run/Tarvexd.pid".
pidFile=${pidFile:-$var/Tarvexd.pid}
export TarvexdConfig pidFile

cat <<EOF

Tarvexd local instance in $var (simulation mode, virtual drives)
  client port and web pages:  http://localhost:$port/
  status port:                http://localhost:$status_port/
  configuration editor:       http://localhost:$port/config/
                              (its password is in $config_dir/password)
  log:                        on this terminal; activity logs in $var/log
  virtual drives:             VDRIVE_DIR=$VDRIVE_DIR $bin/vdrive
Ctrl-C stops the server.

EOF

exec "$bin/tarvexd" --fg --stdout
