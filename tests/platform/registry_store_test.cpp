/*
 * Exercises a file-backed store of typed values under registry-style keys. Text and numbers are
 * written, read back under names in another letter case, kept apart by type and key, and deleted
 * one at a time. It also checks where the current user's store file lies.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lumbra::platform {
namespace {

constexpr char kKey[] = "Software\\LumbraKestrune";

TEST(RegistryStore, ValuesKeepTheirTypeAndText) {
    test::TempDir dir;
    RegistryStore store(dir / "nested/registry.ini");
    EXPECT_FALSE(store.ReadText(kKey, "SoftwareVersion").has_value());

    // The text keeps its outer spaces, backslash, quotes and newline, and the number is the
    // largest 32-bit unsigned value.
    ASSERT_TRUE(store.WriteText(kKey, "patch", "  1.0.3 \\ \"x\"\nline2  "));
    ASSERT_TRUE(store.WriteNumber(kKey, "UpdateDay", 4294967295u));
    EXPECT_EQ(store.ReadText(kKey, "PATCH"), "  1.0.3 \\ \"x\"\nline2  ");
    EXPECT_EQ(store.ReadNumber(kKey, "updateday"), 4294967295u);

    // A typed query of another type finds nothing.
    EXPECT_FALSE(store.ReadNumber(kKey, "patch").has_value());
    EXPECT_FALSE(store.ReadText(kKey, "UpdateDay").has_value());
    EXPECT_FALSE(store.ReadText("Software\\Other", "patch").has_value());

    ASSERT_TRUE(store.DeleteValue(kKey, "patch"));
    EXPECT_FALSE(store.ReadText(kKey, "patch").has_value());
    EXPECT_EQ(store.ReadNumber(kKey, "UpdateDay"), 4294967295u);
}

TEST(RegistryStore, CurrentUserStoreFollowsConfigHome) {
    test::TempDir dir;
    test::ScopedEnv config("XDG_CONFIG_HOME", dir / "cfg");
    EXPECT_EQ(RegistryStore::ForCurrentUser().file(), dir / "cfg/LumbraKestrune/registry.ini");
}

}  // namespace
}  // namespace lumbra::platform
