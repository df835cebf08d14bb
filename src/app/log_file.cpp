#include "app/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/known_folders.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd.h"

namespace lumbra::app {
namespace {

constexpr std::size_t kPathChars = 259;

// Lines logged before start-up has chosen the data folder go to a file in
// the temporary folder.
std::string InitialLogPath() {
    const auto temp = platform::KnownFolderPath(platform::KnownFolder::Temp);
    return (temp ? *temp : std::string("/tmp")) + "/ftlog.log";
}

struct LogPathHolder {
    std::mutex mutex;
    std::string path = InitialLogPath();
};

LogPathHolder& Holder() {
    static LogPathHolder holder;
    return holder;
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
    auto& holder = Holder();
    std::lock_guard lock(holder.mutex);
    holder.path = platform::Utf16ToUtf8(wide);
}

std::string GetLogPath() {
    auto& holder = Holder();
    std::lock_guard lock(holder.mutex);
    return holder.path;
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

    const platform::UniqueFd fd(::open(GetLogPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }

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

    if (::lseek(fd.get(), 0, SEEK_END) < 0) {
        return;
    }
    const ssize_t written = ::write(fd.get(), line.data(), line.size());
    (void)written;  // a short or failed write loses the line, like any other failure
}

}  // namespace lumbra::app
