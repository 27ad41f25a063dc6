#!/bin/sh
# Draws the cost per vessel of a frame against the fleet's size from the
# report table of a sim_bench run:
#   build/release/bin/sim_bench --benchmark_repetitions=5 > sim.txt
#   bench/fleet_plot.sh sim.txt docs/fleet-cost.png
# Needs gnuplot.
set -eu
report=$1
out=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# "BM_Name/N  fastest  median  per-unit  per-second" rows of the report table.
for name in BM_FleetFrame BM_ReleasedFleetFrame BM_RunFrame BM_RunReleasedFrame; do
    awk -v name="$name" '$1 ~ "^" name "/[0-9]+$" && NF == 5 { split($1, p, "/"); print p[2], $4, $3 / (p[2] * 7) }' \
        "$report" | sort -n > "$dir/$name.dat"
done

gnuplot <<PLOT
set terminal pngcairo size 900,560 font "sans,10"
set output "$out"
set title "Frame cost per vessel against fleet size (fastest repetition; each carrier has six domes)"
set xlabel "carriers"
set ylabel "ns per vessel per frame"
set logscale x
set xrange [0.7:7000]
set yrange [0:*]
set key top left
set grid
plot "$dir/BM_FleetFrame.dat" using 1:2 with linespoints title "domes attached", \
     "$dir/BM_ReleasedFleetFrame.dat" using 1:2 with linespoints title "domes released", \
     "$dir/BM_RunFrame.dat" using 1:2 with linespoints title "attached, with the run's event log", \
     "$dir/BM_RunReleasedFrame.dat" using 1:2 with linespoints title "released, with the run's event log"
PLOT
