#pragma once
// The product's language in the process environment. gettext, and with it
// every text GTK draws itself (the file chooser's buttons, its places), takes
// its language from LANGUAGE, read from the environment only; setting it in
// a running program is not safe once threads run. So a program whose
// environment does not name the product's language starts itself again
// with LANGUAGE in the new process's environment, before anything else runs.
// The web views read the same variable for their preferred languages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::app {

// "ar_EG:ar" for Arabic: gettext's list for a language code of the table.
std::string GettextLanguages(std::uint32_t language_code);

// The environment `environment` ("NAME=value" entries) with LANGUAGE naming
// the language `language_code`, and messages in a UTF-8 locale where they
// were in plain "C" (gettext ignores LANGUAGE there); empty when it already
// serves that language as it is.
std::optional<std::vector<std::string>> EnvironmentForLanguage(
    const std::vector<std::string>& environment, std::uint32_t language_code);

// This process's environment, one "NAME=value" entry each.
std::vector<std::string> CurrentEnvironment();

// Replaces the running program with itself, same arguments, when its
// environment does not serve `language_code`; returns when nothing needs
// doing or the program cannot be started again.
void RestartInLanguage(std::uint32_t language_code, char** argv);

}  // namespace lumbra::app
