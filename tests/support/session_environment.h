// What a test run decided about the desktop session, for programs that a
// test starts with an environment of its own.
//
// The suite runs every test on one shared X server. A program there that
// finds no session bus would launch one through the X server (and with it
// an accessibility bus), which outlives the program and which every later
// program on that display then shares; `./dev` therefore turns the
// accessibility bridge off and names no usable session bus. Programs that
// the tests start must keep those choices.

#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace lumbra::test {

// "NAME=value" for NO_AT_BRIDGE and, unless `own_bus`, for
// DBUS_SESSION_BUS_ADDRESS, each when the test process has it.
inline std::vector<std::string> SessionVariables(bool own_bus = false) {
    std::vector<std::string> entries;
    for (const char* name : {"NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && !(own_bus && std::string(name) == "DBUS_SESSION_BUS_ADDRESS")) {
            entries.push_back(std::string(name) + "=" + value);
        }
    }
    return entries;
}

}  // namespace lumbra::test
