# The plot of make bench's results: the search and the all-pairs loop against points for every
# kind, and whole runs beside the reading floor.
# Usage: gnuplot -e "results='build/bench-results.txt'" bench/scaling.gp > build/scaling.png
set terminal pngcairo size 1400,560 font ",10"
set datafile missing "-"

# The distinct values of one column over the lines of one tag, in the order of the file.
rows(tag, column) = system(sprintf("awk '$1 == \"%s\" && !seen[$%d]++ { print $%d }' %s", \
                                   tag, column, column, results))
kinds = rows("search", 2)
sizes = rows("search", 3)
programs = rows("whole", 3)
# The lines of one tag whose given column holds the value.
select(tag, column, value) = sprintf("< awk '$1 == \"%s\" && $%d == \"%s\"' %s", tag, column, value, results)
# One colour for each kind: the default cycle has only eight.
colours = "#9400d3 #009e73 #56b4e9 #e69f00 #f0c020 #0072b2 #e51e10 #000000 #c080ff #20a0a0 #ff40c0"

set multiplot
set size 0.6, 1
set origin 0, 0
set title "Search and all-pairs loop: time against points"
set logscale xy
set format y "%g"
set xtics ()
do for [s in sizes] { set xtics add (s s) }
set xrange [word(sizes, 1) * 0.8 : word(sizes, words(sizes)) * 1.25]
set xlabel "points in the mesh"
set ylabel "seconds"
set grid
set key outside right top vertical samplen 2
plot for [i = 1 : words(kinds)] select("search", 2, word(kinds, i)) using 3:5 with linespoints lw 2 \
         lc rgb word(colours, i) pt i title "search, ".word(kinds, i), \
     for [i = 1 : words(kinds)] select("search", 2, word(kinds, i)) using 3:4 with lines \
         lc "gray60" dt 2 title (i == 1 ? "all-pairs loop, each kind" : "")

set title sprintf("Whole runs on %s points, fastest run of each:\nreading the mesh alone, meshdup, and meshdup with the portable decision", \
                  word(sizes, words(sizes)))
set size 0.4, 1
set origin 0.6, 0
unset logscale
set autoscale x
unset xtics
set xtics rotate by -30 nomirror
set ylabel "milliseconds"
unset xlabel
set yrange [0:*]
set grid ytics
set key inside left top vertical
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.8 border -1
plot for [p in programs] select("whole", 3, p) using ($5 * 1000):xtic(2) title p

unset multiplot
