#include "ui/skin_resources.h"

#include <gtest/gtest.h>

#include "app/deployment_settings.h"

namespace lumbra::ui {
namespace {

// Every shipped pack opens with the deployment password, and only with it.
TEST(SkinResources, ShippedPacksNeedTheirPassword) {
    const std::string password =
        app::LoadDeploymentSettings(DIST_DIR "/deployment.ini").skin_password.reveal();
    for (const char* suffix : {"en", "pt", "fr", "ar", "ru", "jp", "tr", "se", "id", "de", "es",
                               "cy", "tk", "il", "ko", "it", "nl", "pl", "cz", "md", "hu", "dk"}) {
        for (const std::string prefix : {"skin_", "skin_chat_"}) {
            const std::string pack = DIST_DIR "/skin/" + prefix + suffix + ".skin";
            for (const char* layout :
                 {"skin.xml", "main_menu.xml", "Default.xml", "dlg_message.xml"}) {
                const auto xml = ReadZipEntry(pack, layout, password);
                ASSERT_TRUE(xml.has_value()) << pack << " " << layout;
                EXPECT_EQ(xml->find("%["), std::string::npos) << pack << " " << layout;
            }
            EXPECT_FALSE(ReadZipEntry(pack, "skin.xml", "wrong password").has_value()) << pack;
            const bool rtl = std::string(suffix) == "ar" || std::string(suffix) == "il";
            EXPECT_EQ(ReadZipEntry(pack, "skin.xml", password)->find("direction=\"rtl\"") !=
                          std::string::npos,
                      rtl)
                << pack;
        }
    }
    EXPECT_FALSE(ReadZipEntry(DIST_DIR "/skin/skin_xx.skin", "skin.xml", password).has_value());
}

}  // namespace
}  // namespace lumbra::ui
