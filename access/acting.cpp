// Who acts: every change the library's windows make (operators, groups, levels, rights) is
// checked, when it is taken, against the operator of the console session that takes it, and
// written to the login log with that operator and session. A window opened by a supervisor
// does not lend the supervisor's rights to whoever drives it later (another operator logged in
// at the same browser, or a supervisor demoted meanwhile).
#include "access/access.h"
#include "access/login_guard.h"
#include "access/security.h"
#include "access/users.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace security {

bool ActingSupervisor(int32_t app) {
  SecurityHold hold;
  const Session* s = FindSession(app);
  if (!s) return false;
  // The program's own session (nobody needs to log in) has no operator row to read again.
  if (s->op == 0) return s->access == kLevelSupervisor;
  return AccessValue(app, s->op, kRowLevel) == kLevelSupervisor;
}

std::string ActingWho(int32_t app) {
  std::string who = OperatorNameLookup(app);
  if (who.empty()) who = "(no operator)";
  const int desk = rt::CurrentDesk();
  return "Operator [" + who + "] " +
         (desk == 0 ? std::string("(the program)") : "(" + rt::DeskName(desk) + ")");
}

void AuditChange(int32_t app, const std::string& what) {
  WriteLoginLog(ActingWho(app) + " " + what);
}

bool MayChangeUsers(int32_t app, const std::string& what) {
  if (ActingSupervisor(app)) return true;
  WriteLoginLog(ActingWho(app) + " was refused: " + what + " (supervisors only)");
  SecurityMessage("AccessRestricted");
  return false;
}

}  // namespace security
