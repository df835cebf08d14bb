#include "gateway/gateway_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/app_context.h"
#include "app/log_file.h"
#include "config/policy_spending_caps.h"
#include "gateway/gateway_identity.h"
#include "gateway/gateway_network.h"
#include "gateway/gateway_port.h"
#include "gateway/gateway_record.h"
#include "ipc/child_watch.h"
#include "platform/ascii_text.h"
#include "platform/process.h"
#include "platform/process_list.h"
#include "platform/unique_fd.h"
#include "profiles/profile_paths.h"
#include "provision/environment_check.h"
#include "provision/http_probe.h"

namespace lumbra::config {
namespace {

// How long a kill waits for the ended processes to be gone.
constexpr auto kKillSettleTime = std::chrono::milliseconds(2000);
constexpr auto kKillSettleStep = std::chrono::milliseconds(10);

struct ProbeAddress {
    std::mutex mutex;
    std::string url;  // empty: the gateway's own address
};

ProbeAddress& Probe() {
    static ProbeAddress probe;
    return probe;
}

std::string ProbeUrl() {
    ProbeAddress& probe = Probe();
    std::lock_guard lock(probe.mutex);
    return probe.url.empty() ? GatewayUrlOf(app::App()) : probe.url;
}

// The folder's canonical path with a trailing slash, or empty when it does
// not exist (then nothing can run from it).
std::string CanonicalFolder(const std::string& folder) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(folder, error);
    if (error || folder.empty()) {
        return {};
    }
    std::string text = canonical.string();
    if (!text.ends_with('/')) {
        text += '/';
    }
    return text;
}

// The product's folders a matching executable may lie in: anywhere below
// the plugin folder, or directly in the program folder.
struct Scope {
    std::string plugin;   // canonical, with '/'; empty when missing
    std::string program;  // canonical, with '/'; empty when missing
};

Scope ProductScope() {
    const app::AppContext& context = app::App();
    return {CanonicalFolder(provision::PluginFolder(context)),
            CanonicalFolder(context.program_folder)};
}

bool InScope(const std::string& executable, std::string_view name, const Scope& scope) {
    const auto slash = executable.rfind('/');
    if (slash == std::string::npos ||
        !platform::EqualsIgnoreAsciiCase(std::string_view(executable).substr(slash + 1), name)) {
        return false;
    }
    const std::string_view folder = std::string_view(executable).substr(0, slash + 1);
    return (!scope.plugin.empty() && folder.starts_with(scope.plugin)) ||
           (!scope.program.empty() && folder == scope.program);
}

std::optional<std::vector<pid_t>> MatchingProcesses(std::string_view name) {
    const auto snapshot = platform::SnapshotOwnProcesses();
    if (!snapshot) {
        return std::nullopt;
    }
    const Scope scope = ProductScope();
    const pid_t self = ::getpid();
    std::vector<pid_t> found;
    for (const platform::ProcessEntry& entry : *snapshot) {
        if (entry.pid != self && InScope(entry.executable, name, scope)) {
            found.push_back(entry.pid);
        }
    }
    return found;
}

}  // namespace

namespace {

// Whether the listener on the address's port is the current user's. Known
// without the socket tables while the recorded gateway runs and said it
// listens on that port: no other user's program can listen where one of
// ours does.
bool OwnListener(const std::string& url) {
    const std::string& data_folder = app::App().data_folder;
    return (!data_folder.empty() && PinRecordedGatewayAt(data_folder, url)) ||
           IsOwnGatewayPort(url);
}

}  // namespace

bool IsGatewayUp() {
    const std::string url = ProbeUrl();
    return OwnListener(url) && provision::HeadAnswersOk(url, kHealthCheckTimeoutSeconds);
}

std::string GatewayProbeUrl() {
    return ProbeUrl();
}

void SetGatewayUrlForTesting(std::string url) {
    ProbeAddress& probe = Probe();
    std::lock_guard lock(probe.mutex);
    probe.url = std::move(url);
}

pid_t FindProcessByName(std::string_view name) {
    const auto found = MatchingProcesses(name);
    return found && !found->empty() ? found->front() : 0;
}

bool KillProcessesByName(std::string_view name) {
    const auto found = MatchingProcesses(name);
    if (!found) {
        return false;
    }
    const Scope scope = ProductScope();
    std::vector<platform::PinnedProcess> ended;
    for (const pid_t pid : *found) {
        auto process = platform::PinProcess(pid);
        if (process && InScope(process->executable(), name, scope) && process->Terminate()) {
            ended.push_back(std::move(*process));
        }
    }
    // The gateway we started, also when its executable is no longer where
    // the bundle is now (a repair moved the old bundle aside).
    if (name == kGatewayProcessName) {
        if (auto recorded = PinRecordedGateway(app::App().data_folder);
            recorded && recorded->Terminate()) {
            ended.push_back(std::move(*recorded));
        }
    }
    // The system ends a killed process shortly after the signal; until then
    // it may still hold the gateway's port.
    const auto deadline = std::chrono::steady_clock::now() + kKillSettleTime;
    for (const platform::PinnedProcess& process : ended) {
        while (!process.Ended() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kKillSettleStep);
        }
    }
    return true;
}

// The token guards the gateway's web UI and API, so every one of its 32 bytes
// comes from the operating system's random source: a generator seeded with a
// single 32-bit value would allow only 2^32 different tokens, few enough to
// try them all against the loopback port.
std::string GenerateGatewayToken() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};  // no random source: no token rather than a guessable one
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string token;
    token.reserve(64);
    for (const unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
        token += digits;
    }
    return token;
}

std::string GatewaySearchPath(const std::string& plugin_folder, std::string_view previous) {
    std::string path = plugin_folder;
    for (const char* sub : {"/node_modules/git", "/node_modules/git/bin", "/node_modules/python",
                            "/node_modules/python/Scripts"}) {
        path += ':' + plugin_folder + sub;
    }
    if (!previous.empty()) {
        path += ':';
        path += previous;
    }
    return path;
}

std::vector<std::pair<std::string, std::string>> GatewayCoreVariables(
    const std::string& token, const std::string& data_folder) {
    // The gateway runs the files of the profile in use.
    const profiles::ProfilePaths profile = profiles::ActiveProfile(data_folder);
    std::vector<std::pair<std::string, std::string>> variables = {
        {"KESTRUNE_WEBUI_TOKEN", token},
        {"KESTRUNE_HOME", data_folder},
        {"KESTRUNE_WORKSPACE", profile.WorkspaceFolder()},
        {"KESTRUNE_CONFIG_PATH", profile.ConfigFile()},
    };
    // The user's proxy and certificate authorities reach the providers' calls.
    for (auto& variable : GatewayNetworkVariables(data_folder)) {
        variables.push_back(std::move(variable));
    }
    return variables;
}

std::vector<std::string> GatewayEnvironment(
    std::vector<std::string> base, const std::string& plugin_folder,
    const std::vector<std::pair<std::string, std::string>>& variables) {
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    const auto set = [&](std::string_view name, const std::string& value) {
        if (name.empty() || name.find('=') != std::string_view::npos ||
            name.find('\0') != std::string_view::npos) {
            return;
        }
        std::string entry = std::string(name) + "=" + value;
        for (std::string& existing : base) {
            if (name_of(existing) == name) {
                existing = std::move(entry);
                return;
            }
        }
        base.push_back(std::move(entry));
    };
    std::string previous_path;
    for (const std::string& entry : base) {
        if (name_of(entry) == "PATH") {
            previous_path = entry.substr(5);
            break;
        }
    }
    set("PATH", GatewaySearchPath(plugin_folder, previous_path));
    for (const auto& [name, value] : variables) {
        set(name, value);
    }
    return base;
}

std::string GatewayLogFile(const std::string& plugin_folder) {
    return plugin_folder + "/kestrune.dat";
}

std::string PreviousGatewayLogFile(const std::string& plugin_folder) {
    return plugin_folder + "/kestrune.previous.dat";
}

namespace {

enum class Readiness { Ready, Closed, ShellEnded, Answered, StillWaiting };

// A gateway that never writes its line is looked for the old way, by its
// answer, once the shell's wait has passed.
constexpr auto kFallbackCheckInterval = std::chrono::milliseconds(500);
// The wait is cut into slices this long: a shell that ends without closing
// the pipe (its command kept it) and a quit request are still seen soon.
constexpr int kReadinessSliceMs = 50;

// Reads the readiness pipe until the gateway's line, the pipe's end, the
// shell's end, an answer of a gateway that does not signal, a quit request
// or the bound, whichever comes first. `exit_code` is set when the shell
// ended.
Readiness AwaitReadiness(int pipe, pid_t shell, const GatewayStartWait& wait,
                         std::optional<int>& exit_code, std::uint16_t& port) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + wait.ready_bound;
    auto next_check = start + std::chrono::milliseconds(kShellWaitMs);
    std::string line;
    for (;;) {
        exit_code = platform::WaitProcess(shell, 0);
        if (exit_code) {
            return Readiness::ShellEnded;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (wait.quit && wait.quit())) {
            return Readiness::StillWaiting;
        }
        if (now >= next_check) {
            if (IsGatewayUp()) {
                return Readiness::Answered;
            }
            next_check = std::chrono::steady_clock::now() + kFallbackCheckInterval;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const int slice = static_cast<int>(std::min<long>(left.count(), kReadinessSliceMs));
        if (pipe < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
            continue;
        }
        pollfd ready{pipe, POLLIN, 0};
        if (::poll(&ready, 1, slice) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got > 0) {
            line.append(buffer, static_cast<std::size_t>(got));
            if (const auto end = line.find('\n'); end != std::string::npos) {
                if (!line.starts_with("ready ")) {
                    return Readiness::Closed;
                }
                const std::string number = line.substr(6, end - 6);
                std::from_chars(number.data(), number.data() + number.size(), port);
                return Readiness::Ready;
            }
        } else if (got == 0 || errno != EINTR) {
            return Readiness::Closed;
        }
    }
}

// The configuration file the gateway was started with.
std::string ConfigurationOf(const std::vector<std::string>& environment,
                            const std::string& data_folder) {
    std::string configuration = profiles::ActiveProfile(data_folder).ConfigFile();
    for (const std::string& entry : environment) {
        if (entry.starts_with("KESTRUNE_CONFIG_PATH=")) {
            configuration = entry.substr(entry.find('=') + 1);
        }
    }
    return configuration;
}

}  // namespace

GatewayStart LaunchGateway(const std::string& plugin_folder,
                           const std::vector<std::string>& environment,
                           const GatewayStartWait& wait) {
    // The shell truncates the log; the last run's output, often the only
    // word on why a gateway died, moves aside first.
    const std::string log = GatewayLogFile(plugin_folder);
    if (std::rename(log.c_str(), PreviousGatewayLogFile(plugin_folder).c_str()) != 0 &&
        errno != ENOENT) {
        app::LogLine("The gateway's previous log could not be kept: errno %d", errno);
    }
    // The log path reaches the script as its first parameter and is never
    // part of the script's text.
    // The file may have been edited by hand or restored since it was last
    // written: the gateway starts with the caps the organisation locks.
    const std::string data_folder =
        std::filesystem::path(plugin_folder).lexically_normal().parent_path().string();
    ApplyPolicySpendingCapsToFile(ConfigurationOf(environment, data_folder), app::App());
    const std::vector<std::string> arguments = {"-c", "exec kestrune gateway run >\"$1\" 2>&1",
                                                "sh", log};
    platform::ProcessOptions options;
    options.environment = environment;
    // Without a pipe the start waits for the shell as it always did.
    platform::UniqueFd read_end;
    platform::UniqueFd write_end;
    if (int ends[2]; ::pipe2(ends, O_CLOEXEC) == 0) {
        read_end = platform::UniqueFd(ends[0]);
        write_end = platform::UniqueFd(ends[1]);
        options.pass_descriptor = write_end.get();
        std::erase_if(*options.environment, [](const std::string& entry) {
            return entry.starts_with(std::string(kReadyDescriptorVariable) + "=");
        });
        options.environment->push_back(std::string(kReadyDescriptorVariable) + "=" +
                                       std::to_string(platform::kPassedDescriptor));
    }
    const auto shell = platform::StartProcess("/bin/sh", arguments, options);
    if (!shell) {
        app::LogLine("The gateway's shell could not be started");
        return GatewayStart::Failed;
    }
    write_end.reset();  // the gateway's copy is the only one: its end closes the pipe
    std::optional<int> exit_code;
    std::uint16_t port = 0;
    Readiness readiness = AwaitReadiness(read_end.get(), *shell, wait, exit_code, port);
    if (readiness == Readiness::Ready) {
        // The shell became the gateway (it execs the command), so its id is
        // the gateway's.
        if (!RecordStartedGateway(data_folder, *shell, port,
                                  ConfigurationOf(environment, data_folder))) {
            app::LogLine("The gateway's record could not be written");
        }
    }
    if (readiness == Readiness::Closed) {
        // No line: the gateway is ending before it listened, or the command
        // closed the pipe; its shell's end says which.
        exit_code = platform::WaitProcess(*shell, kShellWaitMs);
        readiness = exit_code ? Readiness::ShellEnded : Readiness::StillWaiting;
    }
    if (readiness != Readiness::ShellEnded) {
        ui::ReapChildWhenEnded(*shell);
        return readiness == Readiness::Ready ? GatewayStart::Ready : GatewayStart::Running;
    }
    if (*exit_code != 0) {
        app::LogLine("The gateway's shell ended with code %d", *exit_code);
        return GatewayStart::Failed;
    }
    return GatewayStart::Running;
}

bool StartGatewayProcess(const std::string& plugin_folder,
                         const std::vector<std::string>& environment) {
    return LaunchGateway(plugin_folder, environment) != GatewayStart::Failed;
}

}  // namespace lumbra::config
