// Costs of the settings store and the log: every read opens and parses the
// file, every write is a locked, flushed, atomic replacement.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/log_file.h"
#include "bench_support.h"
#include "platform/ini_file.h"

namespace {

// Fills the file with 50 keys before timing, so each timed read parses 50 entries and asks for the
// last key written, Key49.
void BM_IniReadText(benchmark::State& state) {
    const std::string dir = lumbra::bench::MakeBenchFolder().string();
    const std::string file = dir + "/Config.ini";
    for (int i = 0; i < 50; ++i) {
        lumbra::platform::ini::WriteText(file, "Setting", "Key" + std::to_string(i), "value");
    }
    // Only this loop is timed; the 50 setup writes above are not counted.
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lumbra::platform::ini::ReadText(file, "Setting", "Key49", "", 1024));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IniReadText);

void BM_IniWriteText(benchmark::State& state) {
    const std::string dir = lumbra::bench::MakeBenchFolder().string();
    const std::string file = dir + "/Config.ini";
    // The counter gives each write a value different from the one already in the file.
    int i = 0;
    for (auto _ : state) {
        lumbra::platform::ini::WriteText(file, "Setting", "Counter", std::to_string(i++));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IniWriteText);

void BM_LogLine(benchmark::State& state) {
    const std::string dir = lumbra::bench::MakeBenchFolder().string();
    // Sends the log into the benchmark folder, so the timed lines land there and are deleted with
    // it after the loop.
    lumbra::app::SetLogPath(dir + "/run.dat");
    for (auto _ : state) {
        lumbra::app::LogLine("benchmark line %d", 42);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogLine);

}  // namespace
