# Sourced by the namespace demos: two network namespaces joined by a veth pair, with link-local
# addresses (169.254.77.1 on the controller's side, 169.254.77.2 on the switch's) and a default
# route through the veth on both sides: the search's broadcast to 255.255.255.255 needs a route,
# and the veth is the only way out.
#   netns_pair CTL_NS SWITCH_NS CTL_VETH SWITCH_VETH
netns_pair() {
  local ctl=$1 sw=$2 vc=$3 vs=$4 ns
  ip netns add "$ctl"
  ip netns add "$sw"
  ip link add "$vc" netns "$ctl" type veth peer name "$vs" netns "$sw"
  ip -n "$ctl" addr add 169.254.77.1/16 dev "$vc"
  ip -n "$sw" addr add 169.254.77.2/16 dev "$vs"
  for ns in "$ctl" "$sw"; do ip -n "$ns" link set lo up; done
  ip -n "$ctl" link set "$vc" up
  ip -n "$sw" link set "$vs" up
  ip -n "$ctl" route add default dev "$vc"
  ip -n "$sw" route add default dev "$vs"
}
