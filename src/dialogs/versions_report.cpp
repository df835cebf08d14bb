/*
 * Builds the plain-text versions report of the support bundle, one "Label: value" line each. The
 * values come from the app context, the environment, the os-release files, the GTK and WebKitGTK
 * libraries in use, and the gateway's package and configuration files. Each helper returns an
 * empty string when it cannot tell, and OrUnknown turns that into "unknown", so every label
 * appears whatever is missing.
 */
#include "dialogs/versions_report.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

#include "app/app_context.h"
#include "config/json_text.h"
#include "gateway/gateway_port.h"
#include "platform/atomic_file.h"
#include "provision/environment_check.h"

namespace lumbra::dialogs {
namespace {

std::string OrUnknown(const std::string& text) {
    return text.empty() ? "unknown" : text;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both end up as "unknown".
    return value == nullptr ? std::string() : std::string(value);
}

// PRETTY_NAME of os-release, unquoted.
std::string Distribution() {
    // The first file with a PRETTY_NAME line wins; a file that does not exist reads no lines, and
    // the next one is tried.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) {
                continue;
            }
            // 12 is the length of "PRETTY_NAME="; PRETTY_NAME="Some OS 1" gives Some OS 1 once the
            // matching quotes are cut.
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

// The WebKitGTK the process uses, asked of the library itself (loaded
// already by either program's web view, else loaded for the question).
std::string WebKitVersion() {
    // RTLD_LOCAL keeps the library's symbols out of the global scope; the dlclose below drops only
    // this reference to the library.
    void* library = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        return {};
    }
    using Part = unsigned (*)();
    std::string version;
    const char* parts[] = {"webkit_get_major_version", "webkit_get_minor_version",
                           "webkit_get_micro_version"};
    for (const char* name : parts) {
        const auto part = reinterpret_cast<Part>(::dlsym(library, name));
        if (part == nullptr) {
            // A missing function empties the whole version, so no partial version such as "2.44"
            // is reported.
            version.clear();
            break;
        }
        // The parts are joined with dots: 2, 44 and 1 become "2.44.1".
        version += (version.empty() ? "" : ".") + std::to_string(part());
    }
    ::dlclose(library);
    return version;
}

std::string GatewayVersion(const app::AppContext& context) {
    const auto text = platform::ReadWholeFile(provision::PluginFolder(context) +
                                              "/node_modules/kestrune/package.json");
    // An unreadable file, text that is not JSON or a "version" that is not a string all give an
    // empty string.
    const auto package = text ? config::ParseJsonText(*text) : std::nullopt;
    return package && package->isObject() && (*package)["version"].isString()
               ? (*package)["version"].asString()
               : std::string();
}

}  // namespace

std::string VersionsReport(const app::AppContext& context) {
    // gtk_get_*_version report the GTK library loaded at run time, not the headers built against.
    const std::string gtk = std::to_string(gtk_get_major_version()) + "." +
                            std::to_string(gtk_get_minor_version()) + "." +
                            std::to_string(gtk_get_micro_version());
    // The port is read from the gateway's configuration file in the data folder.
    return "Product: " + context.product_name +
           "\nProgram: " + (context.program == app::ProgramKind::Corvane ? "Corvane" : "Parlette") +
           "\nVersion: " + context.version_text + "\nSystem: " + OrUnknown(context.os_name) +
           "\nDistribution: " + OrUnknown(Distribution()) +
           "\nDesktop: " + OrUnknown(Variable("XDG_CURRENT_DESKTOP")) +
           "\nSession type: " + OrUnknown(Variable("XDG_SESSION_TYPE")) + "\nGTK: " + gtk +
           "\nWebKitGTK: " + OrUnknown(WebKitVersion()) +
           "\nGateway: " + OrUnknown(GatewayVersion(context)) + ", port " +
           std::to_string(
               config::GatewayPortOfFile(config::GatewayConfigFile(context.data_folder))) +
           "\n";
}

}  // namespace lumbra::dialogs
