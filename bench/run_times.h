// The console report of a benchmark program, keeping each run's real time per iteration so
// that the program can print its ratios to the peer at the end. A benchmark that repeats
// keeps the median of its repetitions (the library's median when only aggregates are reported).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vemi::bench {

class RunTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                runs_.find(run.run_name.str()) == runs_.end()) {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
                continue;
            }
            if (run.run_type != Run::RT_Iteration) continue;
            std::vector<double>& all = runs_[run.benchmark_name()];
            all.push_back(run.GetAdjustedRealTime());
            std::vector<double> sorted = all;
            std::sort(sorted.begin(), sorted.end());
            const size_t middle = sorted.size() / 2;
            times_[run.benchmark_name()] =
                sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
        }
    }
    // Every run by name ("BM_X" or "BM_X/real_time").
    const std::map<std::string, double>& Times() const { return times_; }
    // a's time over b's; 0 when either did not run.
    double Ratio(const std::string& a, const std::string& b) const
    {
        auto x = times_.find(a);
        auto y = times_.find(b);
        return x == times_.end() || y == times_.end() || y->second <= 0 ? 0 : x->second / y->second;
    }

private:
    std::map<std::string, std::vector<double>> runs_;
    std::map<std::string, double> times_;
};

}  // namespace vemi::bench
