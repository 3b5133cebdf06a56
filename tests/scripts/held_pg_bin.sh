#!/usr/bin/env bash
# Makes DIR a folder of PostgreSQL programs (for KESTROVE_PG_BIN) whose server is held still
# (SIGSTOP), as a loaded machine or a debugger can hold a process, at one moment of its start:
#   held_pg_bin.sh DIR starting   as soon as it has written its pid file, before it is ready
#   held_pg_bin.sh DIR started    once pg_ctl has seen it ready
# and never let go. A third argument, LAG seconds, makes the hold of "starting" look for the pid
# file that late, as a busy machine may run it. The held server's process id and data folder go to DIR/held, one line. The
# other programs are PostgreSQL's own (KESTROVE_TEST_PG_BIN, default /usr/lib/postgresql/15/bin).
set -euo pipefail
dir=$1 when=$2 lag=${3:-0}
real=${KESTROVE_TEST_PG_BIN:-/usr/lib/postgresql/15/bin}
case "$when" in starting | started) ;; *) echo "held_pg_bin.sh: starting or started, not $when" >&2; exit 2 ;; esac
mkdir -p "$dir"
chmod 755 "$dir"
for program in initdb postgres psql; do ln -sf "$real/$program" "$dir/$program"; done
# Written by pg_ctl, which runs as the postgres system user when the tests run as root.
install -m 666 /dev/null "$dir/held"
cat >"$dir/pg_ctl" <<EOF
#!/usr/bin/env bash
set -uo pipefail
real=$(printf %q "$real") when=$when lag=$(printf %q "$lag") held=$(printf %q "$dir/held")
EOF
cat >>"$dir/pg_ctl" <<'EOF'
# How long the pid file may take to appear, in hundredths of a second.
pid_file_wait=3000
[ "${!#}" = start ] || exec "$real/pg_ctl" "$@"
data=""
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[i]}" = -D ]; then data=${args[i + 1]}; fi
done
# Holds the server whose pid file names it; status 1 while there is none yet.
hold() {
  local pid
  pid=$(head -n 1 "$data/postmaster.pid" 2>/dev/null) && [[ $pid =~ ^[0-9]+$ ]] || return 1
  kill -STOP "$pid" || return 1
  printf '%s %s\n' "$pid" "$(cd "$data" && pwd -P)" >"$held"
}
if [ "$when" = started ]; then
  "$real/pg_ctl" "$@" || exit
  hold
  exit 0
fi
# The server reads pg_hba.conf after it has written its pid file and before it can be ready: a FIFO
# that nobody writes keeps it there, so that the hold below comes before it is ready however late
# a busy machine runs this loop (the server was ready first, and the start ended, once in a run).
rm -f "$data/pg_hba.conf"
mkfifo -m 600 "$data/pg_hba.conf"
"$real/pg_ctl" "$@" &
ctl=$!
sleep "$lag"
for _ in $(seq 1 "$pid_file_wait"); do
  hold && break
  kill -0 "$ctl" 2>/dev/null || break
  sleep 0.01
done
wait "$ctl"
EOF
chmod 755 "$dir/pg_ctl"
