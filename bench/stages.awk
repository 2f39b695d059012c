# The breakdown of a boot trace (bench/plugin) by stage. Input: the stage list (bench/stages),
# then the trace. Output, one line a stage, the first for what runs before the image:
#   KEY INSTRUCTIONS OUTSIDE OWN AGAIN LABEL
# OUTSIDE: bytes stored to RAM outside the loader's own range, OWN: inside it, AGAIN: of
# OUTSIDE, bytes stored to before. Exits 1 with a message, and prints nothing, when a stage
# is never reached or starts after the kernel's first instruction.
FNR == NR {
  if ($0 ~ /^#/ || NF < 3) next
  n++; key[n] = $1; sym[n] = $2
  label[n] = $0; sub(/^[^ ]+ +[^ ]+ +/, "", label[n])
  next
}
$1 == "hit" { hits[$2]++; h = $2 SUBSEP hits[$2]; hi[h] = $4; hr[h] = $5; ho[h] = $6; ha[h] = $7 }
$1 == "stop" { si = $4; sr = $5; so = $6; sa = $7; stopped = 1 }
END {
  if (!stopped) { print "stages.awk: the trace never reached the kernel's first instruction" > "/dev/stderr"; exit 1 }
  pi = 0; pr = 0; po = 0; pa = 0; pk = "firmware"; pl = "QEMU's boot code and the test harness"
  for (i = 1; i <= n; i++) {
    found = 0
    for (j = 1; j <= hits[sym[i]]; j++) {
      h = sym[i] SUBSEP j
      if (hi[h] + 0 > pi) { found = 1; break }
    }
    if (!found) { printf "stages.awk: stage %s (%s) never reached\n", key[i], sym[i] > "/dev/stderr"; exit 1 }
    if (hi[h] > si) { printf "stages.awk: stage %s starts after the kernel\n", key[i] > "/dev/stderr"; exit 1 }
    lines = lines sprintf("%s %d %d %d %d %s\n", pk, hi[h] - pi, (hr[h] - ho[h]) - (pr - po), ho[h] - po, ha[h] - pa, pl)
    pi = hi[h]; pr = hr[h]; po = ho[h]; pa = ha[h]; pk = key[i]; pl = label[i]
  }
  # Written only once every stage was found, so a failed breakdown leaves nothing half-made.
  printf "%s%s %d %d %d %d %s\n", lines, pk, si - pi, (sr - so) - (pr - po), so - po, sa - pa, pl
}
