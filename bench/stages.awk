# The breakdown of a boot trace (bench/plugin) by stage. Input: the stage list (bench/stages),
# then the trace. Output, one line a stage, the first for what runs before the image:
#   KEY INSTRUCTIONS OUTSIDE OWN AGAIN LOADS LOADED STORES STORED CONSOLE LABEL
# OUTSIDE: bytes stored to RAM outside the loader's own range, OWN: inside it, AGAIN: of
# OUTSIDE, bytes stored to before; LOADS and STORES: the instructions that loaded from and
# stored to RAM, LOADED and STORED the bytes they moved (STORED = OUTSIDE + OWN); CONSOLE: the
# characters sent. Exits 1 with a message, and prints nothing, when a stage is never reached
# or starts after the kernel's first instruction.
FNR == NR {
  if ($0 ~ /^#/ || NF < 3) next
  n++; key[n] = $1; sym[n] = $2
  label[n] = $0; sub(/^[^ ]+ +[^ ]+ +/, "", label[n])
  next
}
# The counts of a trace line, from its fourth field: INSNS RAM OWN AGAIN IO LOADS LOADED
# STORES TX.
function counts(   k, c) { c = $4; for (k = 5; k <= 12; k++) c = c " " $k; return c }
$1 == "hit" { hits[$2]++; at[$2 SUBSEP hits[$2]] = counts() }
$1 == "stop" { stop = counts(); stopped = 1 }
# One output line: the stage's counts, those at its end less those at its start.
function stage(k, to, from, l,   t, f) {
  split(to, t); split(from, f)
  return sprintf("%s %d %d %d %d %d %d %d %d %d %s\n", k, t[1] - f[1], (t[2] - t[3]) - (f[2] - f[3]),
    t[3] - f[3], t[4] - f[4], t[6] - f[6], t[7] - f[7], t[8] - f[8], t[2] - f[2], t[9] - f[9], l)
}
END {
  if (!stopped) { print "stages.awk: the trace never reached the kernel's first instruction" > "/dev/stderr"; exit 1 }
  split(stop, s)
  prev = "0 0 0 0 0 0 0 0 0"; pk = "firmware"; pl = "QEMU's boot code and the test harness"
  for (i = 1; i <= n; i++) {
    found = 0
    split(prev, p)
    for (j = 1; j <= hits[sym[i]]; j++) {
      split(at[sym[i] SUBSEP j], h)
      if (h[1] + 0 > p[1] + 0) { found = 1; break }
    }
    if (!found) { printf "stages.awk: stage %s (%s) never reached\n", key[i], sym[i] > "/dev/stderr"; exit 1 }
    if (h[1] > s[1]) { printf "stages.awk: stage %s starts after the kernel\n", key[i] > "/dev/stderr"; exit 1 }
    now = at[sym[i] SUBSEP j]
    lines = lines stage(pk, now, prev, pl)
    prev = now; pk = key[i]; pl = label[i]
  }
  # Written only once every stage was found, so a failed breakdown leaves nothing half-made.
  printf "%s%s", lines, stage(pk, stop, prev, pl)
}
