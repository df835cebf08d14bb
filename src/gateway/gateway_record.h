#pragma once
// The record of the gateway this product started, shared by both programs:
// whichever starts the gateway writes it once the gateway says it listens,
// and "our gateway" is from then on the process it names, as long as that is
// still the same process (the same id and the same start time), wherever its
// executable lies. A gateway left running from a bundle folder that repair
// has since moved aside is still ours to stop; a later process that was
// given the same id never is.
//
// The file is "<data folder>/.kestrune/gateway.record", owner-only, one
// "name=value" line each for pid, start, port and configuration (the
// SHA-256 of kestrune.json as the gateway was started with it).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_list.h"

namespace lumbra::config {

struct GatewayRecord {
    pid_t pid = 0;
    std::uint64_t start_time = 0;  // the system's clock ticks since boot
    std::uint16_t port = 0;
    std::string configuration;  // lower-case hex SHA-256; empty when unread
};

std::string GatewayRecordFile(const std::string& data_folder);

// Replaces the record atomically; false when it could not be written.
bool WriteGatewayRecord(const std::string& data_folder, const GatewayRecord& record);

// Nothing when there is no record or it is not one.
std::optional<GatewayRecord> ReadGatewayRecord(const std::string& data_folder);

// Writes the record of a gateway that just said it listens: its id, its
// start time as the system gives it now, `port`, and the digest of the
// configuration file it was started with. False when the process is gone.
bool RecordStartedGateway(const std::string& data_folder, pid_t pid, std::uint16_t port,
                          const std::string& configuration_file);

// The recorded gateway, held, while it is still the process recorded;
// nothing otherwise.
std::optional<platform::PinnedProcess> PinRecordedGateway(const std::string& data_folder);

// The recorded gateway, held, while it is still the process recorded and
// was recorded listening on the port `url` names; nothing otherwise. No
// other user's program can listen where it does, so its listener is ours
// without a look into the socket tables.
std::optional<platform::PinnedProcess> PinRecordedGatewayAt(const std::string& data_folder,
                                                            std::string_view url);

// True when the recorded gateway still runs, listens on
// the port the address names, and was started with the configuration file
// as it is now: the gateway answering there is the one just configured.
bool RecordedGatewayServes(const std::string& data_folder, std::string_view url,
                           const std::string& configuration_file);

// Whether the gateway answering at `url` may be taken for the one
// configured: RecordedGatewayServes when there is a record; true without one
// (a gateway that never says it listens is never recorded).
bool AnsweringGatewayIsConfigured(const std::string& data_folder, std::string_view url,
                                  const std::string& configuration_file);

}  // namespace lumbra::config
