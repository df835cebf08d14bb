#pragma once
// The two servers an installed program talks to in the update tests: the
// configuration server, and the update server handing out the signed
// release of a folder.

#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "signing_key.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"

namespace lumbra::test {

class ReleaseServers {
  public:
    // The servers' files go to `folder`; the update server offers the
    // release made in `release_folder`.
    ReleaseServers(const std::string& folder, const std::string& release_folder) {
        WriteFile(folder + "/creds.json",
                  R"({"aid":"acct","ak":"AK","sk":"SK","bucket":"bundles"})");
        config_ = std::make_unique<LoopbackPeer>(
            "server/peers/config_server.js",
            std::vector<std::string>{"--settings", DIST_DIR "/deployment.ini", "--credentials",
                                     folder + "/creds.json"});
        Json::Value service;
        service["dataFolder"] = folder;
        service["releaseFolder"] = release_folder;
        service["updateServer"]["port"] = 0;
        service["updateServer"]["publicKey"] = SigningKey::Fixture().PublicKeyBase64();
        WriteFile(folder + "/service.json",
                  Json::writeString(Json::StreamWriterBuilder(), service));
        update_ = std::make_unique<LoopbackPeer>(
            "server/main.js", std::vector<std::string>{"--config", folder + "/service.json",
                                                       "--role", "update", "--port", "0"});
    }

    // Makes the program folder's deployment.ini name these servers.
    void ServeProgramFolder(const std::string& program_folder) const {
        const std::string deployment = program_folder + "/deployment.ini";
        platform::ini::WriteText(deployment, "Servers", "UpdateServer", update_->Url());
        platform::ini::WriteText(deployment, "Servers", "ConfigPage", config_->Url("/api/config"));
    }

    LoopbackPeer& update() const { return *update_; }

  private:
    std::unique_ptr<LoopbackPeer> config_;
    std::unique_ptr<LoopbackPeer> update_;
};

}  // namespace lumbra::test
