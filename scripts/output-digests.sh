#!/usr/bin/env bash
# Runs every example driver on the example DEM and on synthetic fractal DEMs
# of the given sizes, and prints the md5 of every file each run writes, of its
# console output and its exit status. Two builds that should give the same
# results are compared by diffing their digests:
#
#   bash scripts/output-digests.sh build > before.md5
#   ... change the code, rebuild ...
#   bash scripts/output-digests.sh build > after.md5 && diff before.md5 after.md5
#
# Sizes default to "1000000 10000000" (SIZES="1000000" for a quicker check).
# The Monte Carlo steps seed their generator from the clock; here time() is
# pinned by a preloaded shim so that their tables are repeatable.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
sizes="${SIZES:-1000000 10000000}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qelmo-digests.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

printf '#include <time.h>\ntime_t time(time_t* t) { if (t) *t = 1700000000; return 1700000000; }\n' > "$scratch/pin.c"
cc -shared -fPIC -o "$scratch/pin_time.so" "$scratch/pin.c"
python3 "$root/scripts/make-standard-atmosphere.py" "$scratch" > /dev/null

program_of() {
  case "$1" in
    basic_metrics) echo qelmo-basic-metrics ;;
    channel_extraction | channel_head_methods) echo qelmo-channel-extraction ;;
    chi_mapping) echo qelmo-chi-mapping ;;
    cosmo_tool | cosmo_basins) echo qelmo-cosmo-tool ;;
    hillslope_channel_coupling) echo qelmo-hillslope-channel-coupling ;;
  esac
}

# run <label> <driver> <dem base without extension>
run() {
  local label="$1" driver="$2" dem="$3" dir="$scratch/$1"
  mkdir -p "$dir/output"
  cp "$root"/examples/*.csv "$root"/examples/*.CRNParam "$dir/" 2>/dev/null || true
  cp "$dem.bil" "$dir/dem.bil"
  cp "$dem.hdr" "$dir/dem.hdr"
  cp "$scratch/NCEP2.bin" "$scratch/NCEP_hgt.bin" "$dir/"
  sed -e 's|^read fname:.*|read fname: dem|' "$root/examples/$driver.driver" > "$dir/run.driver"
  # The cosmogenic run names its DEM in its raster list.
  sed -i -e 's|^jacksboro_60m,|dem,|' "$dir"/*_CRNRasters.csv 2>/dev/null || true
  (cd "$dir" && find . -maxdepth 1 -type f | sort) > "$scratch/before.txt"
  local status=0
  (cd "$dir" && LD_PRELOAD="$scratch/pin_time.so" "$build/bin/$(program_of "$driver")" . run.driver \
     > console.txt 2>&1) || status=$?
  echo "status $status  $label"
  # Run times are the one part of the console output that changes run to run.
  (cd "$dir" && sed -E 's/(Time taken[^:]*: ?)[0-9.e+-]+/\1T/; s/[0-9.]+ ?(s|ms|secs|seconds)\.? *$/T/' console.txt \
     | md5sum | sed "s|  -|  $label/console.txt|")
  (cd "$dir/output" && find . -type f | sort | sed 's|^\./||' | while read -r f; do
     md5sum "$f" | sed "s|  |  $label/output/|"
   done)
  # What a run writes to its read path (the cosmogenic run's results).
  (cd "$dir" && find . -maxdepth 1 -type f | sort | comm -13 "$scratch/before.txt" - | { grep -v '^\./console.txt$' || true; } \
     | sed 's|^\./||' | while read -r f; do
     md5sum "$f" | sed "s|  |  $label/|"
   done)
  rm -rf "$dir"
}

drivers=$(cd "$root/examples" && ls *.driver | sed 's/\.driver$//')
for d in $drivers; do
  run "example/$d" "$d" "$root/examples/jacksboro_60m"
done
for cells in $sizes; do
  "$build/bench/write_synthetic_dem" "$scratch/dem_$cells" "$cells"
  for d in $drivers; do
    run "synthetic_$cells/$d" "$d" "$scratch/dem_$cells"
  done
  rm -f "$scratch/dem_$cells".*
done
