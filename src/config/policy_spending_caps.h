#pragma once
// The spending caps an organisation presets or locks (app/settings_policy.h,
// keys DailySpendingCap and MonthlySpendingCap) brought into the gateway's
// configuration document, whose `usage.dailyCap` and `usage.monthlyCap` the
// gateway holds to. The policy's value is an amount in the catalog's
// currency; an empty value is no cap, and a value that is no amount is
// passed over.
//
// A locked cap is the document's whatever it held: the programs write it at
// start, before every start of the gateway and with every write of the
// file, so a hand edit or a restored file does not keep another amount for
// longer than until then. A preset cap fills in a cap the document lacks
// until the user chooses caps in a settings dialog
// (settings::kSpendingCapsChosen), after which a cap the user left off
// stays off.

#include <json/value.h>

#include <optional>
#include <string>

namespace lumbra::app {
struct AppContext;
}

namespace lumbra::config {

// The document's member names under "usage".
inline constexpr char kDailyCapMember[] = "dailyCap";
inline constexpr char kMonthlyCapMember[] = "monthlyCap";

struct PolicyCap {
    std::optional<double> amount;  // none: no cap
    bool locked = false;
};

struct PolicySpendingCaps {
    std::optional<PolicyCap> daily;  // none: the policy leaves the cap to the user
    std::optional<PolicyCap> monthly;
};

PolicySpendingCaps PolicySpendingCapsOf(const app::AppContext& context);

// Sets the document's caps as the context's policy has them. True when the
// document changed.
bool ApplyPolicySpendingCaps(Json::Value& document, const app::AppContext& context);

// The same on a kestrune.json file, replaced (atomically, owner-only) only
// when it changed; a missing or invalid file is left as it is. True when the
// file was written.
bool ApplyPolicySpendingCapsToFile(const std::string& file, const app::AppContext& context);

}  // namespace lumbra::config
