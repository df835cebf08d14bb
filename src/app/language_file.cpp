/*
 * Answers text lookups from the current language file through the parsed-file cache, and writes
 * language files. A lookup uses the context's language file path and the deployment mask. GetText
 * falls back to the key, GetTextOrEmpty to empty text, and the overloads without a context use
 * App(). Writing encodes each section's entries, scrambles them with the mask and stores each as a
 * stream of a compound file through libgsf.
 */
#include "app/language_file.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>

#include "app/app_context.h"
#include "app/language_choice.h"
#include "app/language_file_cache.h"
#include "platform/gobject_ptr.h"

namespace lumbra::app {
namespace {

using platform::GObjectPtr;

std::optional<std::string> CurrentText(const AppContext& context, std::string_view key,
                                       std::string_view section) {
    // ReadLanguageText takes the section before the key, the reverse of this helper's order.
    return ReadLanguageText(LanguageFilePath(context), section, key,
                            context.deployment.language_mask);
}

}  // namespace

std::optional<std::string> ReadLanguageText(const std::string& file, std::string_view section,
                                            std::string_view key, std::uint16_t mask) {
    const auto parsed = CachedLanguageFile(file, mask);
    // A file that cannot be read or parsed answers every lookup with nothing.
    return parsed ? parsed->Find(section, key) : std::nullopt;
}

std::string GetText(const AppContext& context, std::string_view key, std::string_view section) {
    const auto value = CurrentText(context, key, section);
    // An empty value also gives the key, so a missing "RestartApp" text shows as "RestartApp".
    return value && !value->empty() ? *value : std::string(key);
}

std::string GetTextOrEmpty(const AppContext& context, std::string_view key,
                           std::string_view section) {
    // An empty value stays empty here.
    return CurrentText(context, key, section).value_or(std::string());
}

std::string GetText(std::string_view key, std::string_view section) {
    return GetText(App(), key, section);
}

std::string GetTextOrEmpty(std::string_view key, std::string_view section) {
    return GetTextOrEmpty(App(), key, section);
}

bool WriteCompoundFile(const std::string& file, const std::map<std::string, std::string>& streams) {
    GObjectPtr<GsfOutput> sink(gsf_output_stdio_new(file.c_str(), nullptr));
    if (!sink) {
        return false;
    }
    GObjectPtr<GsfOutfile> storage(gsf_outfile_msole_new(sink.get()));
    if (!storage) {
        return false;
    }
    bool ok = true;
    for (const auto& [name, bytes] : streams) {
        GObjectPtr<GsfOutput> child(gsf_outfile_new_child(storage.get(), name.c_str(), FALSE));
        // Once a stream fails, ok stays false and the remaining children are created but not
        // written.
        ok = ok && child &&
             gsf_output_write(child.get(), bytes.size(),
                              reinterpret_cast<const guint8*>(bytes.data())) &&
             gsf_output_close(child.get());
    }
    // The storage is closed even after a failure, after all its children, and its result joins ok.
    ok = gsf_output_close(GSF_OUTPUT(storage.get())) && ok;
    // Closing the storage may already have closed the sink; it is closed here only if it is still
    // open.
    ok = (gsf_output_is_closed(sink.get()) || gsf_output_close(sink.get())) && ok;
    return ok;
}

bool WriteLanguageFile(const std::string& file,
                       const std::map<std::string, LanguageEntries>& sections, std::uint16_t mask) {
    std::map<std::string, std::string> streams;
    for (const auto& [name, entries] : sections) {
        std::string stream = EncodeEntries(entries);
        // The reader applies ScrambleWords with the same mask to the stream bytes, so a file must
        // be read with the mask it was written with.
        ScrambleWords(stream, mask);
        streams.emplace(name, std::move(stream));
    }
    return WriteCompoundFile(file, streams);
}

}  // namespace lumbra::app
