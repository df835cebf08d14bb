// The select-model worker's wait for the gateway, measured against the same
// wait without its pause between checks (the checks following each other at
// once, as the design first had it):
//   - how soon the worker sees a gateway once it starts answering (a stand-in
//     gateway on loopback starts listening at a random moment of the wait);
//   - the worker's processor time while it waits 10 s for a gateway that
//     never answers.
// Figures only (also into the figures of ./dev bench); nothing passes or
// fails here.

#include <curl/curl.h>
#include <httplib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "gateway/gateway_health_wait.h"
#include "gateway/gateway_launch.h"
#include "support/net_test_support.h"

namespace {

using namespace lumbra;
using Clock = std::chrono::steady_clock;
using Wait = std::function<int(const std::function<bool()>&)>;

// The design's first form of the wait: no pause between the checks.
int WaitWithoutPause(const std::function<bool()>& quit) {
    while (!quit()) {
        if (config::IsGatewayUp()) {
            return 1;
        }
    }
    return -1;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Milliseconds from the stand-in's first moment of listening to the wait's
// return, over `rounds` random starting moments within the first second.
std::vector<double> AnswerToSeen(const Wait& wait, int rounds) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> offset_ms(50, 950);
    std::vector<double> latencies;
    for (int i = 0; i < rounds; ++i) {
        const int port = test::UnusedLoopbackPort();
        config::SetGatewayUrlForTesting("http://127.0.0.1:" + std::to_string(port));
        std::atomic<bool> quit{false};
        Clock::time_point seen;
        std::thread waiter([&] {
            wait([&] { return quit.load(); });
            seen = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms(random)));
        httplib::Server gateway;
        gateway.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.status = 200;
        });
        if (!gateway.bind_to_port("127.0.0.1", port)) {
            quit = true;
            waiter.join();
            continue;
        }
        const auto answering = Clock::now();
        std::thread server([&] { gateway.listen_after_bind(); });
        waiter.join();
        gateway.stop();
        server.join();
        latencies.push_back(std::chrono::duration<double, std::milli>(seen - answering).count());
    }
    return latencies;
}

// Share of one core the wait uses while nobody answers, over `seconds`.
double CpuShareWhileUnanswered(const Wait& wait, double seconds) {
    config::SetGatewayUrlForTesting("http://127.0.0.1:" +
                                    std::to_string(test::UnusedLoopbackPort()));
    std::atomic<bool> quit{false};
    double cpu = 0;
    std::thread waiter([&] {
        const double start = ThreadCpuSeconds();
        wait([&] { return quit.load(); });
        cpu = ThreadCpuSeconds() - start;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    quit = true;
    waiter.join();
    return cpu / seconds;
}

}  // namespace

int main() {
    // As in the programs: libcurl is set up once for the whole run.
    curl_global_init(CURL_GLOBAL_ALL);
    const Wait ours = [](const std::function<bool()>& quit) {
        return config::WaitForGatewayAnswer(quit);
    };
    const Wait peer = WaitWithoutPause;

    constexpr int kRounds = 20;
    const auto ours_latency = AnswerToSeen(ours, kRounds);
    const auto peer_latency = AnswerToSeen(peer, kRounds);
    std::printf(
        "gateway wait: answer to seen, median %.1f ms, worst %.1f ms (%zu rounds); "
        "without pause: median %.2f ms, worst %.2f ms\n",
        bench::Median(ours_latency), *std::max_element(ours_latency.begin(), ours_latency.end()),
        ours_latency.size(), bench::Median(peer_latency),
        *std::max_element(peer_latency.begin(), peer_latency.end()));

    const double ours_cpu = CpuShareWhileUnanswered(ours, 10.0);
    const double peer_cpu = CpuShareWhileUnanswered(peer, 2.0);
    std::printf(
        "gateway wait: processor while unanswered for 10 s, %.2f %% of one core; "
        "without pause %.1f %% (%.0fx more)\n",
        ours_cpu * 100, peer_cpu * 100, ours_cpu > 0 ? peer_cpu / ours_cpu : 0.0);
    // The wait is to see the first answer within a fraction of a second.
    bench::RecordFigure("gateway wait: answer to seen, median", bench::Median(ours_latency), "ms",
                        "< 1000");
    bench::RecordFigure("gateway wait without pause: answer to seen, median",
                        bench::Median(peer_latency), "ms");
    bench::RecordFigure("gateway wait: processor while unanswered", ours_cpu * 100, "% of a core");
    bench::RecordFigure("gateway wait without pause: processor while unanswered", peer_cpu * 100,
                        "% of a core");
    config::SetGatewayUrlForTesting("");
    curl_global_cleanup();
    return 0;
}
