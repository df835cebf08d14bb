#pragma once
// The memory a program holds, as the system shares it out: the proportional
// set size (PSS) of a process and its descendants, read from
// /proc/<pid>/smaps_rollup, with each process put into one part by its
// name (the program itself, WebKit's web and network processes, Node.js).
// A page that several processes map counts once in their sum, so the parts
// add up to what the whole tree costs the machine.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumbra::bench {

struct MemoryParts {
    double own = 0;      // the root process, MiB
    double web = 0;      // WebKit's web processes
    double network = 0;  // WebKit's network process
    double node = 0;     // Node.js processes (the gateway, or the bare server)
    double other = 0;    // any other descendant

    double total() const { return own + web + network + node + other; }
};

// PSS of one process in MiB; 0 when it has gone or cannot be read.
inline double PssMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Pss:")) {
            return std::strtod(line.c_str() + 4, nullptr) / 1024.0;
        }
    }
    return 0;
}

namespace detail {

struct Entry {
    pid_t parent = 0;
    std::string name;
};

inline std::map<pid_t, Entry> ProcessTable() {
    std::map<pid_t, Entry> table;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::stringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        Entry item;
        fields >> state >> item.parent;
        item.name = stat.substr(open + 1, close - open - 1);
        table[std::atoi(id.c_str())] = item;
    }
    return table;
}

inline bool IsDescendant(pid_t pid, pid_t root, const std::map<pid_t, Entry>& table) {
    for (pid_t at = pid; at > 0;) {
        if (at == root) {
            return true;
        }
        const auto found = table.find(at);
        at = found == table.end() ? 0 : found->second.parent;
    }
    return false;
}

}  // namespace detail

// The trees under `roots` (each process counted once), by part. A root that
// is 0 is left out.
inline MemoryParts TreeMemory(const std::vector<pid_t>& roots) {
    const auto table = detail::ProcessTable();
    MemoryParts parts;
    for (const auto& [pid, entry] : table) {
        pid_t root = 0;
        for (const pid_t candidate : roots) {
            if (candidate > 0 && detail::IsDescendant(pid, candidate, table)) {
                root = candidate;
                break;
            }
        }
        if (root == 0) {
            continue;
        }
        const double pss = PssMiB(pid);
        // The kernel keeps 15 characters of a name: "WebKitWebProces".
        if (entry.name.starts_with("WebKitWebProc")) {
            parts.web += pss;
        } else if (entry.name.starts_with("WebKitNetwork")) {
            parts.network += pss;
        } else if (entry.name.starts_with("node")) {  // Node.js names it "node-MainThread"
            parts.node += pss;
        } else if (pid == root) {
            parts.own += pss;
        } else {
            parts.other += pss;
        }
    }
    return parts;
}

// The slope of the least-squares line through (x, y), in y per x; 0 with
// fewer than two distinct x.
inline double LeastSquaresSlope(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) {
        return 0;
    }
    double mean_x = 0;
    double mean_y = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mean_x += x[i];
        mean_y += y[i];
    }
    mean_x /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double covariance = 0;
    double variance = 0;
    for (std::size_t i = 0; i < n; ++i) {
        covariance += (x[i] - mean_x) * (y[i] - mean_y);
        variance += (x[i] - mean_x) * (x[i] - mean_x);
    }
    return variance > 0 ? covariance / variance : 0;
}

}  // namespace lumbra::bench
