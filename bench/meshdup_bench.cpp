// Times the search against the all-pairs loop on the same point sets, then whole runs of
// meshdup against a build that only loads the points, and prints ratios measured side by side.
// --kinds lists the point sets' kinds, and --points KIND N TOLERANCE FILE writes one set, for
// bench/peers.py; --mesh-files DIR writes the mesh files that bench/count-instructions runs on.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "all_pairs.h"
#include "point_sets.h"
#include "search.h"

namespace {

// Doubling sizes, so that each size after the first gives t(2n)/t(n) from the results file.
constexpr int kSizes[] = {6250, 12500, 25000, 50000};

// x87 arithmetic on infinities is about a hundred times slower on some processors: there the
// all-pairs loop on the infinite set at 20000 and 50000 points took over five minutes.
constexpr int kLargestAllPairsOnInfinities = 12500;

bool all_pairs_timed(Kind kind, int n) { return kind != Kind::Infinite || n <= kLargestAllPairsOnInfinities; }

constexpr int kWholeRounds = 21;

struct Program {
    const char* name;
    const char* path;
    std::size_t baseline;  // the program it is divided by: an earlier line
};
// Whole runs, in turn within each round. meshdup is divided by the reading floor, a build that
// only reads the mesh; the portable decision by meshdup's own x87 one. Another build to time is
// one more line here.
constexpr Program kPrograms[] = {
    {"reading", MESHDUP_LOAD_ONLY_BINARY, 0},
    {"meshdup", MESHDUP_BINARY, 0},
#ifdef MESHDUP_PORTABLE_BINARY  // only on x86, where meshdup's own decision is x87
    {"portable", MESHDUP_PORTABLE_BINARY, 1},
#endif
};

long long pair_count;
void count_pair(integer, integer) { ++pair_count; }

void time_finder(benchmark::State& state, void (*finder)(integer, PairSink), Kind kind) {
    const integer npoint = load_table(make_points(kind, static_cast<int>(state.range(0)), 1));
    for (auto _ : state) {
        pair_count = 0;
        finder(npoint, count_pair);
        benchmark::DoNotOptimize(pair_count);
    }
    state.counters["pairs"] = static_cast<double>(pair_count);
}

// Seconds per iteration of each benchmark, by name, as the runs report them.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    // NaN for a benchmark that did not run; the library adds "/<n>/<options>" to the name.
    double of(const char* finder, const char* kind, int n) const {
        const std::string prefix = std::string(finder) + "/" + kind + "/" + std::to_string(n) + "/";
        const auto found = seconds.lower_bound(prefix);
        return found != seconds.end() && found->first.rfind(prefix, 0) == 0 ? found->second : NAN;
    }
};

// "-" for a figure that was not measured.
std::string figure(const char* format, double value) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Three significant figures or so: 0.43, 2.1, 1416.
std::string ratio_text(double ratio) { return figure(ratio < 10 ? "%.2f" : ratio < 100 ? "%.1f" : "%.0f", ratio); }

// Wall time of one run of program with the file name answered on standard input.
double run_once(const Program& program, const std::string& answer_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, answer_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.path), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, program.path, &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {  // the time of a failed run would be a figure about nothing
        std::fprintf(stderr, "%s did not complete its run (wait status %d)\n", program.path, status);
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A new file with the given bytes; short names, because meshdup takes only 30 characters.
std::string temporary_file(const std::string& bytes) {
    char name[] = "/tmp/meshdup-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
    close(fd);
    return name;
}

// The mesh file of one kind at full capacity, as the whole runs read it.
std::string full_mesh_text(Kind kind) {
    const auto set = make_points(kind, kCapacity, 1);
    std::string text = "bench\n\n\n0 " + std::to_string(set.size()) + " 0\n";
    for (std::size_t k = 0; k < set.size(); ++k)
        text += std::to_string(k + 1) + ' ' + exact_text(set[k][0]) + ' ' + exact_text(set[k][1]) + ' ' +
                exact_text(set[k][2]) + '\n';
    return text;
}

// Every program on one 50000-point file, in turn within each round.
void compare_whole_runs(Kind kind, const char* kind_name, std::FILE* results) {
    const std::string mesh = temporary_file(full_mesh_text(kind)), answer = temporary_file("'" + mesh + "'\n");

    // The machine may be shared: taking turns keeps slow spells from falling on one program only,
    // the ratio within each round cancels them, and the fastest runs show the undisturbed cost.
    constexpr std::size_t kCount = std::size(kPrograms);
    std::vector<double> times[kCount];
    for (int r = 0; r < kWholeRounds; ++r)
        for (std::size_t p = 0; p < kCount; ++p) times[p].push_back(run_once(kPrograms[p], answer));

    std::printf("%-11s", kind_name);
    for (std::size_t p = 0; p < kCount; ++p) {
        std::vector<double> ratios;
        const auto& baseline = times[kPrograms[p].baseline];
        for (int r = 0; r < kWholeRounds; ++r) ratios.push_back(times[p][r] / baseline[r]);
        const double fastest = *std::min_element(times[p].begin(), times[p].end());
        const double fastest_ratio = fastest / *std::min_element(baseline.begin(), baseline.end());
        std::printf(" %10.1f", median(times[p]) * 1e3);
        if (p > 0) std::printf(" %7s %7s", ratio_text(median(ratios)).c_str(), ratio_text(fastest_ratio).c_str());
        std::fprintf(results, "whole %s %s %.6f %.6f %.3f %.3f\n", kind_name, kPrograms[p].name,
                     median(times[p]), fastest, median(ratios), fastest_ratio);
    }
    std::printf("\n");
    std::remove(mesh.c_str());
    std::remove(answer.c_str());
}

// When and where the figures were taken: they mean little without the machine and its load.
void describe_machine(std::FILE* results) {
    std::string cpu = "unknown processor", load = "unknown";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    std::ifstream("/proc/loadavg") >> load;
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::fprintf(results, "# %s, %s, %ld processors, load average %s at the start\n", date, cpu.c_str(),
                 sysconf(_SC_NPROCESSORS_ONLN), load.c_str());
}

// <dir>/<kind>.dat for every kind but the fully coincident one: the files that
// bench/count-instructions runs the programs on.
int write_mesh_files(const std::string& dir) {
    for (const auto& [kind, name] : kKinds) {
        if (kind == Kind::Coincident) continue;
        std::ofstream(dir + "/" + name + ".dat") << full_mesh_text(kind);
    }
    return 0;
}

// n points of the named kind, placed around tolerance, to file as n rows of x, y, z: raw
// float64 in the machine's byte order, which bench/peers.py reads. Every tool it times then
// searches exactly the points this benchmark does.
int write_points(const char* kind_name, const char* count, const char* tolerance, const char* file) {
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                   [&](const auto& named) { return std::strcmp(named.second, kind_name) == 0; });
    if (kind == kKinds.end()) {
        std::fprintf(stderr, "no point set of kind %s\n", kind_name);
        return 2;
    }
    static_assert(sizeof(Point) == 3 * sizeof(double), "rows of x, y, z with nothing between them");
    const auto set = make_points(kind->first, std::atoi(count), 1, std::strtod(tolerance, nullptr));
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(set.data()), static_cast<std::streamsize>(set.size() * sizeof(Point)));
    if (!out.flush()) {
        std::perror(file);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* results_path = "bench-results.txt";
    if (argc == 2 && std::strcmp(argv[1], "--kinds") == 0) {
        for (const auto& [kind, name] : kKinds) std::printf("%s\n", name);
        return 0;
    }
    for (int k = 1; k + 1 < argc; ++k) {
        if (std::strcmp(argv[k], "--results") == 0) results_path = argv[k + 1];
        if (std::strcmp(argv[k], "--mesh-files") == 0) return write_mesh_files(argv[k + 1]);
        if (std::strcmp(argv[k], "--points") == 0 && k + 4 < argc)
            return write_points(argv[k + 1], argv[k + 2], argv[k + 3], argv[k + 4]);
    }
    std::FILE* results = std::fopen(results_path, "w");
    if (!results) {
        std::perror(results_path);
        return 1;
    }
    describe_machine(results);

    for (const auto& [kind, name] : kKinds)
        for (int n : kSizes) {
            benchmark::RegisterBenchmark(("search/" + std::string(name)).c_str(), time_finder, find_pairs, kind)
                ->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(0.2);
            if (all_pairs_timed(kind, n))
                benchmark::RegisterBenchmark(("all-pairs/" + std::string(name)).c_str(), time_finder,
                                             find_pairs_all, kind)
                    ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
        }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::fprintf(results, "# search <kind> <points> <all-pairs seconds, - where not timed> <search seconds>\n");
    std::printf("\n%-11s %7s %13s %10s %10s %16s\n", "kind", "points", "all-pairs ms", "search ms",
                "ratio", "search t(2n)/t(n)");
    for (const auto& [kind, name] : kKinds)
        for (int n : kSizes) {
            const double plain = collector.of("all-pairs", name, n), fast = collector.of("search", name, n);
            if (std::isnan(fast)) continue;  // left out by --benchmark_filter
            const double doubling = fast / collector.of("search", name, n / 2);
            std::printf("%-11s %7d %13s %10.3f %10s %16s\n", name, n, figure("%.2f", plain * 1e3).c_str(),
                        fast * 1e3, ratio_text(plain / fast).c_str(), ratio_text(doubling).c_str());
            std::fprintf(results, "search %s %d %s %.9f\n", name, n, figure("%.9f", plain).c_str(), fast);
        }
    std::printf("\nall-pairs on the infinite set: timed up to %d points only (x87 on infinities is slow)\n",
                kLargestAllPairsOnInfinities);

    std::fprintf(results, "# whole <kind> <program> <median seconds> <fastest seconds> "
                          "<median of the ratios to its baseline within a round> <fastest / fastest baseline>; "
                          "the baseline of meshdup is reading, of portable meshdup\n");
    std::printf("\nwhole runs on %d points, %d rounds; ms are medians; ratios (median, fastest) of meshdup to "
                "reading and of portable to meshdup\n",
                kCapacity, kWholeRounds);
    std::printf("%-11s", "kind");
    for (std::size_t p = 0; p < std::size(kPrograms); ++p) {
        std::printf(" %10s", (std::string(kPrograms[p].name) + " ms").c_str());
        if (p > 0) std::printf(" %7s %7s", "ratio", "fastest");
    }
    std::printf("\n");
    for (const auto& [kind, name] : kKinds)  // a fully coincident mesh's report takes minutes to write
        if (kind != Kind::Coincident) compare_whole_runs(kind, name, results);
    std::fclose(results);
    return 0;
}
