// One text lookup in a shipped language file, against one INI read (the
// cheapest lookup of a setting) measured in the same run. The language file
// is parsed at the first lookup and afterwards only checked for changes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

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

}  // namespace
