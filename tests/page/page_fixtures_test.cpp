// The page tests feed the page with recorded catalog lists. These checks keep
// the recordings honest: they are exactly what the program sends today for
// the shipped catalog in English. After a deliberate change of the catalog
// or of the list format, rewrite them with LUMBRA_UPDATE_PAGE_FIXTURES=1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "catalog_lists.h"
#include "page_view.h"

namespace lumbra::test {
namespace {

struct Recording {
    const char* name;
    const char* state;
};

TEST(PageFixtures, RecordedListsAreWhatTheProgramSendsForTheShippedCatalog) {
    const bool update = std::getenv("LUMBRA_UPDATE_PAGE_FIXTURES") != nullptr;
    for (const Recording& recording :
         {Recording{"fresh", kFreshState}, Recording{"returning", kReturningState}}) {
        SCOPED_TRACE(recording.name);
        const CatalogLists lists = MakeCatalogLists(0, recording.state);
        const std::string models = std::string(recording.name) + "_models.b64";
        const std::string agents = std::string(recording.name) + "_agents.b64";
        if (update) {
            const std::string folder = SOURCE_ROOT "/tests/fixtures/page/";
            std::ofstream(folder + models) << lists.models << "\n";
            std::ofstream(folder + agents) << lists.agents << "\n";
        }
        EXPECT_EQ(ReadFixture(models), lists.models);
        EXPECT_EQ(ReadFixture(agents), lists.agents);
    }
}

}  // namespace
}  // namespace lumbra::test
