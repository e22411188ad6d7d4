# Where a transaction's time goes between the nodes, to be sourced (scripts/load.sh):
#
#   hop_table STACK-ROOT FROM UNTIL    # FROM, UNTIL: "YYYY-mm-dd HH:MM:SS" of the debug lines' clock
#
# reads the level-1 flow lines (debug level 1 or 2) that name a transaction's id, of the stack's
# homes (scripts/stack.sh, application node 1), between FROM and UNTIL, and prints per segment of
# the road of a withdrawal the p50 and p90 over its transactions, in ms:
#   A  front -> application node: LbIngress took the request off the node's mailbox, ApLink wrote it
#      to the channel's mailbox 204
#   B  application node, the request: channel in, route, flows 101 and 105, until the host step
#      reaches the link relay of mailbox 406
#   C  application -> outbound node: ApLink sent the step, OutLinkClient read it
#   D  the host's round trip: OutLinkClient read the step, wrote the host's answer to mailbox 17
#   E  outbound -> application node: until ApLink wrote the answer to mailbox 204
#   F  application node, the answer: route, flows 106 and 102, channel out (written to 206)
#   G  application -> front node: until LbIngress wrote the answer to the port's mailbox 101
# and A..G, the whole time in the platform. The device's own hops (its connection, the front
# worker) are not in it: DevLoad's latency less A..G.
hop_table() {
  local root=$1 from=$2 until=$3 f
  for f in front/debug/LbIngress.debug.Cli_AL app/debug/ApLink.debug.FrontIn app/debug/chnlpeer406.debug \
      app/debug/ApLink.debug.OutOut out/debug/OutLinkClient.debug_406 app/debug/ApLink.debug.OutIn \
      app/debug/chnlpeer205.debug front/debug/LbIngress.debug.Srv_AL; do
    [ -f "$root/$f" ] || continue
    # One line per event: transaction id, event, seconds of the day (with the day, so that a window
    # over midnight still orders).
    awk -v OFMT="%.6f" -v CONVFMT="%.6f" -v f="$f" -v from="$from" -v until="$until" '
      function id_of(re, skip,   v) { if (!match($0, re)) return ""; v = substr($0, RSTART + skip, RLENGTH - skip); gsub(/[^0-9]/, "", v); return v }
      {
        at = substr($1, 2) " " substr($2, 1, 15)
        if (at < from || at >= until) next
        split(substr($2, 1, 15), c, ":"); s = substr($1, 10, 2) * 86400 + c[1] * 3600 + c[2] * 60 + c[3]
      }
      f ~ /Cli_AL$/ && /成功收到\[101\]队列的报文/ { id = id_of("type\\[[0-9]+\\]", 0); if (id != "") print id, "A0", s }
      f ~ /FrontIn$/ && /class\[11\]流水号/ { id = id_of("流水号\\[[0-9]+\\]", 0); if (id != "") print id, "A1", s }
      f ~ /chnlpeer406/ && /收到流水号/ && /class\[12\]/ { id = id_of("流水号\\[[0-9]+\\]", 0); if (id != "") print id, "B1", s }
      f ~ /OutOut$/ && /class\[12\]流水号/ { id = id_of("流水号\\[[0-9]+\\]", 0); if (id != "") print id, "C0", s }
      f ~ /OutLinkClient/ && /成功收到\[17\]/ { id = id_of("type\\[[0-9]+\\]", 0); if (id != "") print id, "C1", s }
      f ~ /OutLinkClient/ && /发送报文到\[17\]队列成功/ { id = id_of("type=\\[[0-9]+\\]", 0); if (id != "") print id, "D1", s }
      f ~ /OutIn$/ && /class\[11\]流水号/ { id = id_of("流水号\\[[0-9]+\\]", 0); if (id != "") print id, "E1", s }
      f ~ /chnlpeer205/ && /发送到\[206\]/ { id = id_of("流水号\\[[0-9]+\\]", 0); if (id != "") print id, "F1", s }
      f ~ /Srv_AL$/ && /发送报文到\[101\]队列成功/ { id = id_of("type=\\[[0-9]+\\]", 0); if (id != "") print id, "G1", s }
    ' "$root/$f"
  done | awk '
    { if (!(($1, $2) in t)) t[$1, $2] = $3; ids[$1] = 1 }
    END {
      split("A0 A1|A1 B1|C0 C1|C1 D1|D1 E1|E1 F1|F1 G1|A0 G1", span, "|")
      for (id in ids)
        for (k = 1; k <= 8; k++) {
          split(span[k], ab, " ")
          if (!((id, ab[1]) in t) || !((id, ab[2]) in t)) continue
          d = (t[id, ab[2]] - t[id, ab[1]]) * 1000
          if (d >= 0 && d < 600000) printf "%d %.3f\n", k, d
        }
    }' | sort -k1,1n -k2,2g | awk '
    function show(k,   i5, i9) {
      if (m == 0) return
      i5 = int(m * 0.5) + 1; if (i5 > m) i5 = m
      i9 = int(m * 0.9) + 1; if (i9 > m) i9 = m
      printf "  %-44s %6d tx   p50 %8.3f ms   p90 %8.3f ms\n", name[k], m, v[i5], v[i9]
    }
    BEGIN { split("A front -> application node|B application node, the request|C application -> outbound node|D the host round trip (from OutLinkClient)|E outbound -> application node|F application node, the answer|G application -> front node|A..G in the platform", name, "|") }
    $1 != k { show(k); k = $1; m = 0 }
    { v[++m] = $2 }
    END { show(k) }'
}
