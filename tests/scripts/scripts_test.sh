#!/usr/bin/env bash
# The operator scripts and the test services as a shell runs them, one case per call:
#   scripts_test.sh CASE [GPU_TEST_BINARY]
# Exit status 0 passes, 77 skips (a program the case needs is missing), anything else fails.
set -euo pipefail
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
cleanup() {
  local c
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

case "$case_name" in
  pg_cluster_folder_with_space_and_quote)
    # Such a folder is text to the server, not words to a shell.
    need_postgres
    dir="$work/it's a cluster"
    port=$(free_port)
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster init "$dir"
    clusters+=("$dir")
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster start "$dir" "$port" -c "application_name=a b"
    got=$(KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster psql "$dir" "$port" -tA -c "SHOW unix_socket_directories")
    [ "$got" = "$dir" ] || fail "the server's socket folder is '$got', not '$dir'"
    KESTROVE_PG_BIN=$pg_bin bash scripts/pg-cluster stop "$dir"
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
    KESTROVE_SERVICES=postgres bash scripts/with-services bash -c '
      set -euo pipefail
      psql -X -q -v ON_ERROR_STOP=1 "$KESTROVE_TEST_PG_ADMIN_URL" -c "CREATE ROLE visitor LOGIN PASSWORD '"'"'v'"'"'"
      psql -X -q -v ON_ERROR_STOP=1 "$KESTROVE_TEST_DATABASE_URL" -c "CREATE DATABASE visited"
      visitor=$(python3 -c "import sys, urllib.parse as u; p = u.urlsplit(sys.argv[1]); print(p._replace(netloc=\"visitor:v@\" + p.netloc.split(\"@\")[1], path=\"/visited\").geturl())" "$KESTROVE_TEST_DATABASE_URL")
      psql -X -q "$visitor" -c "SELECT pg_sleep(60)" >/dev/null 2>&1 &
      for i in $(seq 1 100); do
        n=$(psql -X -tA "$KESTROVE_TEST_PG_ADMIN_URL" -c "SELECT count(*) FROM pg_stat_activity WHERE datname = '"'"'visited'"'"'")
        [ "$n" -gt 0 ] && break
        sleep 0.05
      done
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
      --gtest_filter=GpuResources.BufferRoundTripsThroughStaging 2>&1)
    status=$?
    set -e
    [ $status -ne 0 ] || fail "a GPU test passed without the validation layer: $out"
    grep -q "the Vulkan validation layer is not loaded" <<<"$out" || fail "no reason given: $out"
    ;;

  gpu_tests_fail_in_ci_without_a_display)
    [ -x "$gpu_test" ] || fail "no GPU test binary given"
    filter=--gtest_filter=GpuResources.BufferRoundTripsThroughStaging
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
      setpriv --pdeathsig TERM unshare --net bash -c '
      set -euo pipefail
      ip link set lo up
      fail() { echo "FAIL: $*" >&2; exit 1; }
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
      for i in $(seq 1 50); do
        [ "$(ps -o pgid= -p $serve | tr -d " ")" = "$serve" ] && break
        sleep 0.1
      done
      [ "$(ps -o pgid= -p $serve | tr -d " ")" = "$serve" ] || fail "serve is not in a process group of its own"
      # First serve'"'"'s build, however long it takes; then the server has 120 s to start.
      until grep -q "serve: built kestrove-server" "$work/serve.log"; do
        kill -0 $serve 2>/dev/null || { cat "$work/serve.log" >&2; fail "serve ended before its build did"; }
        sleep 0.1
      done
      for i in $(seq 1 1200); do
        grep -q "Kestrove QUIC server listening" "$work/serve.log" && break
        kill -0 $serve 2>/dev/null || { cat "$work/serve.log" >&2; fail "serve ended"; }
        sleep 0.1
      done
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

  *)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
