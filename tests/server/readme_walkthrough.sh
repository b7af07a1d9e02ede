#!/usr/bin/env bash
# Runs the README's walk from an empty machine to a signed-in user, command for command as the README has them
# (the sh blocks between its walkthrough markers), against a PostgreSQL cluster of its own on loopback, and stops
# everything it started. The desktop's sign-in (cfhost) needs a person at a screen and is left out.
#   readme_walkthrough.sh SOURCE_DIR BIN_DIR
# Needs root (the walk creates the role as the postgres account) and PostgreSQL's server programs; without them it
# is skipped (exit 77), in CI it fails.
set -uo pipefail
src="$1" bin="$2"
skip() {
    if [ "${CI:-}" = true ]; then echo "FAIL: $*" >&2; exit 1; fi
    echo "SKIP: $*" >&2
    exit 77
}
[ "$(id -u)" = 0 ] || skip "the walk runs as root"
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$pgbin/initdb" ] || skip "PostgreSQL server programs not found"
id postgres >/dev/null 2>&1 || skip "no postgres account"
for p in psql openssl runuser timeout; do command -v "$p" >/dev/null || skip "$p not found"; done

tmp=$(mktemp -d /tmp/cf-walk.XXXXXX)
chmod 755 "$tmp"
cleanup() {
    [ -f "$tmp/etc/cfbizd.pid" ] && kill "$(cat "$tmp/etc/cfbizd.pid")" 2>/dev/null
    [ -f "$tmp/data/postmaster.pid" ] && runuser -u postgres -- "$pgbin/pg_ctl" -D "$tmp/data" -m fast -w stop >/dev/null 2>&1
    rm -rf "$tmp"
    return 0
}
trap cleanup EXIT

# A free port of the range: nothing answers on it.
free_port() {
    local p
    for p in $(seq "$1" "$2" | shuf); do
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
    done
    return 1
}
range=${CF_WALK_PORTS:-56450 56499}

# One go: a fresh cluster, the walk. 0 when it ran through, 2 when a port it took was taken meanwhile (another go
# then), 1 otherwise.
attempt() {
    cleanup
    mkdir -p "$tmp" && chmod 755 "$tmp"
    # The cluster as Debian's own: local sockets in /var/run/postgresql with peer sign-in, passwords over TCP.
    mkdir -p /var/run/postgresql && chown postgres:postgres /var/run/postgresql
    mkdir -p "$tmp/data" && chown postgres:postgres "$tmp/data" && chmod 700 "$tmp/data"
    runuser -u postgres -- "$pgbin/initdb" -D "$tmp/data" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=peer --auth-host=scram-sha-256 >"$tmp/initdb.log" 2>&1 || { cat "$tmp/initdb.log"; return 1; }
    # A port can be taken between the look and the start: another one then, a few times.
    started=0
    for try in 1 2 3 4 5; do
        pgport=$(free_port $range) || skip "no free port in $range"
        if runuser -u postgres -- "$pgbin/pg_ctl" -D "$tmp/data" -l "$tmp/data/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -p $pgport -k /var/run/postgresql" start >/dev/null; then
            started=1
            break
        fi
    done
    [ "$started" = 1 ] || { cat "$tmp/data/server.log"; return 1; }
    cfport=$(free_port $range) || skip "no free port in $range"
    [ "$cfport" != "$pgport" ] || cfport=$(free_port $range)

    # The walk's commands, as the README has them (list indentation removed).
    awk '/<!-- walkthrough:begin -->/ {on = 1} /<!-- walkthrough:end -->/ {on = 0}
         on && /^ *```sh/ {code = 1; next} on && /^ *```/ {code = 0; next}
         code {sub(/^   /, ""); print}' "$src/README.md" >"$tmp/walk.sh"
    grep -q 'cfbiz --db' "$tmp/walk.sh" || { echo "no walk found between the README's markers"; exit 1; }
    # A line of its own that starts the desktop: shown to the user, not run here.
    grep -v '^cfhost ' "$tmp/walk.sh" >"$tmp/walk-run.sh"
    grep -q '^cfhost --server' "$tmp/walk.sh" || { echo "the walk no longer signs in from cfhost"; exit 1; }

    # The settings the README asks for first; a home of its own, so that ~/.pgpass and the desktop's settings are the
    # walk's; nothing of the test runner's own databases.
    mkdir -p "$tmp/home"
    unset PGPASSFILE PGHOST PGUSER PGDATABASE PGPASSWORD CFBIZ_PASSWORD CF_TEST_PG_URL
    export HOME="$tmp/home" PATH="$bin:$PATH" CF_HOST=localhost CF_PORT="$cfport" CF_ETC="$tmp/etc" PGPORT="$pgport"
    export QT_QPA_PLATFORM=offscreen
    cd "$src" || return 1
    echo "walk: PostgreSQL on 127.0.0.1:$pgport, cfbizd on localhost:$cfport"
    # -v echoes each command as written (never a value it expands to, so no password).
    timeout 240 bash -v -e -o pipefail "$tmp/walk-run.sh" >"$tmp/walk.out" 2>&1
    rc=$?
    cat "$tmp/walk.out"
    if [ "$rc" != 0 ]; then
        echo "the walk stopped (exit $rc)"
        cat "$tmp/etc/cfbizd.out" "$tmp/etc/cfbizd.log" 2>/dev/null
        grep -q "Address already in use\|已被占用" "$tmp/etc/cfbizd.out" "$tmp/etc/cfbizd.log" 2>/dev/null && return 2
        return 1
    fi
    return 0
}
for go in 1 2 3; do
    attempt
    rc=$?
    [ "$rc" = 2 ] && { echo "a port was taken meanwhile: once more"; continue; }
    break
done
[ "$rc" = 0 ] || { echo "FAIL: the walk did not run through"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
# It ends with a successful call as the new user, on the account set and chart it made.
grep "^result:" "$tmp/walk.out" | tail -n 1 | grep -q "^result: [0-9]" || fail "the last call did not succeed"
grep -q 'vc_code="300301"' "$tmp/walk.out" || fail "the call did not list the imported subjects"
grep -q 'user=zhangmin method=Account_KMList_Order result=' "$tmp/etc/cfbizd.log" || fail "the server did not log the call"
# No secret shown: neither the role's nor the user's password is in what the walk printed or the server logged.
pw=$(cat "$tmp/etc/zhangmin.password")
rolepw=$(sed -n 's/^127.0.0.1:[0-9]*:cf:cf://p' "$tmp/home/.pgpass")
[ ${#pw} -ge 10 ] && [ ${#rolepw} -ge 20 ] || fail "the passwords were not made"
for f in "$tmp/walk.out" "$tmp/etc/cfbizd.log" "$tmp/etc/cfbizd.out"; do
    grep -qF -- "$pw" "$f" && fail "the user's password shows in $f"
    grep -qF -- "$rolepw" "$f" && fail "the role's password shows in $f"
done
[ "$(stat -c %a "$tmp/home/.pgpass")" = 600 ] || fail "~/.pgpass is not owner-only"
[ "$(stat -c %a "$tmp/etc/zhangmin.password")" = 600 ] || fail "the password file is not owner-only"
# gRPC's own lines stay off the terminal.
grep -q 'ssl_transport_security\|\.cc:[0-9]*\]' "$tmp/walk.out" && fail "gRPC's log lines reached the terminal"
echo "ok: the README's walk ran through"
