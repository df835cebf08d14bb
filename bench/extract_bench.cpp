// Unpacking one large bundle-like archive through our extraction and through
// the 7z command, in the same run, on the same archive. Prints both times and
// their ratio (also into the figures of ./dev bench); passes or fails
// nothing.
//
//   bench_extract [megabytes]   (default 200)

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "bench_support.h"
#include "provision/archive_extract.h"

namespace fs = std::filesystem;

namespace {

// A tree like a runtime bundle: many small text files and a few large,
// partly compressible binaries.
void MakeTree(const fs::path& root, std::size_t megabytes) {
    // A fixed seed makes the tree, and so the archive, the same in every run.
    std::mt19937 random(42);
    fs::create_directories(root / "node_modules");
    // 2000 small files spread over 200 package folders (i % 200), each holding 40 lines of script
    // text.
    for (int i = 0; i < 2000; ++i) {
        const fs::path file = root / "node_modules" / ("pkg" + std::to_string(i % 200)) /
                              ("file" + std::to_string(i) + ".js");
        fs::create_directories(file.parent_path());
        std::ofstream out(file);
        for (int line = 0; line < 40; ++line) {
            out << "module.exports.value" << line << " = " << random() << ";\n";
        }
    }
    const std::size_t big_files = 4;
    // Each large file gets a quarter of the requested size: 200 MiB gives four files of 50 MiB.
    const std::size_t bytes_each = megabytes * 1024 * 1024 / big_files;
    for (std::size_t i = 0; i < big_files; ++i) {
        std::ofstream out(root / ("runtime" + std::to_string(i) + ".bin"), std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t written = 0; written < bytes_each; written += block.size()) {
            for (std::size_t j = 0; j < block.size(); ++j) {
                // Every third byte of each 1 MiB block is random and the rest cycle through 'a' to
                // 'g', so the binaries compress only partly.
                block[j] = static_cast<char>(j % 3 == 0 ? random() : 'a' + j % 7);
            }
            // The last write is cut to what is left, so each file ends at exactly bytes_each.
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min(block.size(), bytes_each - written)));
        }
    }
}

template <typename F>
double Seconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const fs::path root = lumbra::bench::MakeBenchFolder();
    lumbra::app::App().program_folder = DIST_DIR;
    MakeTree(root / "tree", megabytes);
    const std::string archive = (root / "bundle.7z").string();
    // The archive is made from inside the tree, so it holds paths relative to it; -mx=1 asks 7z
    // for its fastest compression.
    std::system(("cd '" + (root / "tree").string() + "' && 7z a -bso0 -bsp0 -mx=1 '" + archive +
                 "' . >/dev/null")
                    .c_str());

    std::vector<double> ours;
    std::vector<double> command;
    // Three rounds, ours then 7z in each, so a busy moment slows both alike; the medians then drop
    // one outlier.
    for (int round = 0; round < 3; ++round) {
        // Our target is emptied and recreated before each round; 7z's is only removed, since its
        // -o option creates the folder itself.
        fs::remove_all(root / "ours");
        fs::create_directories(root / "ours");
        ours.push_back(Seconds([&] {
            // The redirect of stdout lasts for the rest of the process, which is why the figures
            // below go to stderr.
            std::FILE* silenced = std::freopen("/dev/null", "w", stdout);  // the per-item trace
            (void)silenced;
            lumbra::provision::ExtractAgentTemplate(archive, (root / "ours").string());
        }));
        fs::remove_all(root / "theirs");
        command.push_back(Seconds([&] {
            std::system(("7z x -bso0 -bsp0 -y -o'" + (root / "theirs").string() + "' '" + archive +
                         "' >/dev/null")
                            .c_str());
        }));
    }
    std::fprintf(stderr, "archive %.1f MiB packed, %zu MiB of large files\n",
                 static_cast<double>(fs::file_size(archive)) / (1024 * 1024), megabytes);
    // Below 1 means our extraction was faster than 7z x.
    const double ratio = lumbra::bench::Median(ours) / lumbra::bench::Median(command);
    std::fprintf(stderr, "ours %.3f s, 7z x %.3f s, ratio %.2f (median of 3)\n",
                 lumbra::bench::Median(ours), lumbra::bench::Median(command), ratio);
    lumbra::bench::RecordFigure("extraction: ours / 7z x", ratio, "x", "<= 1.0");
    fs::remove_all(root);
    return 0;
}
