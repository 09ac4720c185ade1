#!/usr/bin/env bash
# Whole-process comparison on an M3UA capture of COUNT IAMs: tracer-decode against tshark on
# the same file, each run RUNS times (best time kept), output to /dev/null. Three pairs:
#   full     tracer-decode (every record line)   vs  tshark -V (every protocol field)
#   fields   tracer-decode -T fields -e ...       vs  tshark -T fields -e ... (same seven values)
#   summary  tracer-decode --count                vs  tshark (one summary line a packet)
# Peak memory from /usr/bin/time -v.
#   bench/pcapin/decode_vs_tshark.sh [COUNT] [RUNS]     (defaults 100000, 3)
set -euo pipefail
count=${1:-100000}; runs=${2:-3}
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$root/build/dist
work=$(mktemp -d /tmp/tracer-pcap-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$root/build/bench/m3ua_iam_capture" "$work/iam.pcap" "$count" >/dev/null
ls -l "$work/iam.pcap" | awk '{print "capture:", $5, "bytes,", "'"$count"' IAMs"}'

# best wall time (s) and peak memory (KB) of RUNS runs of the command
measure() {
  local best="" rss=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"
    local t m
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$work/time.txt")
    m=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
    if [[ -z $best ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$m; fi
  done
  echo "$best $rss"
}

report() {
  local name=$1 ours=$2 theirs=$3
  read -r ot om <<<"$ours"; read -r tt tm <<<"$theirs"
  awk -v n="$name" -v ot="$ot" -v om="$om" -v tt="$tt" -v tm="$tm" 'BEGIN {
    printf "%-8s tracer-decode %6.2f s %7d KB | tshark %6.2f s %7d KB | tshark/tracer-decode %.1fx\n",
           n, ot, om, tt, tm, tt / ot }'
}

cfg="--cfg $dist/CFG"
report full "$(measure "$dist/tracer-decode" $cfg "$work/iam.pcap")" \
            "$(measure tshark -r "$work/iam.pcap" -V)"
report fields "$(measure "$dist/tracer-decode" $cfg -T fields -e OPC -e DPC -e SLS_SLC -e CIC -e Table \
                   -e CalledPartyNumber__Digits -e CallingPartyNumber__Digits "$work/iam.pcap")" \
              "$(measure tshark -r "$work/iam.pcap" -T fields -e mtp3.opc -e mtp3.dpc -e mtp3.sls -e isup.cic \
                   -e isup.message_type -e isup.called -e isup.calling)"
report summary "$(measure "$dist/tracer-decode" $cfg --count "$work/iam.pcap")" \
               "$(measure tshark -r "$work/iam.pcap")"
