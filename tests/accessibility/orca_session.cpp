#include "orca_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "ui/ui_thread.h"

extern char** environ;

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpeech = "SPEECH OUTPUT: '";
// Orca stamps each line of its log "HH:MM:SS.ffffff - " and indents the
// further lines of a text by as many spaces.
constexpr std::size_t kStampWidth = 18;

// Orca is ready within a few seconds on an idle machine; the limit leaves
// room for two cores busy with the rest of the suite.
constexpr int kStartMs = 45000;
constexpr int kStopMs = 5000;

bool IsStamp(std::string_view line) {
    if (line.size() < kStampWidth) {
        return false;
    }
    static constexpr std::string_view kShape = "dd:dd:dd.dddddd - ";
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

bool IsContinuation(std::string_view line) {
    return line.size() >= kStampWidth &&
           line.substr(0, kStampWidth).find_first_not_of(' ') == std::string_view::npos;
}

// What Orca writes after an utterance's closing quote: nothing, the voice
// (" voice=uppercase"), then its voice settings as a Python dict or None,
// at times after a space.
bool IsSpeechSuffix(std::string_view rest) {
    constexpr std::string_view kVoice = " voice=";
    if (rest.substr(0, kVoice.size()) == kVoice) {
        rest.remove_prefix(kVoice.size());
        const std::size_t end = rest.find_first_of(" {");
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    return rest.empty() || rest == "None" || (rest.front() == '{' && rest.back() == '}');
}

// The text of one record of the log (its lines joined), when it is speech
// and complete: its closing quote is the last one followed by what Orca
// writes after a text, so quotes inside the text stay in it.
std::optional<std::string> SpokenText(std::string_view record) {
    if (IsStamp(record)) {
        record.remove_prefix(kStampWidth);
    }
    if (record.substr(0, kSpeech.size()) != kSpeech) {
        return std::nullopt;
    }
    record.remove_prefix(kSpeech.size());
    for (std::size_t quote = record.rfind('\''); quote != std::string_view::npos;
         quote = quote == 0 ? std::string_view::npos : record.rfind('\'', quote - 1)) {
        if (IsSpeechSuffix(record.substr(quote + 1))) {
            return std::string(record.substr(0, quote));
        }
    }
    return std::nullopt;
}

// Splits complete lines of `text` into records (a line and the indented
// lines after it) and hands each to `take` with whether more follows it;
// the number of bytes of `text` that belong to the records handed over.
template <typename Take>
std::size_t ForEachRecord(std::string_view text, Take take) {
    std::size_t record_start = std::string_view::npos;
    std::string record;
    std::size_t start = 0;
    std::size_t consumed = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        const std::string_view line = text.substr(start, end - start);
        if (record_start != std::string_view::npos && IsContinuation(line)) {
            record += '\n';
            record += line.substr(kStampWidth);
            continue;
        }
        if (record_start != std::string_view::npos) {
            take(record, true);
            consumed = start;
        }
        record_start = start;
        record.assign(line);
    }
    if (record_start != std::string_view::npos) {
        // The last record may still gain lines: it is handed over only when
        // it stands complete, and read again with them otherwise.
        if (take(record, false)) {
            consumed = start;
        }
    }
    return consumed;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Speech on, in the default voice; braille, sounds and the echo of typed
// keys off (the tests type with real key presses); no tutorial hints after
// an object, so what is spoken is what the product shows.
constexpr char kSettings[] = R"({
  "general": {
    "enableSpeech": true,
    "enableBraille": false,
    "enableBrailleMonitor": false,
    "enableSound": false,
    "enableKeyEcho": false,
    "enableEchoByCharacter": false,
    "enableEchoByWord": false,
    "enableEchoBySentence": false,
    "enableTutorialMessages": false,
    "enableMouseReview": false,
    "presentToolTips": false,
    "speechVerbosityLevel": 1,
    "startingProfile": ["Default", "default"],
    "activeProfile": ["Default", "default"]
  },
  "profiles": {"default": {"profile": ["Default", "default"]}},
  "pronunciations": {},
  "keybindings": {}
}
)";

}  // namespace

std::vector<std::string> ParseSpokenLines(std::string_view log) {
    std::vector<std::string> spoken;
    // A log read whole ends where Orca stopped: its last line is complete.
    std::string whole(log);
    if (!whole.empty() && whole.back() != '\n') {
        whole += '\n';
    }
    ForEachRecord(whole, [&](const std::string& record, bool) {
        if (auto text = SpokenText(record)) {
            spoken.push_back(std::move(*text));
        }
        return true;
    });
    return spoken;
}

int TimesSpoken(const std::vector<std::string>& spoken, std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    int times = 0;
    for (const std::string& utterance : spoken) {
        for (std::size_t at = utterance.find(text); at != std::string::npos;
             at = utterance.find(text, at + text.size())) {
            ++times;
        }
    }
    return times;
}

OrcaSession::OrcaSession() {
    char pattern[] = "/tmp/lumbra-orca-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure_ = std::string("no private folder: ") + std::strerror(errno);
        return;
    }
    dir_ = pattern;
    const std::string home = dir_ + "/home";
    const std::string data = home + "/.local/share";
    const std::string prefs = data + "/orca";
    const std::string runtime = dir_ + "/run";
    for (const std::string& folder : {home + "/.config", home + "/.cache", prefs, runtime}) {
        fs::create_directories(folder);
    }
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    WriteText(prefs + "/user-settings.conf", kSettings);
    log_path_ = dir_ + "/orca-debug.log";
    const std::string output = dir_ + "/orca-output.txt";

    // The environment of the test (its display and its D-Bus session, and
    // so its accessibility bus), with every per-user folder a private one.
    std::vector<std::string> env;
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", data},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", runtime},
        {"GSETTINGS_BACKEND", "memory"},
        // No speech-dispatcher is reached, nor started (the client library
        // would start one that outlives the test).
        {"SPEECHD_ADDRESS", "unix_socket:" + runtime + "/no-speech-server"},
        {"SPEECHD_CMD", "/bin/false"},
        // Orca is a GTK program too; its own windows stay off the bus.
        {"NO_AT_BRIDGE", "1"},
        {"LANGUAGE", "en"},
        {"LC_ALL", "C.UTF-8"},
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view line(*entry);
        const std::string name(line.substr(0, line.find('=')));
        bool replaced = false;
        for (const auto& [key, value] : overrides) {
            replaced = replaced || key == name;
        }
        if (!replaced && name != "PYTHONPATH" && name != "PYTHONHOME") {
            env.emplace_back(line);
        }
    }
    for (const auto& [key, value] : overrides) {
        env.push_back(key + "=" + value);
    }
    const std::vector<std::string> argv = {"/usr/bin/python3",
                                           SOURCE_ROOT "/tests/accessibility/run_orca.py",
                                           log_path_, "--user-prefs", prefs};
    if (::access("/usr/bin/orca", X_OK) != 0) {
        failure_ = "Orca is not installed (/usr/bin/orca): run ./dev deps";
        return;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        failure_ = std::string("cannot start Orca: ") + std::strerror(errno);
        return;
    }
    if (pid == 0) {
        // Orca goes with the test, even one that is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0) {
            ::dup2(in, 0);
        }
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;

    ui::PumpEventsUntil(
        [&] {
            Read();
            return ready_ || Exited();
        },
        kStartMs);
    Read();
    if (!ready_) {
        failure_ = Exited()
                       ? "Orca ended as it started"
                       : "Orca did not start listening within " + std::to_string(kStartMs) + " ms";
        std::ifstream printed(output);
        std::string line;
        for (int lines = 0; lines < 20 && std::getline(printed, line); ++lines) {
            failure_ += "\n  " + line;
        }
        failure_ += "\nits log ends with:\n" + LogTail(20);
    }
}

OrcaSession::~OrcaSession() {
    Stop();
    if (const char* folder = std::getenv("LUMBRA_ORCA_LOGS");
        folder != nullptr && *folder != '\0') {
        std::string name = "orca";
        if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
            name = std::string(test->test_suite_name()) + "." + test->name();
            for (char& c : name) {
                c = c == '/' ? '_' : c;
            }
        }
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        fs::copy_file(log_path_, std::string(folder) + "/" + name + ".log",
                      fs::copy_options::overwrite_existing, ignored);
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

bool OrcaSession::Exited() {
    if (pid_ > 0 && !exited_) {
        int status = 0;
        exited_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    }
    return exited_;
}

void OrcaSession::Stop() {
    if (pid_ <= 0 || Exited()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Orca may still ask the test's windows something as it leaves.
    ui::PumpEventsUntil([&] { return Exited(); }, kStopMs);
    if (!Exited()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
}

void OrcaSession::Read() {
    if (log_path_.empty()) {
        return;
    }
    std::ifstream in(log_path_, std::ios::binary);
    if (!in) {
        return;
    }
    in.seekg(static_cast<std::streamoff>(read_));
    std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read_ += more.size();
    pending_ += more;
    const std::size_t consumed =
        ForEachRecord(pending_, [&](const std::string& record, bool followed) {
            constexpr std::string_view kVersion = "ORCA: Launching version ";
            const std::string_view body =
                IsStamp(record) ? std::string_view(record).substr(kStampWidth) : record;
            if (body.substr(0, kVersion.size()) == kVersion) {
                version_ = std::string(body.substr(kVersion.size()));
            }
            // The last step of its start: from here on, what the bus says
            // reaches it.
            if (body.substr(0, 23) == "ORCA: Starting registry") {
                ready_ = true;
            }
            if (auto text = SpokenText(record)) {
                spoken_.push_back(std::move(*text));
                return true;
            }
            // Speech whose closing quote is not written yet waits for it.
            return followed || body.substr(0, kSpeech.size()) != kSpeech;
        });
    pending_.erase(0, consumed);
}

std::size_t OrcaSession::Mark() {
    Read();
    return spoken_.size();
}

std::vector<std::string> OrcaSession::SpokenSince(std::size_t mark) {
    Read();
    if (mark >= spoken_.size()) {
        return {};
    }
    return {spoken_.begin() + static_cast<std::ptrdiff_t>(mark), spoken_.end()};
}

std::vector<std::string> OrcaSession::WaitFor(
    std::size_t mark, const std::function<bool(const std::vector<std::string>&)>& done,
    int max_ms) {
    ui::PumpEventsUntil([&] { return done(SpokenSince(mark)) || Exited(); }, max_ms);
    return SpokenSince(mark);
}

std::vector<std::string> OrcaSession::SpokenUntilQuiet(std::size_t mark, int quiet_ms, int max_ms) {
    using Clock = std::chrono::steady_clock;
    std::size_t count = SpokenSince(mark).size();
    auto last_change = Clock::now();
    ui::PumpEventsUntil(
        [&] {
            const std::size_t now = SpokenSince(mark).size();
            if (now != count) {
                count = now;
                last_change = Clock::now();
            }
            return Clock::now() - last_change >= std::chrono::milliseconds(quiet_ms) || Exited();
        },
        max_ms);
    return SpokenSince(mark);
}

std::string OrcaSession::Log() const {
    std::ifstream in(log_path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string OrcaSession::LogTail(std::size_t lines) const {
    const std::string log = Log();
    std::size_t at = log.size();
    for (std::size_t i = 0; i <= lines && at != std::string::npos && at > 0; ++i) {
        at = log.rfind('\n', at - 1);
    }
    return at == std::string::npos ? log : log.substr(at + 1);
}

}  // namespace lumbra::test
