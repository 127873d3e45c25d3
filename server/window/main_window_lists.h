// What the main window last showed of the mailbox list, the row logs and the text logs, so that
// the model changes only when they did.
#pragma once

#include <string>
#include <vector>

#include "server/window/main_window.h"

namespace server {

struct MainWindow::ListStamps {
  std::vector<std::vector<std::string>> mailboxes;
  std::string client_log;  // count and first row of the SMTP client log
  std::string server_log;
  std::string log_data, pop_client_log, dun_log, pop_server_log;
};

// Rows of a row log the window shows at most (the newest).
constexpr size_t kShownLogRows = 1000;
// The shortest time between two refreshes of the lists asked for by stored messages.
constexpr int64_t kListsRefreshMs = 250;

// The style word of a log kind.
std::string LogKindStyle(int32_t kind);

}  // namespace server
