#include "app/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/text_conversion.h"
#include "platform/unique_fd.h"

namespace lumbra::app {
namespace {

constexpr std::size_t kPathChars = 259;
// Lines kept until start-up names the log file; later ones are dropped.
constexpr std::size_t kEarlyLines = 64;

// Until start-up has chosen the data folder there is no file of the user's
// own to write to: lines wait in memory, and go to the file once it is named.
struct LogState {
    std::mutex mutex;
    std::string path;  // empty: not named yet
    std::vector<std::string> early;
};

LogState& State() {
    static LogState state;
    return state;
}

// Appends the lines to the file in one write. A file held by the other
// program, or a link in place of the file, loses them. Callers hold the
// state's mutex, so two threads of one program never lose each other's
// lines to the file lock.
void Append(const std::string& path, const std::string& lines) {
    const platform::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    if (::lseek(fd.get(), 0, SEEK_END) < 0) {
        return;
    }
    const ssize_t written = ::write(fd.get(), lines.data(), lines.size());
    (void)written;  // a short or failed write loses the lines, like any other failure
}

// The message in the locale's character set, cut at a character boundary to
// at most `max_bytes` bytes.
std::string ToLogCharset(std::u16string_view message, std::size_t max_bytes) {
    std::string converted = platform::Utf16ToCodePage(message, platform::CodePage::Ansi);
    if (converted.size() <= max_bytes) {
        return converted;
    }
    converted.clear();
    for (std::size_t pos = 0; pos < message.size();) {
        const std::size_t start = pos;
        platform::NextCodePoint(message, pos);
        const std::string one =
            platform::Utf16ToCodePage(message.substr(start, pos - start), platform::CodePage::Ansi);
        if (converted.size() + one.size() > max_bytes) {
            break;
        }
        converted += one;
    }
    return converted;
}

}  // namespace

void SetLogPath(std::string_view path) {
    std::u16string wide = platform::Utf8ToUtf16(path);
    platform::CutUtf16(wide, kPathChars);
    std::string named = platform::Utf16ToUtf8(wide);
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.path = named;
    if (named.empty()) {
        return;
    }
    std::string waiting;
    for (const std::string& line : state.early) {
        waiting += line;
    }
    state.early.clear();
    if (!waiting.empty()) {
        Append(named, waiting);
    }
}

std::string GetLogPath() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.path;
}

void LogLine(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }

    std::u16string message = platform::Utf8ToUtf16(buffer);
    platform::CutUtf16(message, kLogMessageChars);

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    std::string line = stamp;
    line += '-';
    // The line and its terminating zero fit the line buffer.
    const std::size_t room = kLogLineBufferBytes - 1 - line.size() - 2;
    line += ToLogCharset(message, room);
    line += "\r\n";

    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (state.path.empty()) {
        if (state.early.size() < kEarlyLines) {
            state.early.push_back(std::move(line));
        }
        return;
    }
    Append(state.path, line);
}

}  // namespace lumbra::app
