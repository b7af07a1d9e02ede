#!/usr/bin/env bash
# Starts (once) a private PostgreSQL cluster on loopback for the tests and exports
#   CF_TEST_PG_URL  postgresql://cftest@127.0.0.1:PORT/cftest
#   PGPASSFILE      a password file (mode 600) holding the generated password of the role.
# Meant to be sourced; on failure it prints a notice and returns without stopping the caller.
# Settings: CF_PG_DIR (default /tmp/cf-pg), CF_PG_PORT (default 55432).

cf_start_pg() {
    local dir="${CF_PG_DIR:-/tmp/cf-pg}" port="${CF_PG_PORT:-55432}" bin pw
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
        echo "start-pg: PostgreSQL server programs not found" >&2
        return 1
    fi
    local as=()
    if [ "$(id -u)" = 0 ]; then
        id postgres >/dev/null 2>&1 || { echo "start-pg: no postgres user" >&2; return 1; }
        as=(runuser -u postgres --)
    fi
    mkdir -p "$dir" || return 1
    chmod 755 "$dir"
    mkdir -p "$dir/sock" || return 1
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir/sock"

    # The role's password: generated once, kept owner-only beside the cluster.
    if [ ! -s "$dir/cftest.password" ]; then
        (umask 077 && head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/cftest.password") || return 1
    fi
    chmod 600 "$dir/cftest.password"
    pw=$(cat "$dir/cftest.password")

    if [ ! -f "$dir/data/PG_VERSION" ]; then
        rm -rf "$dir/data"
        mkdir -p "$dir/data" && chmod 700 "$dir/data"
        [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir/data"
        "${as[@]}" "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
            --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 || {
            echo "start-pg: initdb failed (see $dir/initdb.log)" >&2
            return 1
        }
    fi
    if ! "$bin/pg_isready" -q -h 127.0.0.1 -p "$port"; then
        [ "$(id -u)" = 0 ] && touch "$dir/server.log" && chown postgres:postgres "$dir/server.log"
        local try started=0 pid
        for try in 1 2 3; do
            # A server killed without shutting down leaves its lock file behind; drop it once its process is gone.
            if [ -f "$dir/data/postmaster.pid" ]; then
                pid=$(head -n 1 "$dir/data/postmaster.pid")
                if [ -z "$pid" ] || [ "$(cat /proc/"$pid"/comm 2>/dev/null)" != postgres ]; then
                    rm -f "$dir/data/postmaster.pid"
                fi
            fi
            if "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
                -o "-c listen_addresses=127.0.0.1 -p $port -k $dir/sock" start >/dev/null; then
                started=1
                break
            fi
            "$bin/pg_isready" -q -h 127.0.0.1 -p "$port" && { started=1; break; }
            sleep 2
        done
        [ "$started" = 1 ] || {
            echo "start-pg: server did not start (see $dir/server.log)" >&2
            return 1
        }
    fi
    # Role and database; the password literal is hex digits only.
    "${as[@]}" "$bin/psql" -q -h "$dir/sock" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 >/dev/null <<SQL || {
SELECT 'CREATE ROLE cftest LOGIN' WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'cftest')\gexec
ALTER ROLE cftest LOGIN PASSWORD '$pw';
SELECT 'CREATE DATABASE cftest OWNER cftest' WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = 'cftest')\gexec
SQL
        echo "start-pg: could not create the test role or database" >&2
        return 1
    }
    (umask 077 && printf '127.0.0.1:%s:*:cftest:%s\n' "$port" "$pw" >"$dir/pgpass") || return 1
    chmod 600 "$dir/pgpass"
    export PGPASSFILE="$dir/pgpass"
    export CF_TEST_PG_URL="postgresql://cftest@127.0.0.1:$port/cftest"
    echo "start-pg: PostgreSQL ready at $CF_TEST_PG_URL" >&2
    return 0
}

if ! cf_start_pg; then
    echo "start-pg: NOTICE: no PostgreSQL test server; PostgreSQL tests will be skipped outside CI" >&2
fi
unset -f cf_start_pg
