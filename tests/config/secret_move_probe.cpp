// Moves the secrets of a data folder's Config.ini into the session's keyring
// as Corvane's start does, and is killed by the system right after the
// keyring confirmed the write number given: a program that ends between two
// writes.
//
//   secret_move_probe <Config.ini> <writes before the kill> <name>...

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/secret_store.h"

int main(int argc, char** argv) {
    using namespace lumbra;
    if (argc < 4) {
        return 2;
    }
    auto keyring = platform::Keyring::Connect(app::kDataFolderName);
    if (!keyring) {
        return 3;
    }
    const app::SecretStore store(argv[1], std::move(keyring));
    const int kill_after = std::atoi(argv[2]);
    int written = 0;
    store.MoveToKeyring(std::vector<std::string>(argv + 3, argv + argc), [&](std::string_view) {
        if (++written == kill_after) {
            ::raise(SIGKILL);
        }
    });
    return 0;
}
