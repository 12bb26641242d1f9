# Sourced by scripts/site-demo for --ha: the parts of a campus the plain demo
# does without.
#
#   ha_building_conf SHIPPED OUT WORK LISTEN_PORT CENTRAL_PORT GATEWAY PASSWORD
#       writes OUT: the shipped building broker configuration
#       (contrib/mosquitto/building-bridge.conf) with its placeholders swapped
#       for this machine's loopback ports and WORK's files, and the bridge's
#       TLS lines left out, as the demo's central broker is plain TCP on
#       loopback. GATEWAY logs in with PASSWORD.
#   ha_postgres_start STATE   a throwaway PostgreSQL cluster (the tests' own,
#       tests/support/pg_cluster.sh: 127.0.0.1, a free port, as nobody when
#       run as root) with a database "zqsite"; prints its URL.
#   ha_postgres_stop STATE    stops it and removes its folder.
#   ha_role URL               the role /healthz of the zqsite at URL gives
#       (active, standby), or nothing while it does not answer.

ha_pg_bin=/usr/lib/postgresql/15/bin

# Swaps FROM for TO everywhere in the text on stdin; a FROM the shipped file
# no longer has stops the demo rather than leaving it to run something else.
_ha_swap() { # text from to
  local text=$1 from=$2 to=$3
  if [[ $text != *"$from"* ]]; then
    echo "site-demo: the shipped building-bridge.conf no longer has \"$from\"" >&2
    return 1
  fi
  printf '%s' "${text//"$from"/"$to"}"
}

ha_building_conf() { # shipped out work listen_port central_port gateway password
  local shipped=$1 out=$2 work=$3 listen=$4 central=$5 gateway=$6 password=$7 text line
  text=$(cat "$shipped")
  text=$(_ha_swap "$text" "listener 1883 192.0.2.10" "listener $listen 127.0.0.1") || return 1
  text=$(_ha_swap "$text" "/var/lib/mosquitto/" "$work/building/") || return 1
  text=$(_ha_swap "$text" "/etc/mosquitto/zq83k/gateways.passwd" "$work/gateways.passwd") ||
    return 1
  text=$(_ha_swap "$text" "/etc/mosquitto/zq83k/building-gateways.acl" \
    "$work/building-gateways.acl") || return 1
  text=$(_ha_swap "$text" \
    "central-1.example.net:8883 central-2.example.net:8883 central-3.example.net:8883" \
    "127.0.0.1:$central") || return 1
  mkdir -p "$work/building"
  cp "$(dirname "$shipped")/building-gateways.acl" "$work/building-gateways.acl"
  mosquitto_passwd -c -b "$work/gateways.passwd" "$gateway" "$password" >/dev/null
  chmod 600 "$work/gateways.passwd"
  {
    # Started as root, mosquitto would switch to its own user and lose
    # access to the demo's files.
    [ "$(id -u)" = 0 ] && echo "user root"
    # The central broker here speaks plain MQTT: the bridge's TLS lines go.
    while IFS= read -r line; do
      case $line in bridge_cafile* | bridge_certfile* | bridge_keyfile* | bridge_tls_version* | \
        bridge_insecure*) ;;
      *) printf '%s\n' "$line" ;;
      esac
    done <<<"$text"
  } >"$out"
}

ha_postgres_start() { # state
  local state=$1 base
  tests/support/pg_cluster.sh start "$state" >"$state.log" 2>&1 ||
    { cat "$state.log" >&2; return 1; }
  base=$(cat "$state")
  local port=${base##*:}
  "$ha_pg_bin/psql" -h 127.0.0.1 -p "$port" -U zqtest -d postgres -q \
    -c "CREATE DATABASE zqsite" >/dev/null
  echo "$base/zqsite"
}

ha_postgres_stop() { # state
  tests/support/pg_cluster.sh stop "$1" >/dev/null 2>&1 || true
}

ha_role() { # url
  curl -s --max-time 2 "$1/healthz" 2>/dev/null | sed -n 's/.*"role" *: *"\([a-z]*\)".*/\1/p'
}
