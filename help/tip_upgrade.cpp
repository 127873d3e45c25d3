#include "help/tip_upgrade.h"

#include <algorithm>

#include "help/tip_store.h"
#include "rt/prompt.h"
#include "rt/window.h"

namespace help {
namespace {

// The wait window: the conversion runs as soon as it opens, and the bar follows it.
class UpgradeWindow : public rt::Window {
 public:
  explicit UpgradeWindow(const std::string& path)
      : Window("twUpgradeTipFile", "Please wait... upgrading Tipwell Tip file...",
               {40, 40, 220, 34}),
        path_(path) {
    bar_ = Add(rt::ControlKind::Progress, "?Progress", "", {8, 10, 204, 12});
  }

  int TakeWindowEvent() override {
    if (EventNo() != rt::EVENT_OpenWindow) return rt::Level_Benign;
    rc_ = ConvertTipFile(path_, message_, [this](size_t done, size_t total) {
      SetRange(bar_, 0, int(std::max<size_t>(total, 1)));
      SetValue(bar_, std::to_string(done));
    });
    Close();
    return rt::Level_Benign;
  }

  int rc_ = 0;
  std::string message_;

 private:
  std::string path_;
  int bar_ = 0;
};

}  // namespace

int twUpgradeTipFile(const std::string& path) {
  UpgradeWindow w(path);
  w.Run();
  if (!w.message_.empty()) rt::Message(w.message_);
  return w.rc_;
}

}  // namespace help
