#pragma once
// The spending caps as a settings layout shows them: the fields
// "edtDailyCap" and "edtMonthlyCap" (empty: no cap) and, beside each, a
// label "labDailyCurrency" / "labMonthlyCurrency" naming the currency the
// amounts are in. Corvane's settings and Parlette's use the same names, and
// both write through gateway/spending_caps.h, so the gateway's file has one
// writer of its caps.

#include "ui/window.h"

namespace lumbra::dialogs {

inline constexpr char kDailyCapField[] = "edtDailyCap";
inline constexpr char kMonthlyCapField[] = "edtMonthlyCap";

// Fills the fields from the gateway's file of the data folder.
void ShowSpendingCaps(ui::Window& window);

// Empties the fields of the caps the organisation does not lock: no cap
// until the user sets one.
void ClearSpendingCaps(ui::Window& window);

// A cap the organisation locks (app/settings_policy.h) shows the policy's
// amount in a disabled field, and the caps' heading "labCaps" says so.

// Writes the caps as typed into the gateway's file; false, after telling
// the user, when one of them is not an amount (nothing is written then). A
// layout without the fields has nothing to apply. A locked cap keeps the
// policy's amount; a change marks the caps as the user's own choice.
bool ApplySpendingCaps(ui::Window& window);

}  // namespace lumbra::dialogs
