// One text lookup: the language file is opened, locked, parsed and searched
// anew on every call, so this is the whole cost a caller pays.
#include <benchmark/benchmark.h>

#include <string>

#include "app/deployment_settings.h"
#include "app/language_file.h"

namespace {

void BM_GetTextShippedFile(benchmark::State& state) {
    const std::string file = DIST_DIR "/language/de.dat";
    const auto mask = lumbra::app::LoadDeploymentSettings(DIST_DIR "/deployment.ini").language_mask;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumbra::app::ReadLanguageText(file, "Message", "CheckEdge", mask));
    }
}
BENCHMARK(BM_GetTextShippedFile);

}  // namespace
