/*
 * Reads the organisation's daily and monthly spending caps from the context's policy and writes
 * them into the gateway document's "usage" object, either in memory or in a file. CapOf turns one
 * policy entry into a PolicyCap, PolicySpendingCapsOf gathers both caps, and
 * ApplyPolicySpendingCaps decides for each cap whether the document must change. The file variant
 * parses the file, applies the caps and rewrites the file only when something changed.
 */
#include "config/policy_spending_caps.h"

#include "app/app_context.h"
#include "app/log_file.h"
#include "app/settings_layout.h"
#include "app/settings_policy.h"
#include "config/json_text.h"
#include "config/model_price.h"
#include "config/styled_json.h"
#include "platform/atomic_file.h"

namespace lumbra::config {
namespace {

namespace settings = app::settings;

std::optional<PolicyCap> CapOf(const app::SettingsPolicy& policy,
                               const settings::PolicySetting& setting) {
    // No entry means the policy leaves this cap to the user, which the caller sees as nullopt.
    const app::SettingsPolicy::Entry* entry = policy.Find(setting.section, setting.key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    PolicyCap cap;
    cap.locked = entry->locked;
    // A blank value, such as "  ", keeps amount empty: a cap that says "no cap". Any other text
    // must parse to a positive amount, or the entry is passed over as if absent.
    if (entry->value.find_first_not_of(" \t") != std::string::npos) {
        const std::optional<double> amount = ParseAmount(entry->value);
        // Zero would stop every chat, and the gateway refuses it.
        if (!amount || *amount <= 0) {
            return std::nullopt;
        }
        cap.amount = amount;
    }
    return cap;
}

// A member holding JSON null counts as no cap, just like a missing member.
bool HasCap(const Json::Value& usage, const char* member) {
    return usage.isObject() && usage.isMember(member) && !usage[member].isNull();
}

}  // namespace

PolicySpendingCaps PolicySpendingCapsOf(const app::AppContext& context) {
    PolicySpendingCaps caps;
    if (context.policy != nullptr) {
        caps.daily = CapOf(*context.policy, settings::kDailySpendingCap);
        caps.monthly = CapOf(*context.policy, settings::kMonthlySpendingCap);
    }
    return caps;
}

bool ApplyPolicySpendingCaps(Json::Value& document, const app::AppContext& context) {
    const PolicySpendingCaps caps = PolicySpendingCapsOf(context);
    if (!caps.daily && !caps.monthly) {
        return false;
    }
    if (!document.isObject()) {
        return false;
    }
    // Read only when a preset asks: the user's file is not touched otherwise.
    std::optional<bool> chosen;
    // The lambda caches the setting, so it is read at most once, and only when the short-circuit
    // at the skip test reaches it.
    const auto user_chose = [&] {
        if (!chosen) {
            chosen = app::ReadSetting(context, settings::kSpendingCapsChosen) != 0;
        }
        return *chosen;
    };
    bool changed = false;
    for (const auto& [member, cap] :
         {std::pair{kDailyCapMember, caps.daily}, std::pair{kMonthlyCapMember, caps.monthly}}) {
        if (!cap) {
            continue;
        }
        // A copy: the subscript of a non-const value would add the member.
        const Json::Value usage = document.get("usage", Json::Value());
        // An unlocked cap is skipped when the document already has one, when the preset is "no
        // cap", or when the user has chosen caps. For example, a preset of 20, a document without
        // dailyCap and no choice yet writes 20. A locked cap always goes on.
        if (!cap->locked && (HasCap(usage, member) || !cap->amount || user_chose())) {
            continue;
        }
        if (cap->amount) {
            // 20 and 20.0 are the same cap.
            if (usage.isObject() && usage[member].isNumeric() &&
                usage[member].asDouble() == *cap->amount) {
                continue;
            }
            // A missing "usage", or one that is not an object, such as a string, is replaced by an
            // empty object before the member is set.
            if (!document["usage"].isObject()) {
                document["usage"] = Json::Value(Json::objectValue);
            }
            document["usage"][member] = *cap->amount;
            changed = true;
        } else if (HasCap(usage, member)) {
            document["usage"].removeMember(member);
            // An emptied "usage" is dropped entirely rather than left as {}.
            if (document["usage"].empty()) {
                document.removeMember("usage");
            }
            changed = true;
        }
    }
    return changed;
}

bool ApplyPolicySpendingCapsToFile(const std::string& file, const app::AppContext& context) {
    const auto text = platform::ReadWholeFile(file);
    if (!text) {
        return false;
    }
    auto document = ParseJsonText(*text);
    // A missing file, unparseable text, a non-object root or no change all return false and leave
    // the file untouched.
    if (!document || !document->isObject() || !ApplyPolicySpendingCaps(*document, context)) {
        return false;
    }
    app::LogLine("The spending caps of %s follow the organisation's policy again", file.c_str());
    return platform::ReplaceFileContents(file, StyledJson(*document), 0600,
                                         platform::ExistingMode::Replace);
}

}  // namespace lumbra::config
