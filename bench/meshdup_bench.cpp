// Times the search against the all-pairs loop on the same point sets, then a whole run of
// meshdup against a build that only loads the points, and prints ratios measured side by side.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "all_pairs.h"
#include "point_sets.h"
#include "search.h"

namespace {

constexpr int kWholeRuns = 21;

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
};

std::string name_of(const char* finder, const char* kind, int n) {
    return std::string(finder) + "/" + kind + "/" + std::to_string(n);
}

// Wall time of one run of program with the file name answered on standard input.
double run_once(const std::string& program, const std::string& answer_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, answer_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    int status;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// meshdup against the load-only build on one 50000-point file, alternating runs.
void compare_whole_runs(Kind kind, const char* kind_name, std::FILE* results) {
    const auto set = make_points(kind, kCapacity, 1);
    const std::string mesh = "/tmp/meshdup-bench.dat", answer = "/tmp/meshdup-bench.answer";
    {
        std::ofstream out(mesh);
        out << "bench\n\n\n0 " << set.size() << " 0\n";
        for (std::size_t k = 0; k < set.size(); ++k)
            out << k + 1 << ' ' << exact_text(set[k][0]) << ' ' << exact_text(set[k][1]) << ' '
                << exact_text(set[k][2]) << '\n';
        std::ofstream(answer) << "'" << mesh << "'\n";
    }
    // The machine is shared: alternating keeps slow spells from falling on one side only, the
    // ratio within each pair of runs cancels them, and the fastest runs show the undisturbed cost.
    std::vector<double> whole, load_only, ratios;
    for (int r = 0; r < kWholeRuns; ++r) {
        whole.push_back(run_once(MESHDUP_BINARY, answer));
        load_only.push_back(run_once(MESHDUP_LOAD_ONLY_BINARY, answer));
        ratios.push_back(whole.back() / load_only.back());
    }
    const double fastest = *std::min_element(whole.begin(), whole.end()) /
                           *std::min_element(load_only.begin(), load_only.end());
    std::printf("%-10s %10.1f %10.1f %12.2f %14.2f\n", kind_name, median(whole) * 1e3, median(load_only) * 1e3,
                median(ratios), fastest);
    std::fprintf(results, "# whole %s %.6f %.6f %.3f %.3f\n", kind_name, median(whole), median(load_only),
                 median(ratios), fastest);
    std::remove(mesh.c_str());
    std::remove(answer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const char* results_path = "bench-results.txt";
    for (int k = 1; k + 1 < argc; ++k)
        if (std::strcmp(argv[k], "--results") == 0) results_path = argv[k + 1];

    const std::vector<int> sizes = {5000, 20000, 25000, 50000};
    for (const auto& [kind, name] : kKinds)
        for (int n : sizes) {
            benchmark::RegisterBenchmark(name_of("fast", name, n).c_str(), time_finder, find_pairs, kind)
                ->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(0.2);
            if (n != 25000)
                benchmark::RegisterBenchmark(name_of("all-pairs", name, n).c_str(), time_finder, find_pairs_all,
                                             kind)
                    ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
        }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::FILE* results = std::fopen(results_path, "w");
    std::fprintf(results, "# kind points all-pairs-seconds fast-seconds\n");
    std::printf("\n%-10s %7s %12s %12s %10s %14s\n", "kind", "points", "all-pairs ms", "fast ms", "ratio",
                "t(2n)/t(n)");
    for (const auto& [kind, name] : kKinds) {
        for (int n : {5000, 20000, 50000}) {
            auto find = [&](const char* finder, int size) {  // the library adds "/n/<options>"
                const std::string prefix = name_of(finder, name, size) + "/" + std::to_string(size) + "/";
                for (const auto& [key, seconds] : collector.seconds)
                    if (key.rfind(prefix, 0) == 0) return seconds;
                return 0.0;
            };
            const double plain = find("all-pairs", n), fast = find("fast", n);
            const double doubling = n == 50000 ? fast / find("fast", 25000) : 0.0;
            std::printf("%-10s %7d %12.2f %12.3f %10.0f", name, n, plain * 1e3, fast * 1e3, plain / fast);
            if (doubling > 0) std::printf(" %14.2f", doubling);
            std::printf("\n");
            std::fprintf(results, "%s %d %.9f %.9f\n", name, n, plain, fast);
        }
    }
    std::printf("\nwhole runs on 50000 points, %d alternating pairs (times are medians)\n", kWholeRuns);
    std::printf("%-10s %10s %10s %12s %14s\n", "kind", "meshdup ms", "reading ms", "median ratio",
                "fastest ratio");
    for (const auto& [kind, name] : kKinds)  // a fully coincident mesh's report takes minutes to write
        if (kind != Kind::Coincident) compare_whole_runs(kind, name, results);
    std::fclose(results);
    return 0;
}
