# Time against points for the all-pairs loop and the search, from make bench's own results.
# Usage: gnuplot -e "results='docs/bench-results.txt'" bench/scaling.gp > docs/scaling.png
set terminal pngcairo size 800,500
set logscale xy
set format y "%g"
set xrange [3000:80000]
set xlabel "points"
set ylabel "seconds"
set key left top
set grid
set title "Coincident-point search: all-pairs loop and hash-grid search"
plot "< grep -E '^random ' ".results using 2:3 with linespoints title "all-pairs, random", \
     "< grep -E '^random ' ".results using 2:4 with linespoints title "search, random", \
     "< grep -E '^clusters ' ".results using 2:4 with linespoints title "search, clusters", \
     "< grep -E '^lattice ' ".results using 2:4 with linespoints title "search, lattice"
