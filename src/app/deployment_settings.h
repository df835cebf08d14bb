#pragma once
// The deployment settings file ("deployment.ini" in the program folder): every
// server address and every value agreed with the maker's servers, read once at
// start-up. Nothing secret is compiled into the programs; secret values are
// held as SecretText, which cannot be passed to the log's printf-style
// formatting by accident.

#include <cstdint>
#include <string>

namespace lumbra::app {

inline constexpr char kDeploymentFileName[] = "deployment.ini";

// A secret value. Only reveal() hands out the text, so every use is visible.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string value) : value_(std::move(value)) {}

    const std::string& reveal() const { return value_; }
    bool empty() const { return value_.empty(); }

  private:
    std::string value_;
};

struct DeploymentSettings {
    std::string config_page;          // full address of the config page
    std::string config_server_base;   // primary configuration server
    std::string standby_server_base;  // standby configuration server
    std::string download_server;      // host part of the bundle addresses
    std::string update_server;
    std::string product_site;
    std::string object_store_endpoint_form;  // "%s" stands for the account id
    // A second desktop launcher placed with Parlette's, to a site of the
    // maker; none when either is empty.
    std::string promotion_name;
    std::string promotion_address;

    SecretText config_sign_suffix;  // base64 of 16 bytes
    SecretText credential_key;      // base64 of 16 bytes
    SecretText skin_password;
    SecretText http_user;
    SecretText http_password;
    std::uint16_t language_mask = 0;
    std::string update_public_key;  // base64 of the Ed25519 public key
};

// Missing keys read as empty (and a zero mask); a missing file gives all empty.
DeploymentSettings LoadDeploymentSettings(const std::string& path);

}  // namespace lumbra::app
