// Downloading one 256 MiB object from the loopback S3 peer through our
// object-store client and through the curl command, in the same run, from the
// same peer. Each download runs in a child process of its own, so the peak
// memory figure (the child's maximum resident set) belongs to that download
// alone. Prints both times, their ratio and both peaks (the ratios also into
// the figures of ./dev bench); passes or fails nothing. The two downloads
// alternate round by round, so a busy machine slows both alike; the spread
// of the rounds' ratios shows how busy it was.
//
//   bench_download [megabytes] [rounds]   (default 256 MiB, 5 rounds)
//
// Our client does more than the command: a size query before the transfer,
// and a flush to disk before the finished file is moved into place (mostly
// done while the bytes arrive). So no download of ours can end sooner than
// the disk can take the bytes for good: each round also writes the same
// amount to a file and flushes it, without any transfer, and the figures show
// ours against the slower of the command and that disk floor.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "provision/r2_downloader.h"
#include "support/loopback_peer.h"

namespace fs = std::filesystem;

namespace {

constexpr char kAccessKey[] = "AKBENCHMARK";
constexpr char kSecretKey[] = "bench-secret-key";
constexpr char kBucket[] = "bench";

struct Run {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0;
};

// Waits for the child and takes its time and peak resident set.
Run Finish(pid_t child, std::chrono::steady_clock::time_point start) {
    int status = 0;
    rusage usage{};
    Run run;
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

Run InChild(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(work() ? 0 : 1);
    }
    return Finish(child, start);
}

// Writes `bytes` to `path` and flushes them to the disk, as a download's
// durable end must.
bool WriteDurably(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> block(1 << 20, 'x');
    bool ok = true;
    for (std::size_t left = bytes; ok && left > 0;) {
        const ssize_t written = ::write(fd, block.data(), std::min(left, block.size()));
        ok = written > 0;
        left -= ok ? static_cast<std::size_t>(written) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

Run Command(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return {};
    }
    return Finish(child, start);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::size_t bytes = megabytes * 1024 * 1024;
    const fs::path root = lumbra::bench::MakeBenchFolder();
    {
        std::ofstream(root / "creds.json")
            << R"({"accessKey":")" << kAccessKey << R"(","secretKey":")" << kSecretKey << R"("})";
    }
    lumbra::test::LoopbackPeer store(
        "server/peers/s3_server.js",
        {"--credentials", (root / "creds.json").string(), "--object",
         std::string(kBucket) + "/object.bin=" + std::to_string(bytes)});
    const std::string url = store.Url("/") + kBucket + "/object.bin";

    // The command reads its settings from an owner-only file, so the secret
    // never shows in a process list.
    const std::string config = (root / "curl.config").string();
    {
        std::ofstream out(config);
        out << "silent\nshow-error\nfail\n"
            << "url = \"" << url << "\"\n"
            << "aws-sigv4 = \"aws:amz:auto:s3\"\n"
            << "user = \"" << kAccessKey << ":" << kSecretKey << "\"\n"
            << "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\n"
            << "output = \"" << (root / "curl.bin").string() << "\"\n";
    }
    ::chmod(config.c_str(), 0600);

    std::vector<Run> ours;
    std::vector<Run> command;
    std::vector<Run> disk;
    for (int round = 0; round < rounds; ++round) {
        // Each step starts with nothing waiting for the disk, so the bytes
        // the command leaves in the page cache are not written out during
        // the next step and counted against it.
        fs::remove(root / "ours.bin");
        ::sync();
        ours.push_back(InChild([&] {
            lumbra::provision::CR2Downloader downloader(nullptr, 0, [](std::string_view) {});
            downloader.SetConfig("bench", kAccessKey, kSecretKey, kBucket, store.Url());
            return downloader.Download("object.bin", (root / "ours.bin").string()) ==
                       lumbra::provision::S_OK &&
                   fs::file_size(root / "ours.bin") == bytes;
        }));
        fs::remove(root / "curl.bin");
        ::sync();
        command.push_back(Command({"curl", "-K", config}));
        fs::remove(root / "disk.bin");
        ::sync();
        disk.push_back(InChild([&] { return WriteDurably((root / "disk.bin").string(), bytes); }));
        if (!ours.back().ok || !command.back().ok || !disk.back().ok ||
            fs::file_size(root / "curl.bin") != bytes) {
            std::fprintf(stderr, "a round failed (ours %d, curl %d, disk %d)\n", ours.back().ok,
                         command.back().ok, disk.back().ok);
            fs::remove_all(root);
            return 1;
        }
    }
    const auto times = [](const std::vector<Run>& runs) {
        std::vector<double> values;
        for (const Run& run : runs) {
            values.push_back(run.seconds);
        }
        return lumbra::bench::Median(values);
    };
    const auto peaks = [](const std::vector<Run>& runs) {
        double peak = 0;
        for (const Run& run : runs) {
            peak = std::max(peak, run.peak_mib);
        }
        return peak;
    };
    std::vector<double> ratios;
    std::vector<double> floor_ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ratios.push_back(ours[i].seconds / command[i].seconds);
        floor_ratios.push_back(ours[i].seconds / std::max(command[i].seconds, disk[i].seconds));
    }
    std::fprintf(stderr, "object %zu MiB from the loopback S3 peer\n", megabytes);
    std::fprintf(stderr, "ours %.3f s, curl %.3f s, ratio %.2f (medians of %d rounds)\n",
                 times(ours), times(command), times(ours) / times(command), rounds);
    std::fprintf(stderr, "ratio of each round: median %.2f, from %.2f to %.2f\n",
                 lumbra::bench::Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                 *std::max_element(ratios.begin(), ratios.end()));
    std::fprintf(stderr,
                 "disk floor (the bytes written and flushed, no transfer) %.3f s; ours against "
                 "the slower of curl and the floor: median %.2f, from %.2f to %.2f\n",
                 times(disk), lumbra::bench::Median(floor_ratios),
                 *std::min_element(floor_ratios.begin(), floor_ratios.end()),
                 *std::max_element(floor_ratios.begin(), floor_ratios.end()));
    std::fprintf(stderr, "peak memory: ours %.1f MiB, curl %.1f MiB\n", peaks(ours),
                 peaks(command));
    lumbra::bench::RecordFigure("durable download: ours / curl -o", lumbra::bench::Median(ratios),
                                "x", "<= 1.10");
    lumbra::bench::RecordFigure("durable download: ours / slower of curl -o and disk floor",
                                lumbra::bench::Median(floor_ratios), "x");
    fs::remove_all(root);
    return 0;
}
