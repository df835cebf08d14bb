/*
 * Writes and reads the gateway record as "name=value" lines, and checks a live process against it
 * in layers. Pin compares the recorded start time with the running process's, so a pid reused by
 * another process is refused. RecordFor adds the check that the record's port is the one the
 * address names. RecordedGatewayServes adds the configuration digest. RecordStartedGateway must
 * run while the gateway is still alive, since it takes the start time from the system at that
 * moment.
 */
#include "gateway/gateway_record.h"

#include <charconv>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "gateway/gateway_identity.h"
#include "platform/atomic_file.h"
#include "provision/release_manifest.h"

namespace lumbra::config {
namespace {

template <typename Number>
std::optional<Number> NumberOf(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" leaves `end` short of the text's end, and "" or a
    // value out of range for `Number` (for example "70000" as a uint16_t) sets `error`; each gives
    // nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string GatewayRecordFile(const std::string& data_folder) {
    return data_folder + "/.kestrune/gateway.record";
}

bool WriteGatewayRecord(const std::string& data_folder, const GatewayRecord& record) {
    std::error_code error;
    // The error from creating the folder is not read; the caller learns of any failure only
    // through the result of the write below.
    std::filesystem::create_directories(data_folder + "/.kestrune", error);
    // The digest is written as it stands and each field ends at a newline, so a configuration
    // value holding a newline would not read back whole.
    const std::string text =
        "pid=" + std::to_string(record.pid) + "\nstart=" + std::to_string(record.start_time) +
        "\nport=" + std::to_string(record.port) + "\nconfiguration=" + record.configuration + "\n";
    // Mode 0600 leaves the record readable and writable by its owner only.
    return platform::ReplaceFileContents(GatewayRecordFile(data_folder), text, 0600,
                                         platform::ExistingMode::Replace);
}

std::optional<GatewayRecord> ReadGatewayRecord(const std::string& data_folder) {
    const auto text = platform::ReadWholeFile(GatewayRecordFile(data_folder));
    if (!text) {
        return std::nullopt;
    }
    GatewayRecord record;
    bool has_pid = false;
    bool has_start = false;
    std::istringstream lines(*text);
    // Lines without '=' and unknown names are skipped. A repeated name overrides the earlier one,
    // its flag included: "pid=5" followed by "pid=x" leaves has_pid false.
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        // The split is at the first '=', so a value may itself contain '='.
        const std::string_view name = std::string_view(line).substr(0, equals);
        const std::string_view value = std::string_view(line).substr(equals + 1);
        if (name == "pid") {
            const auto pid = NumberOf<pid_t>(value);
            // A pid of zero or below counts as absent, even though it parsed.
            has_pid = pid && *pid > 0;
            record.pid = pid.value_or(0);
        } else if (name == "start") {
            const auto start = NumberOf<std::uint64_t>(value);
            has_start = start.has_value();
            record.start_time = start.value_or(0);
        } else if (name == "port") {
            // A missing or unreadable port stays 0 and does not make the record invalid; it only
            // fails the port comparison in RecordFor.
            record.port = NumberOf<std::uint16_t>(value).value_or(0);
        } else if (name == "configuration") {
            record.configuration = std::string(value);
        }
    }
    // Only pid and start are required, because Pin needs both of them and nothing else.
    if (!has_pid || !has_start) {
        return std::nullopt;
    }
    return record;
}

bool RecordStartedGateway(const std::string& data_folder, pid_t pid, std::uint16_t port,
                          const std::string& configuration_file) {
    // When the process has already ended, nothing is written, and any earlier record file is left
    // as it was.
    const auto started = platform::ProcessStartTime(pid);
    if (!started) {
        return false;
    }
    // A configuration file that cannot be hashed gives an empty digest, which
    // RecordedGatewayServes never accepts.
    GatewayRecord record{pid, *started, port,
                         provision::FileSha256(configuration_file).value_or("")};
    return WriteGatewayRecord(data_folder, record);
}

namespace {

// The process a record names, held, while it is still that process.
std::optional<platform::PinnedProcess> Pin(const GatewayRecord& record) {
    auto process = platform::PinProcess(record.pid);
    if (!process || process->start_time() != record.start_time) {
        return std::nullopt;  // ended, or its id belongs to another process now
    }
    return process;
}

// The record when it was made for the port the address names.
std::optional<GatewayRecord> RecordFor(const std::string& data_folder, std::string_view url) {
    auto record = ReadGatewayRecord(data_folder);
    const auto port = LoopbackPort(url);
    // A URL without a loopback port gives nothing, as does a record made for another port.
    if (!record || !port || record->port != *port) {
        return std::nullopt;
    }
    return record;
}

}  // namespace

std::optional<platform::PinnedProcess> PinRecordedGateway(const std::string& data_folder) {
    const auto record = ReadGatewayRecord(data_folder);
    return record ? Pin(*record) : std::nullopt;
}

std::optional<platform::PinnedProcess> PinRecordedGatewayAt(const std::string& data_folder,
                                                            std::string_view url) {
    const auto record = RecordFor(data_folder, url);
    return record ? Pin(*record) : std::nullopt;
}

bool RecordedGatewayServes(const std::string& data_folder, std::string_view url,
                           const std::string& configuration_file) {
    const auto record = RecordFor(data_folder, url);
    // A configuration edited after the start changes the digest, so this is false even while the
    // recorded process still runs.
    if (!record || record->configuration.empty() ||
        provision::FileSha256(configuration_file).value_or("") != record->configuration) {
        return false;  // none, or started with what the file held before
    }
    return Pin(*record).has_value();
}

bool AnsweringGatewayIsConfigured(const std::string& data_folder, std::string_view url,
                                  const std::string& configuration_file) {
    // True only when no record reads, either because it is missing or malformed. An existing
    // record whose process has ended, or that was made for another port, gives false.
    return !ReadGatewayRecord(data_folder) ||
           RecordedGatewayServes(data_folder, url, configuration_file);
}

}  // namespace lumbra::config
