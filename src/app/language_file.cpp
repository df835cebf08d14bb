#include "app/language_file.h"

#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "app/app_context.h"
#include "app/language_choice.h"
#include "platform/gobject_ptr.h"
#include "platform/unique_fd.h"

namespace lumbra::app {
namespace {

using platform::GObjectPtr;

// Reads the whole file under a shared lock: writers that respect the lock
// wait, and the bytes parsed are one consistent version of the file.
std::optional<std::string> ReadLocked(const std::string& file) {
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ReadSectionStream(const std::string& file, std::string_view section) {
    const auto bytes = ReadLocked(file);
    if (!bytes) {
        return std::nullopt;
    }
    GObjectPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes->data()),
                                                    static_cast<gsf_off_t>(bytes->size()), FALSE));
    if (!input) {
        return std::nullopt;
    }
    GObjectPtr<GsfInfile> storage(gsf_infile_msole_new(input.get(), nullptr));
    if (!storage) {
        return std::nullopt;
    }
    const std::string name(section);
    GObjectPtr<GsfInput> stream(gsf_infile_child_by_name(storage.get(), name.c_str()));
    if (!stream) {
        return std::nullopt;
    }
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || static_cast<std::size_t>(size) >= kMaxSectionBytes) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    if (size > 0 && gsf_input_read(stream.get(), static_cast<std::size_t>(size),
                                   reinterpret_cast<guint8*>(content.data())) == nullptr) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::string> CurrentText(const AppContext& context, std::string_view key,
                                       std::string_view section) {
    return ReadLanguageText(LanguageFilePath(context), section, key,
                            context.deployment.language_mask);
}

}  // namespace

std::optional<std::string> ReadLanguageText(const std::string& file, std::string_view section,
                                            std::string_view key, std::uint16_t mask) {
    auto stream = ReadSectionStream(file, section);
    if (!stream) {
        return std::nullopt;
    }
    ScrambleWords(*stream, mask);
    return FindEntry(*stream, key);
}

std::string GetText(const AppContext& context, std::string_view key, std::string_view section) {
    const auto value = CurrentText(context, key, section);
    return value && !value->empty() ? *value : std::string(key);
}

std::string GetTextOrEmpty(const AppContext& context, std::string_view key,
                           std::string_view section) {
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
        ok = ok && child &&
             gsf_output_write(child.get(), bytes.size(),
                              reinterpret_cast<const guint8*>(bytes.data())) &&
             gsf_output_close(child.get());
    }
    ok = gsf_output_close(GSF_OUTPUT(storage.get())) && ok;
    ok = (gsf_output_is_closed(sink.get()) || gsf_output_close(sink.get())) && ok;
    return ok;
}

bool WriteLanguageFile(const std::string& file,
                       const std::map<std::string, LanguageEntries>& sections, std::uint16_t mask) {
    std::map<std::string, std::string> streams;
    for (const auto& [name, entries] : sections) {
        std::string stream = EncodeEntries(entries);
        ScrambleWords(stream, mask);
        streams.emplace(name, std::move(stream));
    }
    return WriteCompoundFile(file, streams);
}

}  // namespace lumbra::app
