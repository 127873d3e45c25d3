// The formatter's dialogs: "Update Control Settings" for one item of a tip (its font, tooltip,
// button action or tip-link target), and the font dialog "Select the Font for this String".
// Both run on the calling thread, inside the tip window's event (the tip waits for them).
#pragma once

#include <string>
#include <vector>

#include "help/tip_edit.h"
#include "help/tip_markup.h"
#include "help/tip_store.h"

namespace help {

// What the dialog sets for an item.
enum class TipItemKind { None, Run, Button, WebLink, TipLink, Bullet };
TipItemKind KindOfItem(const TipItem& item);

// The dialog's fields.
struct ItemSettingsForm {
  std::string font;  // run
  std::string tooltip;
  CallParts call;                       // button
  std::string link_proc, link_control;  // tip link
  bool operator==(const ItemSettingsForm&) const = default;
};
inline constexpr const char* kDefaultButtonTooltip = "Click here...";

// The fields as the item's settings fill them.
ItemSettingsForm FormFor(TipItemKind kind, const TipItem& item, const TipSettings& settings);
// Stores the kind's settings from the fields into the list (replacing or inserting each, with
// the item's text); a run's font also becomes the last font chosen.
void StoreItemSettings(TipItemKind kind, const TipItem& item, const ItemSettingsForm& form,
                       TipSettings& settings);

// "Update Control Settings" for the item; on "&OK" the settings are stored and the answer is
// true. `tips` fills the "Link to Tip:" list of a tip link.
bool twLinkTipSettings(const TipItem& item, TipSettings& settings,
                       const std::vector<TipStore::Name>& tips);

// "Select the Font for this String": the font text's name, size, colour and style; on OK
// `font` becomes the new font text and the answer is true.
bool ChooseTipFont(std::string& font);

}  // namespace help
