#!/usr/bin/env bash
# Times qelmo beside GRASS, SAGA and GDAL on the benchmarks' fractal DEM, one
# core each, and prints per operation and size the median CPU time (user +
# system) of ours and of each peer, the ratio ours / peer, and our peak
# resident memory per cell. Every run is a whole process (read, compute,
# write); ours and the peers' runs alternate, REPS pairs per operation.
#
#   bash bench/compare-peers.sh [build dir, default build]
#   SIZES="1000000 10000000" REPS=3 OPS="dinf freeman" bash bench/compare-peers.sh
#
# SIZES defaults to "1000000 10000000 40000000"; REPS to 3; OPS to every
# operation: extraction d8 dinf freeman sah polyfit shielding. The peers come
# from Debian: apt-get install gdal-bin grass-core saga.
#   extraction  qelmo-channel-extraction (area threshold, 1000 cells) / r.watershed -s, same threshold
#   d8, dinf, freeman  area over the filled DEM / SAGA flow accumulation, methods 0, 3, 4 (convergence 1.1)
#   sah         slope, aspect (3 x 3 quadratic fit) and hillshade / gdaldem slope + aspect + hillshade
#   polyfit     the eight quadratic-fit metrics / SAGA slope, aspect, curvatures (Evans, 6 parameters)
#   shielding   10 degree azimuth and zenith steps / SAGA sky-view factor and r.horizon, 36 sectors,
#               search radius 1000 m (100 cells)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
sizes="${SIZES:-1000000 10000000 40000000}"
reps="${REPS:-3}"
ops="${OPS:-extraction d8 dinf freeman sah polyfit shielding}"
for tool in gdaldem gdal_translate saga_cmd grass /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "compare-peers: $tool is missing (apt-get install gdal-bin grass-core saga time)"; exit 1; }
done
export OMP_NUM_THREADS=1 GDAL_NUM_THREADS=1
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qelmo-peers.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
ops_bin="$build/bench/peer_ops"

# cpu <file> <command...>: runs the command, appends "cpu_seconds peak_kib" to <file>.
cpu() {
  local file="$1"; shift
  /usr/bin/time -f "%U %S %M" -o "$scratch/time.txt" "$@" > /dev/null 2>&1 || {
    echo "compare-peers: failed: $*" >&2; return 1; }
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$scratch/time.txt" >> "$file"
}
# The same inside the GRASS session: the timed process is the module alone.
grass_cpu() {
  local file="$1"; shift
  grass "$scratch/gdb/loc/PERMANENT" --exec /usr/bin/time -f "%U %S %M" -o "$scratch/time.txt" "$@" \
    > /dev/null 2>&1 || { echo "compare-peers: failed: $*" >&2; return 1; }
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$scratch/time.txt" >> "$file"
}
# Sums of consecutive groups of n lines (a peer operation made of n commands).
sum_groups() { awk -v n="$2" '{ c += $1; m = ($2 > m ? $2 : m) } NR % n == 0 { printf "%.3f %d\n", c, m; c = 0; m = 0 }' "$1"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

report() {  # report <op> <cells> <peer name> <ours file> <peer file>
  local ours peer rss
  ours=$(awk '{ print $1 }' "$4" | median)
  peer=$(awk '{ print $1 }' "$5" | median)
  rss=$(awk '{ print $2 }' "$4" | median)
  awk -v op="$1" -v n="$2" -v p="$3" -v o="$ours" -v q="$peer" -v r="$rss" 'BEGIN {
    printf "%-11s %9d  %9.2f  %-16s %9.2f  %6.3f  %7.1f\n", op, n, o, p, q, (q > 0 ? o / q : 0), r * 1024 / n }'
}

printf '%-11s %9s  %9s  %-16s %9s  %6s  %7s\n' operation cells "ours s" peer "peer s" ratio "B/cell"
for cells in $sizes; do
  dem="$scratch/dem"
  "$build/bench/write_synthetic_dem" "$dem" "$cells" > /dev/null
  side=$(awk '/^samples/ { print $3 }' "$dem.hdr")
  n=$((side * side))
  "$ops_bin" fill "$dem" "$scratch/dem" > /dev/null
  gdal_translate -q -of SAGA "$dem.bil" "$scratch/dem.sdat"
  gdal_translate -q -of SAGA "${dem}_fill.bil" "$scratch/fill.sdat"
  rm -rf "$scratch/gdb" && mkdir "$scratch/gdb"
  grass -c "$dem.bil" -e "$scratch/gdb/loc" > /dev/null 2>&1
  grass "$scratch/gdb/loc/PERMANENT" --exec r.in.gdal -o input="$dem.bil" output=dem > /dev/null 2>&1
  cat > "$scratch/extract.driver" << EOF
read path: $scratch/
read fname: dem
write path: $scratch/
write fname: ours
print_area_threshold_channels: true
threshold_contributing_pixels: 1000
print_stream_order_raster: true
EOF
  for op in $ops; do
    rm -f "$scratch"/ours.txt "$scratch"/peer*.txt
    for ((r = 0; r < reps; r++)); do
      case "$op" in
        extraction)
          cpu "$scratch/ours.txt" "$build/bin/qelmo-channel-extraction" "$scratch/" extract.driver
          grass_cpu "$scratch/peer1.txt" r.watershed -s --overwrite elevation=dem threshold=1000 accumulation=acc \
            drainage=dir stream=str memory=8000 ;;
        d8 | dinf | freeman)
          method=$(case "$op" in d8) echo 0 ;; dinf) echo 3 ;; freeman) echo 4 ;; esac)
          cpu "$scratch/ours.txt" "$ops_bin" "$op" "${dem}_fill" "$scratch/ours"
          cpu "$scratch/peer1.txt" saga_cmd -c=1 ta_hydrology 0 -ELEVATION "$scratch/fill.sgrd" \
            -FLOW "$scratch/flow.sgrd" -METHOD "$method" -CONVERGENCE 1.1 ;;
        sah)
          cpu "$scratch/ours.txt" "$ops_bin" sah "$dem" "$scratch/ours"
          cpu "$scratch/peer1.txt" gdaldem slope -q "$dem.bil" "$scratch/slope.tif"
          cpu "$scratch/peer1.txt" gdaldem aspect -q "$dem.bil" "$scratch/aspect.tif"
          cpu "$scratch/peer1.txt" gdaldem hillshade -q "$dem.bil" "$scratch/hs.tif" ;;
        polyfit)
          cpu "$scratch/ours.txt" "$ops_bin" polyfit "$dem" "$scratch/ours"
          cpu "$scratch/peer1.txt" saga_cmd -c=1 ta_morphometry 0 -ELEVATION "$scratch/dem.sgrd" -METHOD 3 \
            -SLOPE "$scratch/s.sgrd" -ASPECT "$scratch/a.sgrd" -C_GENE "$scratch/g.sgrd" \
            -C_PROF "$scratch/p.sgrd" -C_PLAN "$scratch/l.sgrd" -C_TANG "$scratch/t.sgrd" ;;
        shielding)
          cpu "$scratch/ours.txt" "$ops_bin" shielding "$dem" "$scratch/ours"
          cpu "$scratch/peer1.txt" saga_cmd -c=1 ta_lighting 3 -DEM "$scratch/dem.sgrd" -SVF "$scratch/svf.sgrd" \
            -VISIBLE "$scratch/vis.sgrd" -NDIRS 36 -RADIUS 1000
          grass_cpu "$scratch/peer2.txt" r.horizon --overwrite elevation=dem step=10 maxdistance=1000 output=hz ;;
        *) echo "compare-peers: unknown operation $op"; exit 1 ;;
      esac
    done
    case "$op" in
      extraction) report "$op" "$n" "r.watershed" "$scratch/ours.txt" "$scratch/peer1.txt" ;;
      d8 | dinf | freeman) report "$op" "$n" "SAGA" "$scratch/ours.txt" "$scratch/peer1.txt" ;;
      sah) sum_groups "$scratch/peer1.txt" 3 > "$scratch/peer1s.txt"
           report "$op" "$n" "gdaldem x3" "$scratch/ours.txt" "$scratch/peer1s.txt" ;;
      polyfit) report "$op" "$n" "SAGA" "$scratch/ours.txt" "$scratch/peer1.txt" ;;
      shielding) report "$op" "$n" "SAGA sky-view" "$scratch/ours.txt" "$scratch/peer1.txt"
                 report "$op" "$n" "r.horizon" "$scratch/ours.txt" "$scratch/peer2.txt" ;;
    esac
  done
  rm -rf "$scratch"/*
done
