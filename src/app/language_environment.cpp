/*
 * Works on the environment as a list of "NAME=value" strings. It finds the locale that governs
 * messages and compares its language with the list the product language needs. It yields either
 * nothing or a changed copy with LANGUAGE and, if needed, a UTF-8 messages locale.
 * RestartInLanguage feeds the process's own environment through EnvironmentForLanguage and
 * re-executes the program with the result. Every helper reads or edits a copy, so the live
 * environment is never changed in place.
 */
#include "app/language_environment.h"

#include <unistd.h>

#include <string_view>

#include "app/language_table.h"
#include "platform/file_system.h"

namespace lumbra::app {
namespace {

std::optional<std::string_view> Value(const std::vector<std::string>& environment,
                                      std::string_view name) {
    for (const std::string& entry : environment) {
        // The '=' right after the name keeps "LANG" from matching "LANGUAGE=..."; the first
        // matching entry wins.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return std::string_view(entry).substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The locale that decides the language of messages, as the C library picks
// it: LC_ALL, else LC_MESSAGES, else LANG; "C" when none is set.
std::string_view MessagesLocale(const std::vector<std::string>& environment) {
    for (const std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty value counts as unset and passes on to the next variable.
        if (const auto value = Value(environment, name); value && !value->empty()) {
            return *value;
        }
    }
    return "C";
}

bool PlainC(std::string_view locale) {
    return locale == "C" || locale == "POSIX";
}

// "ar" of "ar_EG.UTF-8"; "en" for the untranslated "C" locales, whose
// messages are the English originals.
std::string_view LanguageOf(std::string_view locale) {
    if (PlainC(locale) || locale.rfind("C.", 0) == 0) {
        return "en";
    }
    // Cuts at the first '_', '.' or '@': "ar_EG.UTF-8" and "ar@x" give "ar", and a locale with
    // none of them is returned whole.
    return locale.substr(0, locale.find_first_of("_.@"));
}

void Put(std::vector<std::string>& environment, std::string_view name, const std::string& value) {
    // Every entry of that name is removed first, so the new value is the only one.
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    });
    environment.push_back(std::string(name) + "=" + value);
}

}  // namespace

std::string GettextLanguages(std::uint32_t language_code) {
    const std::string locale(LanguageRowFor(language_code).locale_name);
    // Row locale "ar_EG" gives "ar_EG:ar": the exact locale, then its bare language.
    return locale + ":" + std::string(LanguageOf(locale));
}

std::optional<std::vector<std::string>> EnvironmentForLanguage(
    const std::vector<std::string>& environment, std::uint32_t language_code) {
    const std::string wanted = GettextLanguages(language_code);
    const std::string_view messages = MessagesLocale(environment);
    const auto language = Value(environment, "LANGUAGE");
    // With LANGUAGE set, it must match the wanted list exactly and messages must not be plain C.
    // Otherwise it is enough that the languages match, e.g. LANG=ar_SA.UTF-8 serves "ar_EG:ar".
    const bool served = language ? (*language == wanted && !PlainC(messages))
                                 : LanguageOf(messages) == LanguageOf(wanted);
    if (served) {
        return std::nullopt;
    }
    std::vector<std::string> changed = environment;
    Put(changed, "LANGUAGE", wanted);
    if (PlainC(messages)) {
        // Only the messages move to UTF-8; numbers, dates and sorting stay.
        Put(changed, Value(environment, "LC_ALL") ? "LC_ALL" : "LC_MESSAGES", "C.UTF-8");
    }
    return changed;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> entries;
    // Guards a null environ as well as its terminating null entry.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

void RestartInLanguage(std::uint32_t language_code, char** argv) {
    const auto environment = EnvironmentForLanguage(CurrentEnvironment(), language_code);
    if (!environment) {
        return;
    }
    std::vector<char*> entries;
    for (const std::string& entry : *environment) {
        // The pointers point into the strings of `environment`, which lives until execve, the
        // point where they are used.
        entries.push_back(const_cast<char*>(entry.c_str()));
    }
    entries.push_back(nullptr);
    // The running program's file is started, not argv[0], which may name something else or
    // nothing.
    const std::string program = platform::RunningProgramFile();
    ::execve(program.c_str(), argv, entries.data());
    // Still here: the program runs on in the environment it has.
}

}  // namespace lumbra::app
