#!/usr/bin/env bash
# Times the suite's programs beside GRASS, SAGA and GDAL and prints, as a
# Markdown table, ours / peer per work item, terrain and size, and the peak
# memory per cell of both sides. Every timed run is a whole process (reading,
# computing, writing); ours and the peers' runs alternate (ours, peer, ours,
# peer ...), REPS pairs per work item, all on one pinned core, and the figures
# are the medians: processor seconds (user + system) and peak resident memory,
# the kernel's account of each finished process that /usr/bin/time %U %S %M
# gives, taken by bench/step_clock in microseconds.
#
#   bash bench/compare-peers.sh [build dir, default build]
#   SIZES="1000000 10000000" TERRAINS="rough smooth example" REPS=3 OPS="dinf fill" bash bench/compare-peers.sh
#
#   SIZES         cells of the synthetic DEMs (default "1000000 10000000 40000000")
#   TERRAINS      rough-tilted (spectral, power ~ 1/k^2.6, mean slope 57 degrees, 0.5 % tilt),
#                 smooth-tilted (1/k^3.3, 15 degrees, 0.5 % tilt), rough (1/k^3, 57 degrees),
#                 smooth (1/k^4, 15 degrees), fractal (the benchmarks' own DEM), example (the
#                 example DEM, at its own size); 10 m cells, seed 1; default
#                 "rough-tilted smooth-tilted"
#   OPS           work items, default "extraction extraction-d8 d8 dinf freeman sah polyfit fill
#                 shielding"
#   SHIELD_SIZES  the sizes of SIZES at which shielding is timed (default 1000000: the
#                 peers take 15 minutes a run at 10^7)
#   REPS          pairs per work item (default 3)
#   CORE          the core every timed run is pinned to (default: the idlest one now)
#   RESULTS       keep the raw figures here (default: dropped with the scratch directory)
#   TABLE_ONLY    1: run nothing, print the tables from the figures kept in RESULTS
#
# The work items (ours: the programs in <build>/bin; peers: Debian's gdal-bin,
# grass-core and saga; a peer that is not installed is left out and its
# figures show as "–"):
#   extraction  qelmo-channel-extraction, area threshold 1000 cells, stream-order raster
#               / r.watershed -s, threshold 1000 (r.stream.extract once, for its memory)
#   extraction-d8  the same with the D8 drainage-area raster as well
#   d8, dinf, freeman  qelmo-basic-metrics print_d8/dinf/FreemanMD_drainage_area_raster on
#               the filled DEM (raster_is_filled) / SAGA flow accumulation on the same
#               filled DEM, methods 0, 3, 4 (convergence 1.1)
#   sah         qelmo-basic-metrics print_slope, print_aspect (3 x 3 quadratic fit) and
#               write_hillshade / gdaldem slope + aspect + hillshade
#   polyfit     qelmo-basic-metrics, the six quadratic-fit metrics (slope, aspect and four
#               curvatures, 3 x 3) / SAGA slope, aspect, curvatures (Evans, 6 parameters)
#   fill        qelmo-basic-metrics print_fill_raster alone / SAGA Fill Sinks XXL (Wang &
#               Liu) with the same minimum slope; channel extraction writing its fill
#               (print_fill_raster), clocked by bench/step_clock up to the moment its fill
#               raster is in place: "the same fill in channel extraction"; and channel
#               extraction's own fill-only run (print_fill_raster, every later step off) as
#               a whole process
#   shielding   qelmo-cosmo-tool make_shielding_rasters + calculate_shielding (theta and
#               phi steps of 10 degrees; the program fills the DEM first) / SAGA sky-view
#               factor and r.horizon, 36 directions, search radius 1000 m
# The table compares with the faster peer where there are two, and with each
# of the two shielding peers in rows of their own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
sizes="${SIZES:-1000000 10000000 40000000}"
terrains="${TERRAINS:-rough-tilted smooth-tilted}"
ops="${OPS:-extraction extraction-d8 d8 dinf freeman sah polyfit fill shielding}"
shield_sizes="${SHIELD_SIZES:-1000000}"
reps="${REPS:-3}"
# GDAL's tools prepare the inputs; SAGA and GRASS are peers only.
for tool in gdal_translate gdalinfo gdaltransform gdalsrsinfo python3; do
  command -v "$tool" > /dev/null || {
    echo "compare-peers: $tool is missing (apt-get install gdal-bin python3)" >&2; exit 1; }
done
has_saga=0; has_grass=0; has_gdaldem=0
command -v saga_cmd > /dev/null && has_saga=1
command -v grass > /dev/null && has_grass=1
command -v gdaldem > /dev/null && has_gdaldem=1
for peer in saga_cmd:$has_saga grass:$has_grass gdaldem:$has_gdaldem; do
  [ "${peer#*:}" = 1 ] || echo "compare-peers: ${peer%%:*} is not installed: its figures are left out" >&2
done
for program in bin/qelmo-channel-extraction bin/qelmo-basic-metrics bin/qelmo-cosmo-tool bench/write_synthetic_dem \
  bench/step_clock; do
  [ -x "$build/$program" ] || { echo "compare-peers: $build/$program is missing: build first" >&2; exit 1; }
done

# The idlest core over a quarter of a second, unless CORE names one.
idlest_core() {
  { grep '^cpu[0-9]' /proc/stat; sleep 0.25; grep '^cpu[0-9]' /proc/stat; } |
    awk '{ idle = $5 + $6; if ($1 in first) { d = idle - first[$1]; if (d > best) { best = d; core = substr($1, 4) } }
           else first[$1] = idle } END { print core + 0 }'
}
core="${CORE:-$(idlest_core)}"
export OMP_NUM_THREADS=1 GDAL_NUM_THREADS=1
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qelmo-peers.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
results="${RESULTS:-$scratch/results}"
mkdir -p "$results"
python3 "$root/scripts/make-standard-atmosphere.py" "$scratch" > /dev/null
work="$scratch/work"
gdb="$scratch/gdb/loc/PERMANENT"
started="$(date '+%Y-%m-%d %H:%M')"
load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"
say() { echo "compare-peers: $*" >&2; }

# ---------------------------------------------------------------------------
# Timed runs. Each appends "<cpu seconds> <peak KiB>" to a results file.
# ---------------------------------------------------------------------------
failed() {
  say "failed: $*"
  tail -20 "$scratch/last.log" >&2 || true
  exit 1
}
clock="$build/bench/step_clock"
cpu_line() {  # the last line of a step_clock report: "<user> <system> <peak KiB> exit <status>"
  tail -1 "$scratch/time.txt" | awk '{ printf "%.6f %d\n", $1 + $2, $3 }'
}
timed() {  # timed <results file> <command...>
  local file="$1"; shift
  case "$1" in saga_cmd) [ $has_saga = 1 ] || return 0 ;; gdaldem) [ $has_gdaldem = 1 ] || return 0 ;; esac
  "$clock" -c "$core" -o "$scratch/time.txt" -l "$scratch/last.log" -- "$@" || failed "$@"
  cpu_line >> "$file"
}
# A GRASS module in the session of the scratch location: the timed process
# is the module alone.
grass_timed() {
  [ $has_grass = 1 ] || return 0
  local file="$1"; shift
  grass "$gdb" --exec "$clock" -c "$core" -o "$scratch/time.txt" -l "$scratch/last.log" "$@" \
    > "$scratch/grass.log" 2>&1 || { cat "$scratch/grass.log" >> "$scratch/last.log"; failed "$@"; }
  cpu_line >> "$file"
}
ours() {  # ours <results file> <program> <driver>
  timed "$1" "$build/bin/$2" "$work/" "$3"
}
# Channel extraction writing its fill, clocked up to the moment the filled
# DEM's files are both in place: "<cpu seconds> <peak KiB>" at that moment.
extraction_fill_timed() {
  "$clock" -c "$core" -w "$work" -o "$scratch/marks.txt" -l "$scratch/last.log" -- \
    "$build/bin/qelmo-channel-extraction" "$work/" extraction_fill.driver ||
    failed "step_clock qelmo-channel-extraction extraction_fill.driver"
  awk '$3 == "file" && ($4 == "ce_Fill.bil" || $4 == "ce_Fill.hdr") { c = $1; m = $2; n++ }
       END { if (n < 2) exit 1; printf "%.6f %d\n", c, m }' "$scratch/marks.txt" >> "$1" ||
    failed "no fill raster marked in the channel extraction run"
}

# ---------------------------------------------------------------------------
# The DEM of one terrain and size, and every input the work items read
# ---------------------------------------------------------------------------
# Sets: dem_cells (cells of the DEM), resolution (m), dem_line (what it is).
make_dem() {  # make_dem <terrain> <cells>
  rm -rf "$work" "$scratch/gdb"
  mkdir -p "$work"
  if [ "$1" = example ]; then
    cp "$root/examples/jacksboro_60m.bil" "$work/dem.bil"
    cp "$root/examples/jacksboro_60m.hdr" "$work/dem.hdr"
    dem_line="example DEM (jacksboro_60m)"
    if [ $has_gdaldem = 1 ]; then
      gdaldem slope -q "$work/dem.bil" "$scratch/slope.tif"
      dem_line+=", mean slope $(gdalinfo -stats "$scratch/slope.tif" |
        awk -F= '/STATISTICS_MEAN/ { printf "%.1f", $2 }') degrees (gdaldem)"
      rm -f "$scratch/slope.tif"*
    fi
  else
    dem_line="$("$build/bench/write_synthetic_dem" "$work/dem" "$2" 1 "$1")" || failed write_synthetic_dem "$@"
  fi
  local samples lines
  samples=$(awk '/^samples/ { print $3 }' "$work/dem.hdr")
  lines=$(awk '/^lines/ { print $3 }' "$work/dem.hdr")
  dem_cells=$((samples * lines))
  resolution=$(awk -F'[{},]' '/^map info/ { gsub(/ /, "", $7); print $7 }' "$work/dem.hdr")
}

write_drivers() {
  local window head
  window=$(awk -v r="$resolution" 'BEGIN { print 1.5 * r }')  # a 3 x 3 window
  head="read path: $work/
write path: $work/"
  printf '%s\nread fname: dem\nwrite fname: ce\nprint_area_threshold_channels: true\nthreshold_contributing_pixels: 1000\nprint_stream_order_raster: true\n' \
    "$head" > "$work/extraction.driver"
  { cat "$work/extraction.driver"; echo "print_fill_raster: true"; } > "$work/extraction_fill.driver"
  { cat "$work/extraction.driver"; echo "print_d8_drainage_area_raster: true"; } > "$work/extraction_d8.driver"
  printf '%s\nread fname: dem\nwrite fname: ce\nprint_fill_raster: true\nprint_area_threshold_channels: false\n' \
    "$head" > "$work/extraction_fill_only.driver"
  printf '%s\nread fname: dem\nwrite fname: bm\nprint_fill_raster: true\n' "$head" > "$work/fill.driver"
  local flow key
  for flow in d8:print_d8_drainage_area_raster dinf:print_dinf_drainage_area_raster \
    freeman:print_FreemanMD_drainage_area_raster; do
    key="${flow#*:}"
    printf '%s\nread fname: filled\nwrite fname: bm\nraster_is_filled: true\n%s: true\n' "$head" "$key" \
      > "$work/${flow%%:*}.driver"
  done
  printf '%s\nread fname: dem\nwrite fname: bm\nsurface_fitting_radius: %s\nprint_slope: true\nprint_aspect: true\nwrite_hillshade: true\n' \
    "$head" "$window" > "$work/sah.driver"
  printf '%s\nread fname: dem\nwrite fname: bm\nsurface_fitting_radius: %s\n' "$head" "$window" > "$work/polyfit.driver"
  for key in print_slope print_aspect print_curvature print_planform_curvature print_profile_curvature \
    print_tangential_curvature; do
    echo "$key: true" >> "$work/polyfit.driver"
  done
  printf '%s\nread fname: dem\nwrite fname: cosmo\ncosmo_parameter_prefix: crn\nmake_shielding_rasters: true\ncalculate_shielding: true\n' \
    "$head" > "$work/shielding.driver"
}

# The cosmogenic run the shielding driver names: one sample inside the DEM,
# the DEM itself, steps of 10 degrees and the standard atmosphere.
write_cosmogenic_run() {
  local longitude latitude
  gdalinfo "$work/dem.bil" | awk -F'[(),]' '/^Center/ { print $2, $3 }' |
    gdaltransform -s_srs "$(gdalsrsinfo -o proj4 "$work/dem.bil" | tr -d '\n')" -t_srs "+proj=longlat +datum=WGS84" -output_xy > "$scratch/centre.txt"
  read -r longitude latitude < "$scratch/centre.txt"
  printf 'sample_name,latitude,longitude,nuclide,concentration,uncertainty,standardisation\nS-1,%s,%s,Be10,100000,5000,07KNSTD\n' \
    "$latitude" "$longitude" > "$work/crn_CRNData.csv"
  echo "$work/dem,0,0" > "$work/crn_CRNRasters.csv"
  printf 'min_slope: 0.0001\ntheta_step: 10\nphi_step: 10\npath_to_atmospheric_data: %s/\nwrite_toposhield_raster: false\nwrite_basin_index_raster: false\n' \
    "$scratch" > "$work/crn.CRNParam"
}

prepare_inputs() {
  write_drivers
  case " $ops " in *" d8 "* | *" dinf "* | *" freeman "*)
    # The filled DEM both sides of the flow schemes read: our own fill.
    "$build/bin/qelmo-basic-metrics" "$work/" fill.driver > "$scratch/last.log" 2>&1 || failed basic metrics fill
    mv "$work/bm_Fill.bil" "$work/filled.bil"
    mv "$work/bm_Fill.hdr" "$work/filled.hdr"
    gdal_translate -q -of SAGA "$work/filled.bil" "$work/filled.sdat" ;;
  esac
  gdal_translate -q -of SAGA "$work/dem.bil" "$work/dem.sdat"
  if [ $has_grass = 1 ]; then
    mkdir -p "$scratch/gdb"
    grass -c "$work/dem.bil" -e "$scratch/gdb/loc" > "$scratch/last.log" 2>&1 || failed grass -c
    grass "$gdb" --exec r.in.gdal -o input="$work/dem.bil" output=dem > "$scratch/last.log" 2>&1 || failed r.in.gdal
  fi
  case " $ops " in *" shielding "*) write_cosmogenic_run ;; esac
}

# ---------------------------------------------------------------------------
# One work item: REPS rounds of ours and the peers, one after the other
# ---------------------------------------------------------------------------
saga_flow_method() { case "$1" in d8) echo 0 ;; dinf) echo 3 ;; freeman) echo 4 ;; esac; }
# The fill's minimum slope, 0.0001 m/m, in degrees for SAGA.
saga_min_slope=$(awk 'BEGIN { printf "%.9f", atan2(0.0001, 1) * 45 / atan2(1, 1) }')

run_round() {  # run_round <op> <results stem> <round>
  local op="$1" stem="$2" round="$3"
  case "$op" in
    extraction | extraction-d8)
      if [ "$op" = extraction ]; then
        ours "$stem.ours" qelmo-channel-extraction extraction.driver
      else
        ours "$stem.ours" qelmo-channel-extraction extraction_d8.driver
      fi
      grass_timed "$stem.peer1" r.watershed -s --overwrite elevation=dem threshold=1000 accumulation=acc \
        drainage=dir stream=str memory=8000
      [ "$round" -gt 0 ] || grass_timed "$stem.peer2" r.stream.extract --overwrite elevation=dem threshold=1000 \
        stream_raster=rstr direction=rdir memory=8000 ;;
    d8 | dinf | freeman)
      ours "$stem.ours" qelmo-basic-metrics "$op.driver"
      timed "$stem.peer1" saga_cmd -c=1 ta_hydrology 0 -ELEVATION "$work/filled.sgrd" -FLOW "$work/flow.sgrd" \
        -METHOD "$(saga_flow_method "$op")" -CONVERGENCE 1.1 ;;
    sah)
      ours "$stem.ours" qelmo-basic-metrics sah.driver
      timed "$scratch/gdaldem.txt" gdaldem slope -q "$work/dem.bil" "$work/slope.tif"
      timed "$scratch/gdaldem.txt" gdaldem aspect -q "$work/dem.bil" "$work/aspect.tif"
      timed "$scratch/gdaldem.txt" gdaldem hillshade -q "$work/dem.bil" "$work/hs.tif"
      # The three runs are one side: their seconds add, the memory is the largest.
      [ ! -s "$scratch/gdaldem.txt" ] ||
        awk '{ c += $1; m = ($2 > m ? $2 : m) } END { printf "%.3f %d\n", c, m }' "$scratch/gdaldem.txt" >> "$stem.peer1"
      rm -f "$scratch/gdaldem.txt" ;;
    polyfit)
      ours "$stem.ours" qelmo-basic-metrics polyfit.driver
      timed "$stem.peer1" saga_cmd -c=1 ta_morphometry 0 -ELEVATION "$work/dem.sgrd" -METHOD 3 \
        -SLOPE "$work/s.sgrd" -ASPECT "$work/a.sgrd" -C_GENE "$work/g.sgrd" -C_PROF "$work/p.sgrd" \
        -C_PLAN "$work/l.sgrd" -C_TANG "$work/t.sgrd" ;;
    fill)
      ours "$stem.ours" qelmo-basic-metrics fill.driver
      timed "$stem.peer1" saga_cmd -c=1 ta_preprocessor 5 -ELEV "$work/dem.sgrd" -FILLED "$work/sfill.sgrd" \
        -MINSLOPE "$saga_min_slope"
      extraction_fill_timed "$stem.ours2"
      ours "$stem.ours3" qelmo-channel-extraction extraction_fill_only.driver ;;
    shielding)
      ours "$stem.ours" qelmo-cosmo-tool shielding.driver
      timed "$stem.peer1" saga_cmd -c=1 ta_lighting 3 -DEM "$work/dem.sgrd" -SVF "$work/svf.sgrd" \
        -VISIBLE "$work/vis.sgrd" -NDIRS 36 -RADIUS 1000
      grass_timed "$stem.peer2" r.horizon --overwrite elevation=dem step=10 maxdistance=1000 output=hz ;;
    *) say "unknown work item $op"; exit 1 ;;
  esac
}

# The size label of the tables: 1000000 -> 10⁶, 40000000 -> 4·10⁷, 281765 -> 2.8·10⁵.
size_label() {
  awk -v n="$1" 'BEGIN { split("⁰ ¹ ² ³ ⁴ ⁵ ⁶ ⁷ ⁸ ⁹", sup, " "); e = int(log(n) / log(10) + 1e-9); m = n / 10 ^ e
    s = ""; d = e ""; for (i = 1; i <= length(d); i++) s = s sup[substr(d, i, 1) + 1]
    if (m < 1.05 && m > 0.95) printf "10%s", s; else if (m == int(m)) printf "%d·10%s", m, s
    else printf "%.1f·10%s", m, s }'
}

columns=()  # "<terrain> <requested cells>" of every terrain and size run
if [ "${TABLE_ONLY:-0}" = 1 ]; then
  [ -n "${RESULTS:-}" ] || { say "TABLE_ONLY needs RESULTS"; exit 1; }
  for terrain in $terrains; do
    for cells in $(ls "$results" | sed -n "s/^$terrain\.\([0-9]*\)\.cells\$/\1/p" | sort -n); do
      columns+=("$terrain $cells")
    done
  done
  terrains=""
fi
for terrain in $terrains; do
  terrain_sizes="$sizes"
  [ "$terrain" != example ] || terrain_sizes=example
  for cells in $terrain_sizes; do
    make_dem "$terrain" "$cells"
    [ "$terrain" != example ] || cells=$dem_cells
    label="$terrain $(size_label "$cells")"
    columns+=("$terrain $cells")
    echo "$dem_cells" > "$results/$terrain.$cells.cells"
    echo "$dem_line" > "$results/$terrain.$cells.dem"
    say "$label: $dem_line"
    prepare_inputs
    for op in $ops; do
      if [ "$op" = shielding ] && [ "$terrain" != example ] && [[ " $shield_sizes " != *" $cells "* ]]; then
        continue
      fi
      stem="$results/$terrain.$cells.$op"
      rm -f "$stem".*
      for ((round = 0; round < reps; round++)); do
        say "$label: $op, round $((round + 1)) of $reps"
        run_round "$op" "$stem" "$round"
      done
    done
  done
done
rm -rf "$work" "$scratch/gdb"

# ---------------------------------------------------------------------------
# The tables
# ---------------------------------------------------------------------------
# median <file> <column 1 or 2>: the median of a results file; empty if none.
median() {
  [ -s "$1" ] || return 0
  awk -v k="$2" '{ print $k }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# ratio <numerator> <denominator> [goal]: three decimals, ✗ when above the goal.
ratio() {
  awk -v a="$1" -v b="$2" -v g="${3:-}" 'BEGIN { if (a == "" || b == "" || b <= 0) { printf "–"; exit }
    r = a / b; printf "%.3f%s", r, (g != "" && r > g + 1e-9 ? " ✗" : "") }'
}
per_cell() {  # per_cell <KiB> <cells>
  awk -v k="$1" -v n="$2" 'BEGIN { if (k == "") printf "–"; else printf "%.1f", k * 1024 / n }'
}
# The faster of two peers' median seconds (the one given if only one).
faster() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "" || (a != "" && a <= b)) print a; else print b }'; }

table_header() {
  local line="| $1 |" rule="|---|" column
  for column in "${columns[@]}"; do
    read -r t n <<< "$column"
    line+=" $t $(size_label "$n") |"
    rule+="---|"
  done
  echo "$line $2 |"
  echo "$rule---|"
}

# A row of ours / peer ratios: row <title> <op> <goal> [ours side] [reference]
# The reference is the (faster) peer, or "ours:<op>:<side>" for one of ours.
ratio_row() {
  local title="$1" op="$2" goal="$3" side="${4:-ours}" reference="${5:-peer}" line column o p
  line="| $title |"
  for column in "${columns[@]}"; do
    read -r t n <<< "$column"
    o=$(median "$results/$t.$n.$op.$side" 1)
    case "$reference" in
      peer) p=$(faster "$(median "$results/$t.$n.$op.peer1" 1)" "$(median "$results/$t.$n.$op.peer2" 1)") ;;
      ours:*) IFS=: read -r _ rop rside <<< "$reference"; p=$(median "$results/$t.$n.$rop.$rside" 1) ;;
    esac
    line+=" $(ratio "$o" "$p" "$goal") |"
  done
  echo "$line ${goal:+≤ $goal} |"
}
# A row of peak memory per cell: memory_row <title> <goal> <op>:<side>... ;
# the first is ours and checked against the goal, the rest in brackets.
memory_row() {
  local title="$1" goal="$2" line column first cell spec value others
  shift 2
  line="| $title |"
  for column in "${columns[@]}"; do
    read -r t n <<< "$column"
    cells=$(cat "$results/$t.$n.cells")
    first=1 cell="" others=""
    for spec in "$@"; do
      value=$(per_cell "$(median "$results/$t.$n.${spec%%:*}.${spec#*:}" 2)" "$cells")
      if [ $first = 1 ]; then
        cell="$value$(awk -v v="$value" -v g="$goal" 'BEGIN { if (v != "–" && v > g + 1e-9) printf " ✗" }')"
        first=0
      else
        others+="${others:+, }$value"
      fi
    done
    line+=" $cell${others:+ ($others)} |"
  done
  echo "$line ≤ $goal |"
}

has_op() { [[ " $ops " == *" $1 "* ]]; }
echo "## qelmo beside its peers"
echo
if [ "${TABLE_ONLY:-0}" = 1 ]; then
  if [ -s "$results/run.txt" ]; then cat "$results/run.txt"; else echo "The figures kept in $results (their run is not recorded)."; fi
else
  {
    echo "$started to $(date '+%H:%M'), library and programs as of commit $(git -C "$root" log -1 --format=%h -- src programs \
      2>/dev/null || echo '?'), build $build;"
    echo "every run pinned to core $core; medians of $reps alternated pairs; load average $load_at_start at the start,"
    echo "$(cut -d' ' -f1-3 /proc/loadavg) at the end (the peers and ours share the machine with whatever else runs on it)."
  } | tee "$results/run.txt"
fi
echo
for column in "${columns[@]}"; do
  read -r t n <<< "$column"
  echo "- $t $(size_label "$n"): $(cat "$results/$t.$n.dem")"
done
echo
echo "Ours / peer, processor seconds (user + system) of whole processes; peak memory in bytes per cell (ours, then the peers in brackets); ✗: the goal is not met."
echo
table_header "work (peer)" goal
has_op extraction && ratio_row "channel extraction (r.watershed −s)" extraction 0.1
has_op extraction-d8 && ratio_row "channel extraction with the D8 area raster (r.watershed −s)" extraction-d8 0.1
has_op d8 && ratio_row "D8 drainage area (SAGA)" d8 ""
has_op dinf && ratio_row "D∞ drainage area (SAGA)" dinf 0.12
has_op dinf && has_op d8 && ratio_row "D∞ drainage area / our own D8 run" dinf "" ours ours:d8:ours
has_op freeman && ratio_row "Freeman multiple-flow area (SAGA, convergence 1.1)" freeman 0.1
has_op sah && ratio_row "slope + aspect + hillshade (gdaldem ×3)" sah 0.15
has_op polyfit && ratio_row "six quadratic-fit metrics (SAGA, Evans)" polyfit 0.12
has_op shielding && ratio_row "topographic shielding 10° × 10° (faster of SAGA sky-view, r.horizon)" shielding 0.05
has_op shielding && ratio_row "topographic shielding / SAGA sky-view factor, 1000 m" shielding 0.05 ours ours:shielding:peer1
has_op shielding && ratio_row "topographic shielding / r.horizon, 1000 m" shielding "" ours ours:shielding:peer2
has_op fill && ratio_row "fill alone, basic metrics (SAGA Fill Sinks XXL)" fill ""
has_op fill && ratio_row "a fill-only run of basic metrics vs the same fill in channel extraction (step clock)" fill 1.02 ours ours:fill:ours2
has_op fill && ratio_row "a fill-only run of basic metrics vs channel extraction's fill-only run (whole runs)" fill "" ours ours:fill:ours3
has_op extraction && memory_row "peak memory, channel extraction (r.watershed, r.stream.extract)" 20 \
  extraction:ours extraction:peer1 extraction:peer2
has_op extraction-d8 && memory_row "peak memory, channel extraction with the D8 area raster" 20 extraction-d8:ours
has_op fill && memory_row "peak memory, fill alone (SAGA Fill Sinks XXL; extraction when its fill is written)" 14 \
  fill:ours fill:peer1 fill:ours2
has_op fill && memory_row "peak memory, channel extraction's fill-only run" 10 fill:ours3
has_op dinf && memory_row "peak memory, D∞ (SAGA)" 14 dinf:ours dinf:peer1
has_op freeman && memory_row "peak memory, Freeman (SAGA)" 14 freeman:ours freeman:peer1

echo
echo "Seconds and bytes per cell, medians:"
echo
echo "| work | terrain | cells | ours s | ours B/cell | peer | peer s | peer B/cell |"
echo "|---|---|---|---|---|---|---|---|"
peer_names() {
  case "$1" in
    extraction | extraction-d8) echo "peer1:r.watershed peer2:r.stream.extract" ;;
    d8 | dinf | freeman) echo "peer1:SAGA" ;;
    sah) echo "peer1:gdaldem×3" ;;
    polyfit) echo "peer1:SAGA" ;;
    fill) echo "peer1:SAGA ours2:extraction-to-fill ours3:extraction-fill-only" ;;
    shielding) echo "peer1:SAGA-sky-view peer2:r.horizon" ;;
  esac
}
for op in $ops; do
  for column in "${columns[@]}"; do
    read -r t n <<< "$column"
    [ -s "$results/$t.$n.$op.ours" ] || continue
    cells=$(cat "$results/$t.$n.cells")
    o=$(printf '%.3f' "$(median "$results/$t.$n.$op.ours" 1)")
    om=$(per_cell "$(median "$results/$t.$n.$op.ours" 2)" "$cells")
    for peer in $(peer_names "$op"); do
      file="$results/$t.$n.$op.${peer%%:*}"
      [ -s "$file" ] || continue
      echo "| $op | $t | $cells | $o | $om | ${peer#*:} | $(printf '%.3f' "$(median "$file" 1)") | $(per_cell "$(median "$file" 2)" "$cells") |"
    done
  done
done
