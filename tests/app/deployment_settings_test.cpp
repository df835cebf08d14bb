/*
 * Loads the shipped deployment settings and checks that every server address points at the
 * loopback host and that each credential has its expected length; a missing file must give empty
 * strings and a zero mask rather than fail.
 */
#include "app/deployment_settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

TEST(DeploymentSettings, ShippedFilePointsAtLoopbackAndHoldsEverySecret) {
    const DeploymentSettings settings =
        LoadDeploymentSettings(SOURCE_ROOT "/resources/deployment.ini");
    // Pointers let the seven address fields be walked in one loop without copying, and any failing
    // value is streamed into the message.
    for (const std::string* address :
         {&settings.config_page, &settings.config_server_base, &settings.standby_server_base,
          &settings.download_server, &settings.update_server, &settings.product_site,
          &settings.object_store_endpoint_form}) {
        EXPECT_TRUE(address->starts_with("http://127.0.0.1:")) << *address;
    }
    // Apart from the user name, only lengths are checked, so the stored values are never fixed by
    // the test.
    EXPECT_EQ(settings.skin_password.reveal().size(), 16u);
    EXPECT_EQ(settings.http_user.reveal(), "root");
    EXPECT_EQ(settings.http_password.reveal().size(), 4u);
    EXPECT_EQ(settings.config_sign_suffix.reveal().size(), 24u);  // base64 of 16 bytes
    EXPECT_EQ(settings.credential_key.reveal().size(), 24u);
    EXPECT_NE(settings.language_mask, 0);
    // A build is given its release key; the shipped file trusts none.
    EXPECT_TRUE(settings.update_public_key.empty());
}

TEST(DeploymentSettings, MissingFileGivesEmptyValues) {
    test::TempDir dir;
    const DeploymentSettings settings = LoadDeploymentSettings(dir / "deployment.ini");
    EXPECT_TRUE(settings.config_page.empty());
    EXPECT_TRUE(settings.skin_password.empty());
    EXPECT_EQ(settings.language_mask, 0);
}

}  // namespace
}  // namespace lumbra::app
