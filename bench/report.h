// The benchmarks' report: the console rows (only the aggregates when there
// are repetitions), then a table of every benchmark's fastest and median
// repetition with its cost per unit (vessel, call) and rate, all worked out
// from the same time, then the ratios of chosen pairs measured in this run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A pair measured in the same run: numerator over denominator, per unit,
// with the goal it is held to (0 for none).
struct Ratio {
    std::string label;
    std::string numerator;
    std::string denominator;
    double goal = 0.0;
};

// A ratio measured in pairs by one benchmark (`setPairs`): its label, the
// benchmark and the goal.
struct PairedRatio {
    std::string label;
    std::string benchmark;
    double goal = 0.0;
};

inline std::vector<PairedRatio>& pairedRatios() {
    static std::vector<PairedRatio> all;
    return all;
}

inline bool pairedRatio(std::string label, std::string benchmark, double goal) {
    pairedRatios().push_back({std::move(label), std::move(benchmark), goal});
    return true;
}

inline std::vector<Ratio>& ratios() {
    static std::vector<Ratio> all;
    return all;
}

// Registers a ratio at static initialisation: `static const bool r = bench::ratio(...)`.
inline bool ratio(std::string label, std::string numerator, std::string denominator, double goal = 0.0) {
    ratios().push_back({std::move(label), std::move(numerator), std::move(denominator), goal});
    return true;
}

inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                Measured& m = measured[run.benchmark_name()];
                m.ns.push_back(run.real_accumulated_time / static_cast<double>(run.iterations) * 1e9);
                const auto units = run.counters.find("units");
                if (units != run.counters.end()) m.units = units->second.value;
                const auto pairs = run.counters.find("pair_ratio");
                if (pairs != run.counters.end()) m.pairRatios.push_back(pairs->second.value);
                if (order.empty() || order.back() != run.benchmark_name()) order.push_back(run.benchmark_name());
            }
            if (run.repetitions <= 1 || run.run_type == Run::RT_Aggregate) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %12s %12s %12s %14s\n", "benchmark (fastest / median of repetitions)", "fastest ns",
                    "median ns", "ns per unit", "iterations/s");
        for (const std::string& name : order) {
            const Measured& m = measured[name];
            std::printf("%-44s %12.1f %12.1f %12.2f %14.0f\n", name.c_str(), fastest(m), median(m),
                        fastest(m) / m.units, 1e9 / fastest(m));
        }
        bool header = false;
        for (const Ratio& r : ratios()) {
            const auto num = measured.find(r.numerator);
            const auto den = measured.find(r.denominator);
            if (num == measured.end() || den == measured.end()) continue;
            if (!header) {
                std::printf("\n%-58s %9s %9s %7s\n", "ratio (per unit, same run)", "fastest", "median", "goal");
                header = true;
            }
            const double fastestRatio = (fastest(num->second) / num->second.units) /
                                        (fastest(den->second) / den->second.units);
            const double medianRatio =
                (median(num->second) / num->second.units) / (median(den->second) / den->second.units);
            char goal[32] = "";
            if (r.goal > 0.0) std::snprintf(goal, sizeof goal, "%.2f", r.goal);
            std::printf("%-58s %9.3f %9.3f %7s\n", r.label.c_str(), fastestRatio, medianRatio, goal);
        }
        printPairedRatios();
        std::fflush(stdout);
    }

private:
    struct Measured {
        std::vector<double> ns;  // per iteration, one a repetition
        std::vector<double> pairRatios;  // the median of each repetition's pairs
        double units = 1.0;
    };
    static double fastest(const Measured& m) { return *std::min_element(m.ns.begin(), m.ns.end()); }
    static double median(const Measured& m) { return medianOf(m.ns); }

    void printPairedRatios() {
        bool header = false;
        for (const PairedRatio& r : pairedRatios()) {
            const auto found = measured.find(r.benchmark);
            if (found == measured.end() || found->second.pairRatios.empty()) continue;
            if (!header) {
                std::printf("\n%-58s %9s %9s %7s\n", "ratio (in pairs, median of a repetition's pairs)", "lowest",
                            "median", "goal");
                header = true;
            }
            const std::vector<double>& v = found->second.pairRatios;
            std::printf("%-58s %9.3f %9.3f %7.2f\n", r.label.c_str(), *std::min_element(v.begin(), v.end()),
                        medianOf(v), r.goal);
        }
    }
    std::map<std::string, Measured> measured;
    std::vector<std::string> order;
};

// Units per iteration (vessels in a frame, calls in a batch), for the table.
inline void setUnits(benchmark::State& state, double units) { state.counters["units"] = units; }

// A paired benchmark's figures: for each pair, the ratio of its two halves
// and each half's ns a unit; the counters give their medians.
inline void setPairs(benchmark::State& state, const std::vector<double>& ratios, const std::vector<double>& numeratorNs,
                     const std::vector<double>& denominatorNs) {
    state.counters["pair_ratio"] = medianOf(ratios);
    state.counters["big_ns_per_unit"] = medianOf(numeratorNs);
    state.counters["small_ns_per_unit"] = medianOf(denominatorNs);
}

}  // namespace bench

// main() of a benchmark program with this report.
#define BENCH_MAIN_WITH_REPORT()                          \
    int main(int argc, char** argv) {                     \
        benchmark::Initialize(&argc, argv);               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        bench::Reporter reporter;                         \
        benchmark::RunSpecifiedBenchmarks(&reporter);     \
        benchmark::Shutdown();                            \
        return 0;                                         \
    }
