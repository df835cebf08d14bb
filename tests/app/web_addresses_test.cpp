// The fixed web addresses formed from the deployment settings, and the
// maker's second launcher read from them.

#include <gtest/gtest.h>

#include "app/deployment_settings.h"
#include "app/endpoints.h"
#include "support/temp_dir.h"

namespace lumbra::app {
namespace {

TEST(Endpoints, PathsFollowTheHostsOfTheDeploymentSettings) {
    // Hosts with and without a trailing slash must give the same addresses, with one slash before
    // each path.
    for (const char* slash : {"", "/"}) {
        SCOPED_TRACE(slash);
        DeploymentSettings settings;
        settings.update_server = std::string("https://update.example:8443") + slash;
        settings.product_site = std::string("https://www.example") + slash;
        const EndpointTable table = BuildEndpointTable(settings);
        EXPECT_EQ(table.new_version_page, "https://update.example:8443/kr/update/newversion.htm");
        EXPECT_EQ(table.patch_version_page,
                  "https://update.example:8443/vx/update/patchversion.htm");
        EXPECT_EQ(table.change_log, "https://update.example:8443/kr/update/version.htm");
        EXPECT_EQ(table.setup_program,
                  "https://update.example:8443/kr/update/LumbraKestruneSetup.exe");
        EXPECT_EQ(table.catalog, "https://update.example:8443/kr/cd.cab");
        EXPECT_EQ(table.patch_library, "https://update.example:8443/vx/update/patch.dll.cab");
        EXPECT_EQ(table.support_page, "https://www.example/chat");
        EXPECT_EQ(table.terms_page, "https://www.example/tos.html");
        // The tutorial address carries the locale name and page number in the query as given, -1
        // included.
        EXPECT_EQ(TutorialAddress(table, "en_GB", -1),
                  "https://www.example/tutorials?lc=en_GB&p=-1");
        EXPECT_EQ(TutorialAddress(table, "ja_JP", 12),
                  "https://www.example/tutorials?lc=ja_JP&p=12");
    }
}

TEST(Endpoints, PromotionLauncherComesFromTheDeploymentSettings) {
    test::TempDir dir;
    test::WriteFile(
        dir / "deployment.ini",
        "[Promotion]\nShortcutName=Lumbra Tools\nShortcutAddress=https://tools.example/\n");
    // The Promotion section's ShortcutName and ShortcutAddress are taken as written, trailing
    // slash kept.
    const DeploymentSettings settings = LoadDeploymentSettings(dir / "deployment.ini");
    EXPECT_EQ(settings.promotion_name, "Lumbra Tools");
    EXPECT_EQ(settings.promotion_address, "https://tools.example/");
    // The deployment file shipped in the source tree is read as well.
    const DeploymentSettings shipped =
        LoadDeploymentSettings(SOURCE_ROOT "/resources/deployment.ini");
    EXPECT_TRUE(shipped.promotion_name.empty());  // the shipped settings place none
}

}  // namespace
}  // namespace lumbra::app
