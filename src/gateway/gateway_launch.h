#pragma once
// Starting the gateway and finding out whether it runs: the health check on
// its loopback address, the gateway's processes, its access token, and the
// start through the shell that both programs use.
//
// Processes are looked for by name only within the product's own files: a
// name matches a process of the current user whose executable carries that
// name and lies in the runtime bundle's plugin folder (the bundle's "node")
// or in the program folder (our own "Parlette"). Other programs of the same
// name, another user's Node.js among them, are never touched.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra::config {

// The design's "node.exe" and "Parlette.exe".
inline constexpr char kGatewayProcessName[] = "node";
inline constexpr char kChatProcessName[] = "Parlette";

inline constexpr char kGatewayUrl[] = "http://127.0.0.1:18789";
inline constexpr long kHealthCheckTimeoutSeconds = 5;
// How long the start waits for the shell before it counts as started.
inline constexpr int kShellWaitMs = 2000;
// How long a deployment's start waits for the gateway to say it listens.
inline constexpr std::chrono::milliseconds kGatewayReadyWait{60000};

// One HEAD request to the gateway's address, at most 5 seconds: up exactly
// when it answers with status 200. Asked only when the listener on the
// address's port is the current user's: the recorded gateway that said it
// listens there (gateway_record.h), or else as the socket tables tell
// (gateway_identity.h); another user's listener counts as down and gets no
// request.
bool IsGatewayUp();

// The address the health check asks: the gateway's own (with the port of
// kestrune.json, gateway_port.h), or the one set for tests.
std::string GatewayProbeUrl();

// Tests and benchmarks only: probe another address ("" restores the
// gateway's own).
void SetGatewayUrlForTesting(std::string url);

// The first matching process's id (lowest id), or 0 when none matches or
// the process list cannot be read.
pid_t FindProcessByName(std::string_view name);

// Ends every matching process at once, and for the gateway's name also the
// recorded gateway while it is still the process recorded
// (gateway_record.h), wherever its executable lies; processes that cannot
// be ended are skipped. Each process is held (pidfd) and checked again before it is
// signalled, so an id that passed to another program after the process list
// was read is left alone. Returns once they have gone (within a short bound), so that a
// gateway started next finds its port free. False only when the process list
// cannot be read.
bool KillProcessesByName(std::string_view name);

// 64 lower-case hexadecimal digits: 32 draws of a Mersenne Twister (MT19937)
// seeded with one value from the system's random source, 8 bits each.
std::string GenerateGatewayToken();

// The search path with the bundle's folders in front: the plugin folder, its
// node_modules/git, node_modules/git/bin, node_modules/python and
// node_modules/python/Scripts, then `previous` (left out when empty, because
// an empty entry would search the current folder).
std::string GatewaySearchPath(const std::string& plugin_folder, std::string_view previous);

// The variables every gateway start sets, in this order: the token, then the
// data, workspace and configuration paths of the data folder, then the
// network variables of the user's settings (gateway_network.h). The
// providers' keys follow them.
std::vector<std::pair<std::string, std::string>> GatewayCoreVariables(
    const std::string& token, const std::string& data_folder);

// The gateway's own environment: `base` ("NAME=value" entries, a copy of
// the program's environment) with PATH extended by the bundle's folders
// (GatewaySearchPath) and `variables` set, each replacing a variable of the
// same name; a name the system would refuse is left out. The programs never
// change their own environment: the token and the keys reach the gateway
// only through this list, and nothing the programs start later inherits them.
std::vector<std::string> GatewayEnvironment(
    std::vector<std::string> base, const std::string& plugin_folder,
    const std::vector<std::pair<std::string, std::string>>& variables);

// "<plugin folder>/kestrune.dat", where the gateway's output goes.
std::string GatewayLogFile(const std::string& plugin_folder);
// "<plugin folder>/kestrune.previous.dat": the output of the run before, so
// the log of a gateway that died is still there after the next start.
std::string PreviousGatewayLogFile(const std::string& plugin_folder);

// The variable naming the descriptor of the gateway's readiness pipe.
inline constexpr char kReadyDescriptorVariable[] = "KESTRUNE_READY_FD";

enum class GatewayStart {
    Failed,   // not started, or its shell ended with an error
    Running,  // runs (or its shell ended with code 0) but has not said it listens
    Ready,    // said it listens, and was recorded
};

struct GatewayStartWait {
    // How long the start waits for the gateway's line. A gateway that still
    // runs then counts as started; so does one that answers the health check
    // after the shell's 2000 ms without saying so (one that never signals).
    std::chrono::milliseconds ready_bound{kShellWaitMs};
    // Asked between short slices of the wait; true ends it (the gateway runs
    // on and counts as Running).
    std::function<bool()> quit;
};

// Starts "kestrune gateway run" through /bin/sh with exactly `environment`
// ("NAME=value" entries; its PATH finds the command) plus the readiness
// pipe's variable, the output going to the log file of the plugin folder;
// the previous run's log is kept beside it (PreviousGatewayLogFile). The
// gateway gets the write end of a pipe as its descriptor 3 and writes one
// line once it listens: the start returns on that line at once and records
// the gateway (gateway_record.h) in the plugin folder's parent, with the
// configuration that KESTRUNE_CONFIG_PATH of `environment` names. Without
// the line it waits as `wait` says; a shell that ends within the wait ends
// the start (Failed unless its code is 0). A shell that runs on is collected
// by the user-interface thread's loop once it ends.
GatewayStart LaunchGateway(const std::string& plugin_folder,
                           const std::vector<std::string>& environment,
                           const GatewayStartWait& wait = {});

// LaunchGateway with the shell's wait: false only when it Failed.
bool StartGatewayProcess(const std::string& plugin_folder,
                         const std::vector<std::string>& environment);

}  // namespace lumbra::config
