#!/usr/bin/env bash
# The operator scripts and the test services as a shell runs them, one case per call:
#   scripts_test.sh CASE [GPU_TEST_BINARY]
# Exit status 0 passes, 77 skips (a program the case needs is missing), anything else fails.
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/../.."
root=$PWD
case_name=$1
gpu_test=${2:-}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

pg_bin=${KESTROVE_TEST_PG_BIN:-/usr/lib/postgresql/15/bin}
need_postgres() { [ -x "$pg_bin/initdb" ] || skip "no PostgreSQL 15 programs in $pg_bin"; }

# A folder of the case's own, which the postgres system user can reach when the case runs as root.
work=$(mktemp -d -t kestrove-scripts.XXXXXX)
chmod 755 "$work"
clusters=()
# Processes a case started that are not its children (daemons, browsers): ended at the end.
daemons=()
# Process groups a case started (a script with all it runs, as a terminal has them): told to
# stop at the end, and ended when they do not within a while.
groups=()
cleanup() {
  local c p i
  for p in "${groups[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
  for p in "${groups[@]}"; do
    for i in $(seq 1 300); do
      kill -0 -- "-$p" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$p" 2>/dev/null || true
  done
  # Every browser a case started (it runs in a session of its own).
  if [ -f "$work/browser.all-pids" ]; then mapfile -t -O ${#daemons[@]} daemons <"$work/browser.all-pids"; fi
  for p in "${daemons[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${daemons[@]}"; do
    for i in $(seq 1 50); do
      kill -0 "$p" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$p" 2>/dev/null || true
  done
  for c in "${clusters[@]}"; do
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster stop "$c" immediate >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The value of VAR in `env` output.
env_value() { sed -n "s/^$1=//p" <<<"$2"; }

# Looks at COMMAND every tenth of a second until it succeeds (status 0) or a deadline far beyond
# what a loaded machine needs has passed (status 1; wait_seconds, default 120). COMMAND is looked
# at once more after the clock is read, so a case held still past the deadline still sees a state
# that came meanwhile.
until_true() {
  local start=$SECONDS now
  while :; do
    now=$SECONDS
    "$@" && return 0
    [ $((now - start)) -lt "${wait_seconds:-120}" ] || return 1
    sleep 0.1
  done
}

# Waits until COMMAND succeeds, and fails naming WHAT when it does not in time.
wait_until() {
  local what=$1 start=$SECONDS
  shift
  until_true "$@" || fail "waited $((SECONDS - start)) s for $what, and it did not come"
}

# The waits for a shell of a case's own (`bash -c "$test_waits"'...'`), which has none of this
# one's functions.
test_waits="$(declare -f fail until_true wait_until)
"

# Runs the case again in a network namespace of its own (root only), where the fixed ports of
# serve and play (5432, 4455, 4456) are free whatever else runs on the machine, with its loopback
# up; its status is the case's. Inside, it returns at once.
in_own_network() {
  if [ "${KESTROVE_TEST_OWN_NETWORK:-}" = 1 ]; then
    ip link set lo up
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || skip "needs root: the case runs in a network namespace of its own"
  local status=0
  # It gets SIGTERM (and runs its cleanup) also when this shell is killed outright, as a test
  # runner does at its time limit.
  KESTROVE_TEST_OWN_NETWORK=1 setpriv --pdeathsig TERM unshare --net bash "$self" "$case_name" "$gpu_test" ||
    status=$?
  exit "$status"
}

# Whether the process PID has ended (a child that has not been waited for yet included).
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" | cut -c1)" = Z ]; }

# The processes (not ended) that run in the folder DIR or below it, also once it was removed:
# every process of a PostgreSQL server runs in its data folder.
processes_in() {
  local proc cwd stat
  for proc in /proc/[0-9]*; do
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
    cwd=${cwd% (deleted)}
    [ "$cwd" = "$1" ] || [[ $cwd == "$1"/* ]] || continue
    read -r stat 2>/dev/null <"$proc/stat" || continue
    stat=${stat##*) }
    [ "${stat%% *}" = Z ] || printf "%s\n" "${proc#/proc/}"
  done
}

# For a wait until PID has ended: at each look before that, the next signal to its process group
# of Ctrl-C pressed again and again, with a SIGTERM and a closed terminal's SIGHUP among them.
presses=(INT TERM INT HUP)
pressed=0
press_again_or_ended() {
  ended "$1" && return 0
  kill -"${presses[pressed++ % ${#presses[@]}]}" -- "-$1" 2>/dev/null || true
  return 1
}

# A working tree of the case's own in $work/tree, from which serve and play run as from this
# one: the scripts, tools and assets of this tree, the programs SERVER and CLIENT where serve
# builds them, and (on PATH) a cmake and an install-deps with nothing left to do. Runs' folders
# go below $work/tmp.
script_tree() {
  tree=$work/tree
  mkdir -p "$tree/build/release/apps" "$work/bin" "$work/tmp"
  cp -R scripts assets "$tree/"
  ln -s "$root/src" "$root/tools" "$tree/"
  printf '#!/bin/sh\necho "install-deps: all packages present"\n' >"$tree/scripts/install-deps"
  : >"$tree/build/release/build.ninja"
  ln -s "$1" "$tree/build/release/apps/kestrove-server"
  ln -s "$2" "$tree/build/release/apps/kestrove-client"
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
  chmod 755 "$work/bin/cmake"
  export PATH=$work/bin:$PATH TMPDIR=$work/tmp
}

# Runs COMMAND as a terminal runs its foreground job, in place of the calling shell: in a session
# (and process group) of its own, with Ctrl-C's SIGINT and SIGQUIT at their defaults (a shell's
# background jobs ignore them, and a shell cannot undo that).
like_a_terminal() {
  exec python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGQUIT):
    signal.signal(s, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}

# Waits for a line matching PATTERN in FILE; status 1 when none came in time.
wait_for_line() { until_true grep -qs -- "$2" "$1"; }

# A desktop session of the case's own, as a user has it before scripts/play runs: a session bus
# (USER_BUS) with an unlocked keyring, a home and the desktop's handler of http and https links,
# the program $1 (xdg-open runs it with the link). Its environment is exported.
desktop_session() {
  local handler=$1 info i
  command -v dbus-daemon >/dev/null || skip "no dbus-daemon"
  command -v gnome-keyring-daemon >/dev/null || skip "no gnome-keyring-daemon"
  command -v xdg-open >/dev/null || skip "no xdg-open"
  info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  USER_BUS=$(sed -n 1p <<<"$info")
  daemons+=("$(sed -n 2p <<<"$info")")
  mkdir -p "$work/home/.config" "$work/home/.local/share/applications"
  mkdir -m 700 "$work/runtime"
  printf 'desktop' | DBUS_SESSION_BUS_ADDRESS=$USER_BUS XDG_DATA_HOME=$work/home/.local/share \
    XDG_RUNTIME_DIR=$work/runtime gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemons+=($!)
  keyring_on_the_bus() {
    DBUS_SESSION_BUS_ADDRESS=$USER_BUS dbus-send --session --dest=org.freedesktop.DBus --print-reply=literal \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
  }
  wait_until "the keyring on the session bus" keyring_on_the_bus
  printf '[Desktop Entry]\nType=Application\nName=Link handler\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
    "$handler" >"$work/home/.local/share/applications/kestrove-test-links.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=kestrove-test-links.desktop\nx-scheme-handler/https=kestrove-test-links.desktop\n' \
    >"$work/home/.config/mimeapps.list"
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/runtime
  export DBUS_SESSION_BUS_ADDRESS=$USER_BUS BROWSER=$handler KESTROVE_TEST_DESKTOP=user
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
}

# Steps of scripts/play in a shell of their own: `play_run DIR SCRIPT [ARG...]` runs SCRIPT (bash)
# after sourcing scripts/play, with the run's folder in $run and as $1, the ARGs after it.
play_run() {
  local dir=$1 script=$2
  shift 2
  mkdir -p "$dir"
  chmod 700 "$dir"
  bash -c 'set -euo pipefail; source scripts/play; run=$1; '"$test_waits$script" _ "$dir" "$@"
}

case "$case_name" in
  pg_cluster_folder_with_space_and_quote)
    # Such a folder is text to the server, not words to a shell. A stop whose caller ignores
    # Ctrl-C, SIGTERM and SIGHUP (as a stop that must go on to its end does) goes on to its end
    # when they reach its process group while it waits for the server. A cluster ended at once
    # (kill) no longer runs when that returns, to pg_ctl either (which would refuse to start it
    # again).
    need_postgres
    dir="$work/it's a cluster"
    port=$(free_port)
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster init "$dir"
    clusters+=("$dir")
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster start "$dir" "$port" -c "application_name=a b"
    got=$(KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster psql "$dir" "$port" -tA -c "SHOW unix_socket_directories")
    [ "$got" = "$dir" ] || fail "the server's socket folder is '$got', not '$dir'"
    # The server is held still while the stop waits for it, and the signals come meanwhile.
    server=$(bash scripts/pg-cluster pid "$dir")
    kill -STOP "$server"
    KESTROVE_PG_BIN=$pg_bin setsid bash -c "trap '' INT TERM HUP; bash scripts/pg-cluster stop \"\$1\"; echo \$? >\"\$2\"" \
      _ "$dir" "$work/stop-status" &
    stopper=$!
    waits() { pgrep -s "$stopper" -x pg_ctl >/dev/null; }
    wait_until "the stop to wait for the server" waits
    for signal in INT TERM HUP; do kill -"$signal" -- "-$stopper"; done
    kill -CONT "$server"
    wait_until "the stop to end" ended "$stopper"
    [ "$(cat "$work/stop-status")" = 0 ] || fail "the stop ended with status $(cat "$work/stop-status")"
    ! KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster running "$dir" || fail "the cluster runs after its stop"
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster start "$dir" "$port"
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster kill "$dir" || fail "the cluster was not ended"
    ! KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster running "$dir" || fail "the cluster runs after its kill"
    [ -z "$(processes_in "$(cd "$dir/data" && pwd -P)")" ] || fail "processes of the cluster run after its kill"
    ;;

  pg_cluster_refuses_shell_characters)
    for name in 'x$(touch PWNED)' 'x`touch PWNED`' 'x"y' 'x\y'; do
      dir="$work/$name"
      if out=$(KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster init "$dir" 2>&1); then fail "init took $dir"; fi
      grep -q "choose another folder" <<<"$out" || fail "no clear refusal for $dir: $out"
      [ ! -e "$dir" ] || fail "$dir was created"
    done
    [ ! -e PWNED ] && [ ! -e "$work/PWNED" ] || fail "a folder name ran a command"
    ;;

  services_make_random_passwords)
    need_postgres
    first=$(KESTROVE_SERVICES=postgres bash scripts/with-services env)
    second=$(KESTROVE_SERVICES=postgres bash scripts/with-services env)
    for var in KESTROVE_TEST_DATABASE_URL KESTROVE_TEST_PG_ADMIN_URL; do
      a=$(env_value "$var" "$first")
      b=$(env_value "$var" "$second")
      pa=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).password)' "$a")
      pb=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).password)' "$b")
      [ ${#pa} -ge 32 ] || fail "$var has a short password: $pa"
      [ "$pa" != "$pb" ] || fail "$var has the same password in two runs"
    done
    ;;

  services_role_drops_its_database_while_another_role_is_in_it)
    # As a test does at its end, while an autovacuum worker (a session of no role of the
    # tests') may be working in the database.
    need_postgres
    KESTROVE_SERVICES=postgres bash scripts/with-services bash -c "$test_waits"'
      set -euo pipefail
      psql -X -q -v ON_ERROR_STOP=1 "$KESTROVE_TEST_PG_ADMIN_URL" -c "CREATE ROLE visitor LOGIN PASSWORD '"'"'v'"'"'"
      psql -X -q -v ON_ERROR_STOP=1 "$KESTROVE_TEST_DATABASE_URL" -c "CREATE DATABASE visited"
      visitor=$(python3 -c "import sys, urllib.parse as u; p = u.urlsplit(sys.argv[1]); print(p._replace(netloc=\"visitor:v@\" + p.netloc.split(\"@\")[1], path=\"/visited\").geturl())" "$KESTROVE_TEST_DATABASE_URL")
      psql -X -q "$visitor" -c "SELECT pg_sleep(60)" >/dev/null 2>&1 &
      visiting() {
        [ "$(psql -X -tA "$KESTROVE_TEST_PG_ADMIN_URL" -c "SELECT count(*) FROM pg_stat_activity WHERE datname = '"'"'visited'"'"'")" -gt 0 ]
      }
      wait_until "the other role'"'"'s session in the database" visiting
      psql -X -q -v ON_ERROR_STOP=1 "$KESTROVE_TEST_DATABASE_URL" -c "DROP DATABASE visited WITH (FORCE)"
      wait' || fail "the tests' role could not drop its database while another role was in it"
    ;;

  services_set_the_gpu_environment_on_any_display)
    # On a display of the caller's as on the one it starts itself.
    for display in ":4242" ""; do
      if [ -z "$display" ] && ! command -v Xvfb >/dev/null; then continue; fi
      out=$(env -u VK_INSTANCE_LAYERS -u VK_ICD_FILENAMES -u SDL_VIDEODRIVER DISPLAY="$display" \
        KESTROVE_SERVICES=x11 bash scripts/with-services env)
      [ "$(env_value VK_INSTANCE_LAYERS "$out")" = VK_LAYER_KHRONOS_validation ] ||
        fail "no validation layer with DISPLAY='$display'"
      [ "$(env_value VK_ICD_FILENAMES "$out")" = /usr/share/vulkan/icd.d/lvp_icd.x86_64.json ] ||
        fail "no software driver with DISPLAY='$display'"
      [ "$(env_value SDL_VIDEODRIVER "$out")" = x11 ] || fail "SDL's video driver is not pinned with DISPLAY='$display'"
      [ -n "$(env_value DISPLAY "$out")" ] || fail "no display"
    done
    ;;

  gpu_tests_fail_without_the_validation_layer)
    [ -x "$gpu_test" ] || fail "no GPU test binary given"
    [ -n "${DISPLAY:-}" ] || skip "no DISPLAY (run under scripts/with-services)"
    set +e
    out=$(env -u VK_INSTANCE_LAYERS -u VK_LOADER_LAYERS_ENABLE "$gpu_test" \
      --gtest_filter=GpuResources.BufferRoundTripsThroughStagingOrAMapping 2>&1)
    status=$?
    set -e
    [ $status -ne 0 ] || fail "a GPU test passed without the validation layer: $out"
    grep -q "the Vulkan validation layer is not loaded" <<<"$out" || fail "no reason given: $out"
    ;;

  gpu_tests_fail_in_ci_without_a_display)
    [ -x "$gpu_test" ] || fail "no GPU test binary given"
    filter=--gtest_filter=GpuResources.BufferRoundTripsThroughStagingOrAMapping
    for ci in CI=true KESTROVE_CI=1; do
      set +e
      out=$(env -u DISPLAY -u CI -u KESTROVE_CI "$ci" "$gpu_test" "$filter" 2>&1)
      status=$?
      set -e
      [ $status -ne 0 ] || fail "with $ci a GPU test without a display did not fail: $out"
      grep -q "CI runs every GPU test" <<<"$out" || fail "with $ci no reason given: $out"
    done
    # Outside CI the same test skips.
    out=$(env -u DISPLAY -u CI -u KESTROVE_CI "$gpu_test" "$filter" 2>&1) || fail "outside CI it failed: $out"
    grep -q "SKIPPED" <<<"$out" || fail "outside CI it did not skip: $out"
    ;;

  serve_runs_without_published_passwords_or_root)
    # The development server with the built-in connection string, in a network namespace of its
    # own (its ports are the fixed ones, 5432 and 4455), as an unprivileged user.
    need_postgres
    [ "$(id -u)" -eq 0 ] || skip "needs root: the server runs in a network namespace of its own"
    [ ! -f server_settings.toml ] || skip "server_settings.toml names a connection string of its own"
    # serve builds kestrove-server in build/release before it starts anything: a program already
    # there leaves it little or nothing to do, a missing one the whole project.
    [ -x build/release/apps/kestrove-server ] || skip "no kestrove-server in build/release (build it first)"
    # Every command line python3 and psql see is recorded.
    mkdir "$work/bin"
    for program in python3 psql; do
      printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/argv.log"\nexec %s "$@"\n' "$work" "$(command -v $program)" \
        >"$work/bin/$program"
      chmod 755 "$work/bin/$program"
    done
    # Stopped by the cleanup even when the shell below is killed before its own trap runs.
    clusters+=("$work/pg")
    export work
    # The shell below gets SIGTERM (and runs its trap) also when this one is killed outright, as a
    # test runner does at its time limit.
    env -u KESTROVE_DATABASE_URL -u KESTROVE_QUIC_CERT -u KESTROVE_QUIC_KEY \
      setpriv --pdeathsig TERM unshare --net bash -c "$test_waits"'
      set -euo pipefail
      ip link set lo up
      # serve and all it starts (its build, the server; the database stops with serve) run in a
      # process group of their own, which is stopped on every way out of this shell: a signal
      # to serve alone waits until the command it runs (a build) has ended.
      serve=""
      stop_serve() {
        [ -n "$serve" ] || return 0
        kill -TERM -- -$serve 2>/dev/null || true
        for i in $(seq 1 100); do
          kill -0 -- -$serve 2>/dev/null || break
          sleep 0.1
        done
        kill -KILL -- -$serve 2>/dev/null || true
        wait $serve 2>/dev/null || true
        serve=""
      }
      trap stop_serve EXIT
      trap "exit 130" INT TERM
      # serve writes into a pipe, as into "| tee" on a terminal, whose reader is ended below.
      mkfifo "$work/serve.out"
      cat "$work/serve.out" >"$work/serve.log" &
      reader=$!
      PATH=$work/bin:$PATH KESTROVE_SERVE_DATA=$work/pg KESTROVE_SERVE_USER=nobody \
        setsid bash scripts/serve >"$work/serve.out" 2>&1 &
      serve=$!
      own_group() { [ "$(ps -o pgid= -p $serve | tr -d " ")" = "$serve" ]; }
      until_true own_group || fail "serve is not in a process group of its own"
      # First serve'"'"'s build, however long it takes; then the server has 120 s to start.
      until grep -q "serve: built kestrove-server" "$work/serve.log"; do
        kill -0 $serve 2>/dev/null || { cat "$work/serve.log" >&2; fail "serve ended before its build did"; }
        sleep 0.1
      done
      listening_or_ended() { grep -q "Kestrove QUIC server listening" "$work/serve.log" || ! kill -0 $serve 2>/dev/null; }
      until_true listening_or_ended || true
      kill -0 $serve 2>/dev/null || { cat "$work/serve.log" >&2; fail "serve ended"; }
      grep -q "Kestrove QUIC server listening" "$work/serve.log" || { cat "$work/serve.log" >&2; fail "no server"; }
      pw=$(cat "$work/pg/server-password")
      [ ${#pw} -ge 32 ] || fail "a short password: $pw"
      [ "$(stat -c %a "$work/pg/server-password")" = 600 ] || fail "the password file is readable by others"
      ! grep -qF "$pw" "$work/argv.log" || fail "the password was on a command line: $(grep -F "$pw" "$work/argv.log")"
      server=$(pgrep -P $serve -x kestrove-server) || fail "no kestrove-server under serve"
      ! tr "\0" " " </proc/$server/cmdline | grep -qF "$pw" || fail "the password is on the server command line"
      [ "$(ps -o user= -p $server)" = nobody ] || fail "the server runs as $(ps -o user= -p $server)"
      [ "$(stat -c %U:%a "$work/server/tls/server-key.pem")" = nobody:600 ] || fail "the key is not the server user'"'"'s only"
      PGPASSWORD=$pw psql -X -tA -h 127.0.0.1 -p 5432 -U kestrove -d kestrove -c "SELECT 1" >/dev/null ||
        fail "the kept password does not sign in"
      ! PGPASSWORD=trialpass_42 psql -X -tA -h 127.0.0.1 -p 5432 -U kestrove -d kestrove -c "SELECT 1" >/dev/null 2>&1 ||
        fail "the published development password signs in"
      # serve itself stops what it started when it is told to stop, also when the reader of its
      # output has gone first (the tee that the same Ctrl-C ended): its goodbye lines must not
      # end it before the database is stopped.
      kill $reader
      wait $reader || true
      kill -TERM $serve
      wait $serve || true
      ! kill -0 $server 2>/dev/null || fail "the server outlived serve"
      ! bash scripts/pg-cluster running "$work/pg" || fail "the database outlived serve"
    ' || fail "see above"
    ;;

  serve_port_check_takes_a_closed_clusters_port_but_not_a_listened_one)
    # The connections of a database that has just stopped stay in TIME_WAIT for a minute on its
    # side when it closed them first, as a stopping cluster does; the port is free all the same.
    # A socket that listens, on the loopback address or on every address, makes it taken.
    python3 - "$work/ports" <<'EOF'
import socket, sys
def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
closed = free_port()
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", closed))
listener.listen()
client = socket.create_connection(("127.0.0.1", closed))
served, _ = listener.accept()
served.close()
client.recv(1)
client.close()
listener.close()
with open(sys.argv[1], "w") as f:
    f.write("%d\n" % closed)
EOF
    closed=$(cat "$work/ports")
    [ -n "$(ss -Htan state time-wait "( sport = :$closed )")" ] || fail "no TIME_WAIT on port $closed to try the check on"
    bash -c 'source scripts/serve; serve_port_is_free "$1"' _ "$closed" ||
      fail "a port whose only connections are in TIME_WAIT counts as in use"
    for address in 127.0.0.1 0.0.0.0 ::; do
      port=$(free_port)
      python3 -c 'import socket, sys, time
family = socket.AF_INET6 if ":" in sys.argv[2] else socket.AF_INET
s = socket.socket(family)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if family == socket.AF_INET6:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind((sys.argv[2], int(sys.argv[1])))
s.listen()
print("listening", flush=True)
time.sleep(600)' "$port" "$address" >"$work/listener-$port" &
      daemons+=($!)
      wait_until "a listener on $address port $port" grep -q listening "$work/listener-$port"
      ! bash -c 'source scripts/serve; serve_port_is_free "$1"' _ "$port" ||
        fail "port $port counts as free while a socket listens on $address"
    done
    ;;

  serve_build_shows_progress)
    # A build as serve runs it: a line every few per cent in a log, ninja's own status line on a
    # terminal, and the output of a failed build on screen either way.
    command -v ninja >/dev/null || skip "no ninja"
    command -v script >/dev/null || skip "no script (util-linux)"
    steps() {  # FILE FAILING_STEP: 40 steps, the failing one (0 for none) printing an error
      local i
      {
        printf 'rule ok\n  command = true\n  description = making $out\n'
        printf 'rule broken\n  command = echo "error: step $out is broken" >&2; exit 3\n  description = making $out\n'
        for i in $(seq 1 40); do
          if [ "$i" -eq "$2" ]; then echo "build s$i: broken"; else echo "build s$i: ok"; fi
        done
      } >"$1"
    }
    steps "$work/good.ninja" 0
    steps "$work/bad.ninja" 30
    expected=$(for p in $(seq 5 5 100); do echo "serve: building demo: $p% ($((p * 40 / 100))/40)"; done)

    out=$(bash -c 'source scripts/serve; serve_run_build demo ninja -C "$1" -f good.ninja -j1' _ "$work" 2>&1) ||
      fail "a good build failed: $out"
    [ "$out" = "$expected" ] || fail "a good build in a log printed: $out"

    set +e
    out=$(bash -c 'source scripts/serve; serve_run_build demo ninja -C "$1" -f bad.ninja -j1' _ "$work" 2>&1)
    status=$?
    set -e
    [ $status -ne 0 ] || fail "a failed build ended with status 0: $out"
    # The failed step is the 30th that ninja finished; it runs nothing after it.
    grep -qx "serve: building demo: 75% (30/40)" <<<"$out" || fail "no progress up to the failure: $out"
    ! grep -q "80%" <<<"$out" || fail "progress past the failure: $out"
    grep -qx "serve: the build of demo failed:" <<<"$out" || fail "the failure is not said: $out"
    grep -qx "FAILED: s30 *" <<<"$out" || fail "the failed step is not named: $out"
    grep -qx "error: step s30 is broken" <<<"$out" || fail "the error is not shown: $out"
    ! grep -q "^\[[0-9]*/40\]" <<<"$out" || fail "ninja's progress lines fill the log: $out"

    # The status of a build whose last output has no line end of its own.
    set +e
    out=$(bash -c 'source scripts/serve; serve_run_build demo sh -c "printf unfinished; exit 4"' 2>&1)
    status=$?
    set -e
    [ $status -eq 4 ] || fail "a build that ended with 4 gave $status: $out"
    grep -qx "unfinished" <<<"$out" || fail "the unfinished line is lost: $out"

    # On a terminal ninja's own status line, rewritten in place, and no lines of ours.
    rm -f "$work"/s[0-9]*
    out=$(TERM=xterm script -qec "bash -c 'source scripts/serve; serve_run_build demo ninja -C $work -f good.ninja -j1'" /dev/null)
    grep -qF $'\r[40/40] making s40' <<<"$out" || fail "no ninja status line on a terminal: $(od -c <<<"$out" | head)"
    ! grep -q "serve: building demo" <<<"$out" || fail "progress lines on a terminal: $out"
    set +e
    out=$(TERM=xterm script -qec "bash -c 'source scripts/serve; serve_run_build demo ninja -C $work -f bad.ninja -j1'" /dev/null)
    status=$?
    set -e
    [ $status -ne 0 ] || fail "a failed build on a terminal ended with status 0"
    grep -qF "error: step s30 is broken" <<<"$out" || fail "the error is not on the terminal: $out"
    grep -qF "serve: the build of demo failed (see above)" <<<"$out" || fail "the failure is not said: $out"

    # Before a program's first build serve says that it takes a while; later builds are quiet.
    mkdir -p "$work/tree/build/release/apps"
    touch "$work/tree/build/release/build.ninja"
    first=$(bash -c 'source scripts/serve; serve_root=$1; cmake() { true; }; serve_build_target demo' _ "$work/tree" 2>&1)
    grep -qx "serve: building demo: the first build takes several minutes (later ones rebuild only what changed)" \
      <<<"$first" || fail "no word of a long first build: $first"
    grep -qx "serve: built demo in [0-9]* s" <<<"$first" || fail "the end of the build is not said: $first"
    install -m 755 /dev/null "$work/tree/build/release/apps/demo"
    again=$(bash -c 'source scripts/serve; serve_root=$1; cmake() { true; }; serve_build_target demo' _ "$work/tree" 2>&1)
    grep -qx "serve: building demo" <<<"$again" || fail "a later build says: $again"
    ;;

  play_browser_gets_the_users_session)
    # The client of a run with a keyring of its own opens a page: the browser gets the user's
    # bus and environment, in a session of its own, and never the run's bus or the client's
    # settings.
    printf '#!/bin/sh\nenv >"%s/browser.env"\nps -o sid= -p $$ | tr -d " " >"%s/browser.sid"\n' "$work" "$work" \
      >"$work/recorder"
    chmod 755 "$work/recorder"
    desktop_session "$work/recorder"
    user_env=$(env)
    play_run "$work/run" '
      play_save_user_session "$run"
      play_private_keyring "$run"
      trap play_stop EXIT
      play_browser_opener "$run" real
      printf "%s\n" "$PLAY_KEYRING_BUS" >"$run/../keyring-bus"
      # As scripts/play starts the client, and as the client opens a page.
      env PATH="$run/bin:$PATH" DBUS_SESSION_BUS_ADDRESS="$PLAY_KEYRING_BUS" KESTROVE_AUTH_URL=https://127.0.0.1:4456 \
        xdg-open "https://127.0.0.1:4456/native/authorize?client_id=kestrove-desktop"
      until_true test -s "$run/../browser.sid" || true'
    [ -s "$work/browser.sid" ] || fail "the browser never ran"
    browser_env=$(cat "$work/browser.env")
    private_bus=$(cat "$work/keyring-bus")
    [ -n "$private_bus" ] && [ "$private_bus" != "$USER_BUS" ] || fail "the run had no bus of its own"
    [ "$(env_value DBUS_SESSION_BUS_ADDRESS "$browser_env")" = "$USER_BUS" ] ||
      fail "the browser's bus is $(env_value DBUS_SESSION_BUS_ADDRESS "$browser_env"), not the user's $USER_BUS"
    for var in PATH HOME XDG_CONFIG_HOME KESTROVE_TEST_DESKTOP; do
      [ "$(env_value $var "$browser_env")" = "$(env_value $var "$user_env")" ] ||
        fail "the browser's $var is '$(env_value $var "$browser_env")', not the user's"
    done
    ! grep -q "^KESTROVE_AUTH_URL=" <<<"$browser_env" || fail "the browser got the client's settings"
    [ "$(cat "$work/browser.sid")" != "$(ps -o sid= -p $$ | tr -d ' ')" ] ||
      fail "the browser is in the session of the terminal that ran scripts/play"
    ;;

  install_deps_waits_for_the_package_managers_locks)
    # Another package manager (a desktop's automatic updates) holds one of the locks apt-get
    # takes: install-deps says who holds which and starts apt-get only once it is free. apt's
    # configuration (APT_CONFIG) puts the locks in a folder of each lock's own, where the two run
    # side by side; dpkg-query (one package missing), apt-get and sudo are stand-ins, apt-get
    # noting whether the lock was still held.
    mkdir -p "$work/bin"
    printf '#!/bin/sh\ncase "$3" in sox) echo "unknown ok not-installed" ;; *) echo "install ok installed" ;; esac\n' \
      >"$work/bin/dpkg-query"
    printf '#!/bin/sh\nif [ -e "${APT_CONFIG%%/*}/released" ]; then when=after; else when=while; fi\n%s\n' \
      'echo "$when the lock was held: $*" >>"${APT_CONFIG%/*}/apt-get.log"' >"$work/bin/apt-get"
    printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
    chmod 755 "$work/bin"/*
    export PATH=$work/bin:$PATH
    locks=(dpkg/lock-frontend lists/lock)
    declare -A holders installs
    for lock in "${locks[@]}"; do
      dir=$work/${lock//\//-}
      mkdir -p "$dir/dpkg" "$dir/lists" "$dir/archives"
      printf 'Dir::State::status "%s/dpkg/status";\nDir::State::Lists "%s/lists/";\nDir::Cache::Archives "%s/archives/";\n' \
        "$dir" "$dir" "$dir" >"$dir/apt.conf"
      : >"$dir/$lock"
      # Holds the lock until told to let it go; says so just before.
      python3 -c 'import fcntl, os, sys, time
lock = open(sys.argv[1] + "/" + sys.argv[2], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("held", flush=True)
while not os.path.exists(sys.argv[1] + "/release"):
    time.sleep(0.05)
open(sys.argv[1] + "/released", "w").close()' "$dir" "$lock" >"$dir/holder.out" &
      holders[$lock]=$!
      daemons+=("$!")
    done
    for lock in "${locks[@]}"; do
      dir=$work/${lock//\//-}
      wait_until "the lock $lock to be held" grep -q held "$dir/holder.out"
      APT_CONFIG=$dir/apt.conf bash scripts/install-deps >"$dir/install.out" 2>&1 &
      installs[$lock]=$!
    done
    for lock in "${locks[@]}"; do
      dir=$work/${lock//\//-}
      said="install-deps: python3 (process ${holders[$lock]}) holds $dir/$lock: waiting until it is done (at most 5 minutes in all)"
      said_or_ended() { grep -qxF "$said" "$dir/install.out" || ended "${installs[$lock]}"; }
      wait_until "install-deps to say that it waits for $lock, or to end" said_or_ended
      grep -qxF "$said" "$dir/install.out" ||
        fail "install-deps did not wait for $lock: $(cat "$dir/install.out" "$dir/apt-get.log" 2>/dev/null)"
      touch "$dir/release"
    done
    for lock in "${locks[@]}"; do
      dir=$work/${lock//\//-}
      wait_until "install-deps to end once $lock was free" ended "${installs[$lock]}"
      wait "${installs[$lock]}" || fail "install-deps failed once $lock was free: $(cat "$dir/install.out")"
      expected="after the lock was held: update -qq
after the lock was held: install -y -qq --no-install-recommends sox"
      [ "$(sed 's/-o DPkg::Lock::Timeout=[0-9]* //' "$dir/apt-get.log")" = "$expected" ] ||
        fail "with $lock held apt-get was run as: $(cat "$dir/apt-get.log")"
      [ "$(grep -c "waiting until it is done" "$dir/install.out")" = 1 ] || fail "install-deps said: $(cat "$dir/install.out")"
    done
    ;;

  serve_and_play_tell_their_programs_to_stop_once_on_ctrl_c)
    # Ctrl-C of serve or play (SIGINT to its process group, as a terminal sends it) reaches the
    # script alone, which tells the server or the client to stop once and waits for its orderly
    # stop: a second signal would cut that short. Ctrl-C pressed again meanwhile (and SIGTERM,
    # and a closed terminal's SIGHUP) neither cut the script's stop short nor reach the program;
    # the script says once that it stops. The same holds for the steps of both sourced into a
    # shell with job control on. The programs are stand-ins that note every signal, take a while
    # to stop after the first and end at once on a second, as both do.
    cat >"$work/stand-in" <<'EOF'
#!/usr/bin/env python3
import os, signal, sys, time
log = open(os.environ["KESTROVE_TEST_SIGNAL_LOG"], "a", buffering=1)
signals = []
def noted(number, frame):
    signals.append(number)
    log.write(signal.Signals(number).name + "\n")
    if len(signals) > 1:
        os._exit(128 + number)
for number in (signal.SIGINT, signal.SIGTERM):
    signal.signal(number, signal.SIG_IGN if os.environ.get("KESTROVE_TEST_DEAF") else noted)
log.write("started\n")
while not signals:
    time.sleep(0.05)
time.sleep(2)
log.write("stopped\n")
EOF
    chmod 755 "$work/stand-in"
    script_tree "$work/stand-in" "$work/stand-in"
    # The server's stand-in runs as the server user when the case runs as root.
    mkdir -m 777 "$work/signals"
    export KESTROVE_SERVE_USER=nobody KESTROVE_DATABASE_URL=postgres://kestrove:unused@127.0.0.1:1/kestrove
    for run in "serve --external-database" "play --offline"; do
      set -- $run
      export KESTROVE_TEST_SIGNAL_LOG=$work/signals/$1
      out=$work/$1.out
      like_a_terminal bash "$tree/scripts/$1" "$2" >"$out" 2>&1 &
      script=$!
      groups+=("$script")
      started_or_ended() { grep -q started "$KESTROVE_TEST_SIGNAL_LOG" 2>/dev/null || ! kill -0 "$script" 2>/dev/null; }
      wait_until "the program of $run to start" started_or_ended
      grep -q started "$KESTROVE_TEST_SIGNAL_LOG" || fail "$run ended before its program started: $(cat "$out")"
      kill -INT -- "-$script"
      wait_until "$run to stop while Ctrl-C, SIGTERM and SIGHUP come" press_again_or_ended "$script"
      status=0
      wait "$script" || status=$?
      [ "$status" -eq 130 ] || fail "$run ended with status $status after Ctrl-C: $(cat "$out")"
      [ "$(cat "$KESTROVE_TEST_SIGNAL_LOG")" = $'started\nSIGTERM\nstopped' ] ||
        fail "the program of $run noted: $(tr '\n' ' ' <"$KESTROVE_TEST_SIGNAL_LOG")"
      [ "$(grep -cx "$1: stopping; please wait" "$out")" -eq 1 ] || fail "$run did not say once that it stops: $(cat "$out")"
    done
    # With job control on, a job leads a process group of its own: the process ids that the steps
    # keep are still the programs' own, and the stops reach them.
    bash -c "$test_waits"'
      set -m
      set -euo pipefail
      source "$1/scripts/play"
      serve_database --external
      serve_certificates
      SERVE_SERVER_BIN=$1/build/release/apps/kestrove-server
      export KESTROVE_TEST_SIGNAL_LOG=$2/steps-server
      serve_start_server
      play_start_client "$1/build/release/apps/kestrove-client" KESTROVE_TEST_SIGNAL_LOG="$2/steps-client"
      for program in server client; do
        wait_until "the $program of the steps to start" grep -qs started "$2/steps-$program"
      done
      kill -TERM "$PLAY_CLIENT_PID"
      serve_stop
      serve_wait_for "$PLAY_CLIENT_PID" || true' _ "$tree" "$work/signals" || fail "the steps failed"
    for program in server client; do
      [ "$(cat "$work/signals/steps-$program")" = $'started\nSIGTERM\nstopped' ] ||
        fail "the $program of the steps noted: $(tr '\n' ' ' <"$work/signals/steps-$program")"
    done
    # A server whose orderly stop outlasts its bound is told a second time, which ends it at once;
    # one that does not end then is killed: the stop, which no signal cuts short, still ends.
    for hearing in slow deaf; do
      bash -c "$test_waits"'
        set -euo pipefail
        source "$1/scripts/serve"
        serve_stop_bound=1 serve_end_bound=1
        serve_database --external
        serve_certificates
        SERVE_SERVER_BIN=$1/build/release/apps/kestrove-server
        export KESTROVE_TEST_SIGNAL_LOG=$2/bound-$3
        [ "$3" = slow ] || export KESTROVE_TEST_DEAF=1
        serve_start_server
        wait_until "the server of the steps to start" grep -qs started "$KESTROVE_TEST_SIGNAL_LOG"
        server=$SERVE_SERVER_PID
        serve_stop
        ! kill -0 "$server" 2>/dev/null' _ "$tree" "$work/signals" "$hearing" >"$work/bound-$hearing.out" 2>&1 ||
        fail "the $hearing server's stop did not end it: $(cat "$work/bound-$hearing.out")"
      grep -q "the server is still stopping after 1 s; ending it at once" "$work/bound-$hearing.out" ||
        fail "the $hearing server's stop said: $(cat "$work/bound-$hearing.out")"
    done
    [ "$(cat "$work/signals/bound-slow")" = $'started\nSIGTERM\nSIGTERM' ] ||
      fail "the slow server noted: $(tr '\n' ' ' <"$work/signals/bound-slow")"
    grep -q "the server did not end; killing it" "$work/bound-deaf.out" ||
      fail "the deaf server's stop said: $(cat "$work/bound-deaf.out")"
    ;;

  play_runs_twice_in_a_row_and_stops_in_order_on_ctrl_c)
    # scripts/play as a player runs it from a terminal, twice back to back, each run ended with
    # Ctrl-C (SIGINT to its process group, as a terminal sends it): the first with a keyring of
    # its own, the second with the user's. Each run stops the server once, in order, and leaves
    # nothing running; the first revokes the remembered session it handed out, which went with
    # its keyring, and goes on with its stop while Ctrl-C is pressed again and again. The
    # scripts run from a tree of the case's own (the scripts, tools and assets of this one, the
    # programs of the build under test where serve builds them, and a cmake and an install-deps
    # with nothing left to do), with the fixed ports of a network namespace of the case's own.
    need_postgres
    [ -n "${DISPLAY:-}" ] || skip "no DISPLAY (run under scripts/with-services)"
    server_bin=${KESTROVE_TEST_SERVER_BIN:-} client_bin=${KESTROVE_TEST_CLIENT_BIN:-}
    [ -x "$server_bin" ] && [ -x "$client_bin" ] ||
      skip "no server and client programs (KESTROVE_TEST_SERVER_BIN, KESTROVE_TEST_CLIENT_BIN)"
    in_own_network
    script_tree "$server_bin" "$client_bin"
    clusters+=("$work/pg")
    # The user's desktop: home, settings and a keyring of the case's own.
    desktop_session /bin/true
    export KESTROVE_SERVE_DATA=$work/pg KESTROVE_SERVE_USER=nobody
    unset KESTROVE_DATABASE_URL KESTROVE_QUIC_CERT KESTROVE_QUIC_KEY KESTROVE_PLAY_ACCOUNT_PORT

    sql() {
      PGPASSWORD=$(cat "$work/pg/server-password") psql -X -tA -h 127.0.0.1 -p 5432 -U kestrove -d kestrove -c "$1"
    }
    active_sessions() { sql "SELECT count(*) FROM native_client_sessions WHERE revoked_at IS NULL"; }
    # A remembered session handed out by the run's account service, as a sign-in gets one.
    hand_out_session() {
      python3 - "$tree/.dev-certs/ca.pem" <<'EOF'
import json, ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[1])
request = urllib.request.Request("https://127.0.0.1:4456/control/session", data=b"{}", method="POST")
with urllib.request.urlopen(request, context=context, timeout=60) as answer:
    assert json.load(answer)["session_token"]
EOF
    }
    started_or_ended() { grep -q "Kestrove app started" "$out" || ended "$play"; }
    # `start_play NAME [ARG...]`: scripts/play as a terminal starts it, until its client runs;
    # sets play, out, server and client. Whatever the run starts inherits KESTROVE_TEST_RUN=NAME.
    start_play() {
      out=$work/$1.out
      run_name=$1
      shift
      KESTROVE_TEST_RUN=$run_name like_a_terminal bash "$tree/scripts/play" "$@" >"$out" 2>&1 &
      play=$!
      groups+=("$play")
      wait_seconds=300 wait_until "the client of scripts/play $* to start" started_or_ended
      ! ended "$play" || fail "scripts/play $* ended before its client started: $(cat "$out")"
      server=$(pgrep -P "$play" -x kestrove-server) || fail "no kestrove-server under scripts/play $*"
      client=$(pgrep -P "$play" -x kestrove-client) || fail "no kestrove-client under scripts/play $*"
    }
    # Processes that inherited KESTROVE_TEST_RUN=NAME and still run.
    left_by() { grep -lsxz "KESTROVE_TEST_RUN=$1" /proc/[0-9]*/environ | cut -d/ -f3; }
    nothing_left_by() { [ -z "$(left_by "$1")" ]; }
    # Ctrl-C, then the run's whole orderly stop; with "again", while signals keep coming. Nothing
    # the run started is left.
    ctrl_c() {
      kill -INT -- "-$play"
      if [ "${1:-}" = again ]; then
        wait_seconds=300 wait_until "scripts/play to stop while Ctrl-C, SIGTERM and SIGHUP come" \
          press_again_or_ended "$play"
        [ "$(grep -cx "play: stopping; please wait" "$out")" -eq 1 ] ||
          fail "the run did not say once that it stops: $(cat "$out")"
      else
        wait_seconds=300 wait_until "scripts/play to stop after Ctrl-C" ended "$play"
      fi
      local status=0
      wait "$play" || status=$?
      [ "$status" -eq 130 ] || fail "scripts/play ended with status $status after Ctrl-C: $(cat "$out")"
      [ "$(grep -c "stop requested" "$out")" -eq 1 ] || fail "the server was told to stop more than once: $(cat "$out")"
      for line in "Kestrove server stopping" "Kestrove server stopped" "serve: stopping the database"; do
        grep -q "$line" "$out" || fail "no \"$line\" after Ctrl-C: $(cat "$out")"
      done
      ! kill -0 "$server" 2>/dev/null || fail "the server outlived scripts/play"
      ! kill -0 "$client" 2>/dev/null || fail "the client outlived scripts/play"
      ! bash scripts/pg-cluster running "$work/pg" || fail "the database outlived scripts/play: $(cat "$out"; bash scripts/pg-cluster running "$work/pg"; tail -5 "$work/pg/server.log"; ls "$work/pg/data")"
      wait_seconds=30 until_true nothing_left_by "$run_name" ||
        fail "scripts/play $run_name left running: $(left_by "$run_name" | xargs -r ps -o pid=,args= -p)"
    }

    start_play first
    hand_out_session
    [ "$(active_sessions)" = 1 ] || fail "the session handed out is not in the database"
    # A connection still open when the database stops, as the game server's can be: the database
    # closes it first, which leaves its port in TIME_WAIT for a minute.
    sql "SELECT pg_sleep(600)" >/dev/null 2>&1 &
    daemons+=($!)
    sleeping() { [ "$(sql "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep%'")" = 1 ]; }
    wait_until "a connection held open" sleeping
    # The client opens a page through the run's opener.
    opener=$(tr '\0' '\n' <"/proc/$client/environ" | sed -n 's/^PATH=\([^:]*\):.*/\1/p')/xdg-open
    run_dir=$(dirname "$(dirname "$opener")")
    "$opener" https://127.0.0.1:1/ >"$work/opened" 2>&1 || fail "the client's opener failed: $(cat "$work/opened")"
    ctrl_c again
    grep -qx "play: revoked the remembered sessions of this run (1), which went with its keyring" "$out" ||
      fail "the run did not revoke its session: $(cat "$out")"
    grep -qx "play: what the browser printed is kept in $run_dir/browser.log" "$out" ||
      fail "the browser's log is not named: $(cat "$out")"
    [ "$(ls -A "$run_dir")" = browser.log ] || fail "the run left in its folder: $(ls -A "$run_dir")"
    [ -n "$(ss -Htan state time-wait '( sport = :5432 )')" ] || fail "the database's port is not in TIME_WAIT"

    # At once, while the first run's connections are in TIME_WAIT.
    start_play second --real-keyring
    [ "$(active_sessions)" = 0 ] || fail "the first run's session is still active"
    hand_out_session
    ctrl_c
    ! grep -q "revoked" "$out" || fail "a run with the user's keyring revoked its session: $(cat "$out")"
    # The user's keyring keeps the second run's sign-in, and the database its session.
    bash scripts/pg-cluster start "$work/pg" 5432
    [ "$(active_sessions)" = 1 ] || fail "the second run's session is not kept"
    bash scripts/pg-cluster stop "$work/pg"
    ;;

  play_browser_messages_go_to_the_runs_log)
    # What a browser prints (a real one's D-Bus complaints and its wrapper's warnings, the fake
    # one's report) goes to the run's browser.log, which the first page that opens names once,
    # never among the game's messages; a page that could not be opened names nothing, and its
    # opener fails as its browser did. Both openers open two pages; the real one first a page its
    # browser cannot open, then one that its browser shows until told to stop (as xdg-open runs a
    # browser it starts itself), which is named while it is shown.
    cat >"$work/noisy" <<HANDLER
#!/bin/sh
case "\$1" in
  */broken) echo "handler cannot open \$1" >&2; exit 1 ;;
  */lasting)
    echo "handler shows \$1"
    for i in \$(seq 1 600); do [ -e "$work/released" ] && exit 0; sleep 0.1; done
    exit 1 ;;
esac
echo "handler opens \$1"
echo "handler warns about \$1" >&2
HANDLER
    chmod 755 "$work/noisy"
    desktop_session "$work/noisy"
    for kind in fake real; do
      run="$work/run-$kind"
      case $kind in
        fake) page_names=(first second) ;;
        real) page_names=(broken lasting first second) ;;
      esac
      # Nothing answers at port 1: the fake browser reports the failure.
      out=$(play_run "$run" '
        play_save_user_session "$run"
        play_browser_opener "$run" "$2"
        released=$3
        shift 3
        for page in "$@"; do
          status=0
          if [ "$page" = lasting ]; then
            env PATH="$run/bin:$PATH" xdg-open "https://127.0.0.1:1/$page" 2>"$run.lasting" &
            opener=$!
            wait_until "the page shown on to be named" grep -qs "browser opens" "$run.lasting"
            touch "$released"
            wait "$opener" || status=$?
            cat "$run.lasting" >&2
          else
            env PATH="$run/bin:$PATH" xdg-open "https://127.0.0.1:1/$page" || status=$?
          fi
          if [ "$status" -eq 0 ]; then echo "$page opened"; else echo "$page failed"; fi
        done' "$kind" "$work/released" "${page_names[@]}" 2>&1) || fail "$kind: the run failed: $out"
      named="play: the browser opens; what it prints goes to $run/browser.log"
      case $kind in
        fake)
          printed=("$named" "first opened" "second opened")
          logged=("error ConnectionRefusedError" "error ConnectionRefusedError")
          ;;
        real)
          printed=("broken failed" "$named" "lasting opened" "first opened" "second opened")
          logged=("handler cannot open https://127.0.0.1:1/broken" "handler shows https://127.0.0.1:1/lasting"
            "handler opens https://127.0.0.1:1/first" "handler warns about https://127.0.0.1:1/first"
            "handler opens https://127.0.0.1:1/second" "handler warns about https://127.0.0.1:1/second")
          ;;
      esac
      [ "$out" = "$(printf '%s\n' "${printed[@]}")" ] || fail "$kind: the run printed: $out"
      for line in "${logged[@]}"; do
        wait_until "\"$line\" in the $kind browser's log" grep -q "^$line" "$run/browser.log"
      done
      [ "$(grep -c . "$run/browser.log")" -eq ${#logged[@]} ] || fail "$kind: the log holds: $(cat "$run/browser.log")"
    done
    ;;

  play_real_browser_outlives_the_run)
    # Debian's Chromium and Firefox ESR on this display, as the user's browser: one that the
    # client of a run starts keeps running when the run stops its bus, and takes the user's next
    # link; one that runs already is reached by the client of the next run.
    [ -n "${DISPLAY:-}" ] || skip "no DISPLAY (run under scripts/with-services)"
    browsers=()
    for b in chromium firefox-esr; do if command -v "$b" >/dev/null; then browsers+=("$b"); fi; done
    [ ${#browsers[@]} -gt 0 ] || skip "neither chromium nor firefox-esr is installed"
    # The pages: each GET is one line of the log.
    python3 -c '
import http.server, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as f:
            f.write(self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", "9")
        self.end_headers()
        self.wfile.write(b"<p>ok</p>")
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
print(server.server_address[1], flush=True)
server.serve_forever()' "$work/pages.log" >"$work/pages.port" &
    daemons+=($!)
    wait_for_line "$work/pages.port" "[0-9]" || fail "no page server"
    pages=http://127.0.0.1:$(cat "$work/pages.port")
    # Chromium refuses to run as root with its sandbox.
    no_sandbox=""
    if [ "$(id -u)" -eq 0 ]; then no_sandbox=--no-sandbox; fi
    # The link handler: the chosen browser with a profile of the case's own; each start's process
    # id is one line of browser.pids.
    cat >"$work/browser" <<BROWSER_END
#!/bin/sh
echo \$\$ >>"$work/browser.pids"
echo \$\$ >>"$work/browser.all-pids"
case "\$(cat "$work/browser.name")" in
  chromium) exec chromium $no_sandbox --user-data-dir="$work/profile-chromium" --no-first-run \
    --no-default-browser-check "\$@" >>"$work/chromium.log" 2>&1 ;;
  firefox-esr) exec firefox-esr --profile "$work/profile-firefox" "\$@" >>"$work/firefox-esr.log" 2>&1 ;;
esac
BROWSER_END
    chmod 755 "$work/browser"
    mkdir -p "$work/profile-firefox"
    desktop_session "$work/browser"
    # The client of one run opens one page through the run's opener, which it does not wait for
    # (xdg-open waits for a browser it starts); the run ends once the page was shown.
    client_opens() {
      play_run "$work/run-$1" '
        play_save_user_session "$run"
        play_private_keyring "$run"
        trap play_stop EXIT
        play_browser_opener "$run" real
        env PATH="$run/bin:$PATH" DBUS_SESSION_BUS_ADDRESS="$PLAY_KEYRING_BUS" xdg-open "$2/$3" >/dev/null 2>&1 &
        wait_until "the client'"'"'s page in the browser" grep -qsx "/$3" "$4"' "$pages" "$1" "$work/pages.log"
    }
    # The browser's first start, and the end of it.
    started() { head -n 1 "$work/browser.pids"; }
    end_browser() {
      kill "$1"
      wait_until "$b to end on SIGTERM" ended "$1"
    }
    for b in "${browsers[@]}"; do
      echo "$b" >"$work/browser.name"
      # The user's browser runs already: the client of a run reaches it.
      : >"$work/browser.pids"
      xdg-open "$pages/$b-user" >/dev/null 2>&1 &
      wait_for_line "$work/pages.log" "^/$b-user$" || fail "$b never showed the user's page"
      client_opens "$b-client-1" || fail "$b: the client's page did not reach the running browser"
      end_browser "$(started)"
      # The client of a run starts the browser; it outlives the run and takes the user's next link.
      : >"$work/browser.pids"
      client_opens "$b-client-2" || fail "$b: the client's page did not open"
      first=$(started)
      xdg-open "$pages/$b-after" >/dev/null 2>&1 &
      wait_for_line "$work/pages.log" "^/$b-after$" || fail "$b never showed the user's link after the run"
      kill -0 "$first" 2>/dev/null || fail "$b ended with the run: $(grep -h "FATAL\|rror" "$work/$b.log" | tail -3)"
      ! grep -q "D-Bus connection was disconnected" "$work/$b.log" || fail "$b lost its bus"
      echo "$b: one browser showed $(grep "^/$b-" "$work/pages.log" | tr '\n' ' ')"
      end_browser "$first"
    done
    ;;

  play_account_service_keeps_its_address)
    # Two runs' account services at one address, which is the one the client's keyring entry
    # is named after; a taken port is refused with what to set.
    command -v openssl >/dev/null || skip "no openssl"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
      -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
    start_service() {  # RUN_NAME [PORT]: prints the service's address
      env -u KESTROVE_PLAY_ACCOUNT_PORT ${2:+KESTROVE_PLAY_ACCOUNT_PORT=$2} bash -c '
        set -euo pipefail
        source scripts/play
        SERVE_QUIC_CERT=$2 SERVE_QUIC_KEY=$3 SERVE_DATABASE_URL=
        trap play_stop EXIT
        play_start_account_service "$1"
        echo "$PLAY_ACCOUNT_URL"' _ "$work/$1" "$work/cert.pem" "$work/key.pem"
    }
    mkdir -m 700 "$work/run-a" "$work/run-b" "$work/run-c"
    if python3 -c 'import socket; socket.socket().bind(("127.0.0.1", 4456))' 2>/dev/null; then
      a=$(start_service run-a 2>/dev/null) || fail "the first service did not start"
      b=$(start_service run-b 2>/dev/null) || fail "the second service did not start"
      [ "$a" = https://127.0.0.1:4456 ] || fail "the service is at $a, not at https://127.0.0.1:4456"
      [ "$a" = "$b" ] || fail "two runs have two addresses: $a and $b"
    else
      echo "127.0.0.1:4456 is in use here: the default address is not checked"
    fi
    # A port in use.
    port=$(free_port)
    python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print("ok", flush=True); time.sleep(600)' \
      "$port" >"$work/holder.out" &
    daemons+=($!)
    wait_for_line "$work/holder.out" ok || fail "could not take port $port"
    if out=$(start_service run-c "$port" 2>&1); then fail "a service started on the taken port $port: $out"; fi
    grep -qF "127.0.0.1:$port is in use" <<<"$out" || fail "the taken port is not named: $out"
    grep -q "KESTROVE_PLAY_ACCOUNT_PORT to a free port" <<<"$out" || fail "no word of what to set: $out"
    ;;

  play_forgets_sign_ins_of_random_ports)
    # Earlier versions kept their sign-in under a port of the kernel's random range; those
    # entries go. The rest of the keyring stays, also the entries of ports in that range that
    # runs were given (KESTROVE_PLAY_ACCOUNT_PORT): this run's and an earlier run's.
    command -v gnome-keyring-daemon >/dev/null || skip "no gnome-keyring-daemon"
    command -v secret-tool >/dev/null || skip "no secret-tool"
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range
    current=$((low + 1)) earlier=$((low + 2))
    export XDG_STATE_HOME=$work/state
    mkdir -p "$XDG_STATE_HOME/kestrove-online"
    echo "$earlier" >"$XDG_STATE_HOME/kestrove-online/play-account-ports"
    entries=("online.kestrove.client https://127.0.0.1:$low" "online.kestrove.client https://127.0.0.1:4456"
      "online.kestrove.client https://127.0.0.1:$current" "online.kestrove.client https://127.0.0.1:$earlier"
      "online.kestrove.client https://accounts.example.test:$low" "another.program https://127.0.0.1:$low")
    out=$(CURRENT_PORT=$current play_run "$work/run" '
      play_private_keyring "$run"
      trap play_stop EXIT
      export DBUS_SESSION_BUS_ADDRESS=$PLAY_KEYRING_BUS
      keyring_on_the_bus() {
        dbus-send --session --dest=org.freedesktop.DBus --print-reply=literal /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
      }
      wait_until "the run'"'"'s keyring on its bus" keyring_on_the_bus
      shift
      entries=("$@")
      for e in "${entries[@]}"; do
        set -- $e
        printf "token for %s" "$2" | secret-tool store --label="$1 $2" service "$1" user "$2"
      done
      play_forget_random_port_sign_ins "$CURRENT_PORT"
      for e in "${entries[@]}"; do
        set -- $e
        echo "$1 $2: $(secret-tool lookup service "$1" user "$2" || echo gone)"
      done' "${entries[@]}" 2>&1) || fail "the run failed: $out"
    expected="online.kestrove.client https://127.0.0.1:$low: gone
online.kestrove.client https://127.0.0.1:4456: token for https://127.0.0.1:4456
online.kestrove.client https://127.0.0.1:$current: token for https://127.0.0.1:$current
online.kestrove.client https://127.0.0.1:$earlier: token for https://127.0.0.1:$earlier
online.kestrove.client https://accounts.example.test:$low: token for https://accounts.example.test:$low
another.program https://127.0.0.1:$low: token for https://127.0.0.1:$low"
    [ "$(grep -v "^play:" <<<"$out")" = "$expected" ] || fail "the keyring holds: $out"
    grep -qx "play: removed the expired development sign-in for https://127.0.0.1:$low from your keyring" <<<"$out" ||
      fail "the removal is not said: $out"
    [ "$(sort "$XDG_STATE_HOME/kestrove-online/play-account-ports")" = "$(printf '%s\n' "$current" "$earlier" | sort)" ] ||
      fail "the ports given to runs are noted as: $(cat "$XDG_STATE_HOME/kestrove-online/play-account-ports")"
    ;;

  services_end_a_held_database_in_time)
    # The test database held still (SIGSTOP) once started, and never let go, as a loaded machine
    # or a debugger can hold it: the services fail when the step's deadline has passed, saying
    # which step (the role's and database's, unless the machine was too busy to make or start the
    # cluster within the short deadline), and nothing of the cluster is left running.
    need_postgres
    bash tests/scripts/held_pg_bin.sh "$work/held" started
    mkdir -m 755 "$work/services"
    set +e
    out=$(TMPDIR=$work/services KESTROVE_PG_BIN=$work/held KESTROVE_SERVICES=postgres KESTROVE_SERVICES_DEADLINE=2 \
      bash scripts/with-services echo "the command ran" 2>&1)
    status=$?
    set -e
    [ $status -ne 0 ] && ! grep -q "the command ran" <<<"$out" || fail "the command ran with a held database: $out"
    if [ -s "$work/held/held" ]; then step="the test role and database"; else step=".*"; fi
    grep -qx "with-services: $step did not end within 2 s" <<<"$out" || fail "no word of the step that did not end: $out"
    services_gone() { [ -z "$(processes_in "$work/services")" ]; }
    wait_until "every process of the held cluster to be gone" services_gone
    ;;

  serve_and_pg_cluster_find_system_tools_as_root)
    # As root from a plain `su` shell, whose PATH has no /usr/sbin, here with stand-ins of the
    # system tools in front of it that note any use: the cluster's folder is taken in a tree the
    # postgres user can reach, and the cluster is made, through the system's own programs.
    need_postgres
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    mkdir -p "$work/odd-bin" "$work/tree"
    for tool in runuser useradd setpriv setsid env getent; do
      printf '#!/bin/sh\necho "%s $*" >>"%s/odd-bin.log"\nexit 1\n' "$tool" "$work" >"$work/odd-bin/$tool"
      chmod 755 "$work/odd-bin/$tool"
      found=$(PATH=$work/odd-bin:/usr/bin:/bin bash -c 'source scripts/serve; serve_system_tool "$1"' _ "$tool") ||
        fail "$tool is not found"
      [ "$found" = "$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$tool")" ] || fail "$tool is taken from $found"
    done
    cp -R scripts "$work/tree/"
    dir=$(env -u KESTROVE_SERVE_DATA PATH="$work/odd-bin:/usr/bin:/bin" \
      bash -c 'source "$1/scripts/serve"; serve_cluster_dir' _ "$work/tree" 2>"$work/serve.err") ||
      fail "no folder for the cluster: $(cat "$work/serve.err")"
    [ "$dir" = "$work/tree/.data/postgres" ] || fail "the cluster goes to $dir: $(cat "$work/serve.err")"
    clusters+=("$dir")
    PATH=$work/odd-bin:/usr/bin:/bin KESTROVE_PG_BIN=$pg_bin bash "$work/tree/scripts/pg-cluster" init "$dir" ||
      fail "the cluster was not made"
    [ "$(stat -c %U "$dir/data/PG_VERSION")" = postgres ] || fail "the cluster is not the postgres user's"
    [ ! -e "$work/odd-bin.log" ] || fail "a tool of the odd PATH ran as root: $(cat "$work/odd-bin.log")"
    ;;

  play_keeps_the_last_few_run_folders)
    # The folders that runs kept for browser.log: the newest few stay and older ones go, while a
    # folder of a run still going (or of one that was killed), folders not of the script's making
    # and anything else in TMPDIR stay whatever their age.
    export TMPDIR=$work/tmp
    mkdir -p "$TMPDIR" "$work/elsewhere"
    kept_folder() {  # HOURS_OLD: a folder as a run's stop leaves it
      local dir
      dir=$(mktemp -d -t kestrove-play.XXXXXX)
      echo "what the browser printed" >"$dir/browser.log"
      touch -d "-$1 hours" "$dir"
      printf '%s\n' "$dir"
    }
    kept=()
    for hours in 1 2 3 4 5 6 7 8; do kept+=("$(kept_folder "$hours")"); done
    stays=("${kept[@]:0:5}")
    running=$(kept_folder 20)
    touch "$running/user-environment"
    touch -d "-20 hours" "$running"
    stays+=("$running")
    for name in kestrove-play.notes kestrove-play.Abc123 kestrove-play.file01 kestrove-play.link01 other.Abc123; do
      case $name in
        *.file01) echo "a file" >"$TMPDIR/$name" ;;
        *.link01)
          echo "x" >"$work/elsewhere/browser.log"
          ln -s "$work/elsewhere" "$TMPDIR/$name"
          ;;
        *)
          mkdir "$TMPDIR/$name"
          echo "x" >"$TMPDIR/$name/browser.log"
          # A folder of the script's name, but not its mode.
          if [ "$name" = kestrove-play.Abc123 ]; then chmod 755 "$TMPDIR/$name"; fi
          ;;
      esac
      touch -h -d "-30 hours" "$TMPDIR/$name"
      stays+=("$TMPDIR/$name")
    done
    if [ "$(id -u)" -eq 0 ]; then
      # Another user's.
      theirs=$(kept_folder 40)
      chown -R nobody "$theirs"
      stays+=("$theirs")
    fi
    play_run "$work/run" 'play_prune_run_folders' || fail "the pruning failed"
    for dir in "${stays[@]}"; do [ -e "$dir" ] || fail "$dir is gone"; done
    for dir in "${kept[@]:5}"; do [ ! -e "$dir" ] || fail "$dir, older than the newest few, stays"; done
    [ -f "$work/elsewhere/browser.log" ] || fail "the folder a link named was emptied"
    ;;

  play_makes_the_users_browsers_trust_the_development_ca)
    # scripts/play --trust-dev-ca, in a home of the case's own: Debian's Chromium (headless) and
    # Firefox ESR (headless, with the profile its first start made) then show a page served with
    # the development certificate, which they refused before, and --forget-dev-ca takes the trust
    # out of their databases again. Each page a browser fetched is one line of the page server's log, each
    # connection it refused one "refused" line. Their screenshots go to the test artefacts.
    command -v certutil >/dev/null || skip "no certutil (libnss3-tools)"
    browsers=()
    for b in chromium firefox-esr; do if command -v "$b" >/dev/null; then browsers+=("$b"); fi; done
    [ ${#browsers[@]} -gt 0 ] || skip "neither chromium nor firefox-esr is installed"
    script_tree /bin/false /bin/false
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
    mkdir -p "$HOME"
    artefacts=$(dirname "$(dirname "$gpu_test")")/test-artifacts/scripts
    mkdir -p "$artefacts"
    # The certificates first, as serve makes them.
    (cd "$tree" && bash -c 'source scripts/serve; serve_certificates')
    python3 - "$tree/.dev-certs" "$work/pages.log" >"$work/pages.port" <<'PAGES' &
import http.server, ssl, sys
certs, log = sys.argv[1], sys.argv[2]
def note(line):
    with open(log, "a") as f:
        f.write(line + "\n")
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        note(self.path)
        body = b"<!doctype html><p style='font: 32px sans-serif'>Served with the development certificate</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    def get_request(self):
        connection, address = self.socket.accept()
        try:
            return context.wrap_socket(connection, server_side=True), address
        except (ssl.SSLError, OSError):
            note("refused")
            connection.close()
            raise
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certs + "/server-cert.pem", certs + "/server-key.pem")
server = Server(("127.0.0.1", 0), Page)
print(server.server_address[1], flush=True)
server.serve_forever()
PAGES
    daemons+=($!)
    wait_for_line "$work/pages.port" "[0-9]" || fail "no page server"
    pages=https://127.0.0.1:$(cat "$work/pages.port")
    : >"$work/pages.log"
    no_sandbox=()
    if [ "$(id -u)" -eq 0 ]; then no_sandbox=(--no-sandbox); fi
    # `show BROWSER NAME`: the browser shows the page /NAME and writes its screenshot, in a
    # session of its own and off the session bus of the test services; the browser's process id
    # in $shown.
    show() {
      case $1 in
        chromium) setsid env -u DBUS_SESSION_BUS_ADDRESS chromium --headless "${no_sandbox[@]}" \
          --user-data-dir="$work/chromium" --window-size=800,200 --screenshot="$artefacts/$2.png" "$pages/$2" \
          >>"$work/chromium.log" 2>&1 & ;;
        firefox-esr) setsid env -u DBUS_SESSION_BUS_ADDRESS firefox-esr --headless --window-size=800,200 \
          --screenshot "$artefacts/$2.png" "$pages/$2" >>"$work/firefox-esr.log" 2>&1 & ;;
      esac
      shown=$!
      daemons+=("$shown")
    }
    shown_or_refused() { grep -qx "/$1\|refused" "$work/pages.log"; }
    # The page NAME was refused. Chromium then shows its error page and ends; Firefox ESR's
    # screenshot of one never comes, so it is ended.
    refused() {
      wait_until "$1 to refuse the page" shown_or_refused "$2"
      ! grep -qx "/$2" "$work/pages.log" || fail "$1 showed /$2 with no trust in the development CA"
      if [ "$1" = firefox-esr ]; then kill -TERM -- "-$shown" 2>/dev/null || true; fi
      wait_until "$1 to end" ended "$shown"
      : >"$work/pages.log"
    }
    fetched() {
      wait_until "$1 to show /$2" grep -qx "/$2" "$work/pages.log"
      wait_until "$1 to write its screenshot and end" ended "$shown"
      [ -s "$artefacts/$2.png" ] || fail "$1 wrote no screenshot of /$2"
      : >"$work/pages.log"
    }
    # Firefox ESR's first start makes its profile, which has no trust in the CA yet.
    for b in "${browsers[@]}"; do
      show "$b" "$b-before"
      refused "$b" "$b-before"
    done
    out=$(bash "$tree/scripts/play" --trust-dev-ca 2>&1) || fail "--trust-dev-ca failed: $out"
    for b in "${browsers[@]}"; do
      show "$b" "$b-trusted"
      fetched "$b" "$b-trusted"
    done
    out=$(bash "$tree/scripts/play" --forget-dev-ca 2>&1) || fail "--forget-dev-ca failed: $out"
    dbs=0
    for db in "$HOME/.pki/nssdb" "$XDG_CONFIG_HOME"/mozilla/firefox/*/; do
      [ -f "$db/cert9.db" ] || continue
      dbs=$((dbs + 1))
      ! certutil -d "sql:$db" -L -n "Kestrove development CA" >/dev/null 2>&1 || fail "$db still trusts the CA: $out"
    done
    [ "$dbs" -eq ${#browsers[@]} ] || fail "$dbs NSS databases for ${#browsers[@]} browsers"
    ;;

  *)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
