#!/bin/sh
# refusing-routes.sh FILE: makes routes and a firewall rule that refuse sends to addresses
# of 10.9.0.0/24 (a blackhole, a prohibit and an unreachable route, and a rule in the
# output chain) and writes "condition=address" pairs to FILE. Only inside the Windows
# tests' own network namespace (tools/offline-session.sh, loopback alone): anywhere else
# it changes nothing and leaves FILE away, and the test that reads it skips.
file=$1
rm -f "$file"
[ "${QM_OFFLINE_SESSION:-}" = inside ] || { echo "not in the tests' own network namespace: nothing made"; exit 0; }
if ip -o link show | grep -v ': lo:' | grep -q .; then
  echo "an interface other than lo is up: nothing made"
  exit 0
fi
ip route replace blackhole 10.9.0.1 && ip route replace prohibit 10.9.0.2 && ip route replace unreachable 10.9.0.3 \
  || { echo "cannot add routes here: nothing made"; exit 0; }
made="blackhole=10.9.0.1 prohibit=10.9.0.2 unreachable=10.9.0.3"
# The firewall's address needs a route, else the send fails for want of one first.
if command -v nft >/dev/null && ip route replace 10.9.0.4 dev lo \
   && nft -f - <<'RULES'
table inet refusing {
  chain output {
    type filter hook output priority 0; policy accept;
    ip daddr 10.9.0.4 drop
  }
}
RULES
then
  made="$made firewall=10.9.0.4"
fi
echo "$made" >"$file"
echo "made: $made"
