// One text lookup in a shipped language file, against one INI read (the
// cheapest lookup of a setting) measured in the same run. The language file
// is parsed at the first lookup and afterwards only checked for changes.
// Besides the library's own report, the ratio of the two times goes into
// the figures of ./dev bench.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/deployment_settings.h"
#include "app/language_file.h"
#include "bench_support.h"
#include "platform/ini_file.h"

namespace {

std::uint16_t ShippedMask() {
    return lumbra::app::LoadDeploymentSettings(DIST_DIR "/deployment.ini").language_mask;
}

void BM_GetText(benchmark::State& state) {
    lumbra::app::AppContext context;
    context.program_folder = DIST_DIR;
    context.language_code = 1141;  // German: language/de.dat
    context.deployment.language_mask = ShippedMask();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumbra::app::GetText(context, "CheckEdge", "Message"));
    }
}
BENCHMARK(BM_GetText);

void BM_IniReadText(benchmark::State& state) {
    const std::string dir = lumbra::bench::MakeBenchFolder().string();
    const std::string file = dir + "/Config.ini";
    for (int i = 0; i < 50; ++i) {
        lumbra::platform::ini::WriteText(file, "Setting", "Key" + std::to_string(i), "value");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lumbra::platform::ini::ReadText(file, "Setting", "Key49", "", 1024));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IniReadText);

// The console report, keeping each case's real time per iteration.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds_[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration of the case, 0 when it did not run.
    double Seconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found != seconds_.end() ? found->second : 0;
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double text = reporter.Seconds("BM_GetText");
    const double ini = reporter.Seconds("BM_IniReadText");
    if (text > 0 && ini > 0) {
        std::printf("GetText / one INI read: %.3f\n", text / ini);
        lumbra::bench::RecordFigure("GetText / one INI read", text / ini, "x", "<= 1.0");
    }
    return 0;
}
