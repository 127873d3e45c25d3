#include "delivery/send_failures.h"

#include <algorithm>
#include <random>

#include "delivery/send_worker.h"
#include "mailclient/deadline.h"
#include "net/errors.h"
#include "rt/date.h"
#include "rt/fixed.h"

namespace delivery {
namespace {

constexpr int32_t kErrorClosed = -8002;  // the server or a dial-up line closed the connection

}  // namespace

bool ConnectError(int32_t e) {
  // A failed or timed-out open (-53) too: the core reports it so.
  return net::NetCouldNotConnect(e) || e == net::NETERR_OpenFailed ||
         e == ES_ErrorConnectedToSelf;
}

bool TemporaryCode(int32_t e) {
  // Mail for a domain whose exchanger is this server would come back here at every try.
  if (e == ES_ErrorConnectedToSelf) return false;
  if (ConnectError(e)) return true;
  switch (e) {
    case net::NETERR_AddressNotFound:
    case net::NETERR_CallBackTimeout:
    case mailclient::kErrorIdleClosed:
    case kErrorClosed:
    case net::NETERR_ConnectionGone:
    case ES_ErrorDNSMXError:
    case 220:
      return true;
    default:
      return e >= 400 && e <= 499;
  }
}

bool PermanentReply(int32_t e) {
  switch (e) {
    case 550:
    case 551:
    case 553:
    case 554:
    case 591:
    case 500:
    case 451:
      return true;
    default:
      return false;
  }
}

int64_t RetryDelaySeconds(int32_t failures, int32_t percent) {
  constexpr int64_t kStepSeconds = 20 * 60, kMostSeconds = 3 * 3600;
  return std::min<int64_t>(int64_t(failures) * kStepSeconds, kMostSeconds) * percent / 100;
}

int32_t RandomPercent() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(80, 120)(rng);
}

int64_t AgeHours(int32_t date, int32_t time, int32_t now_date, int32_t now_time) {
  // From the whole span: hours of the time difference and of the days apart, added after the
  // division, would count an hour too many when the clock time is earlier than the entry's.
  constexpr int64_t kHundredthsPerHour = 360000;
  return (int64_t(now_date - date) * rt::kHundredthsPerDay + now_time - time) / kHundredthsPerHour;
}

void EmailSendWorker::RecordWorstError(std::string_view errorStr) {
  if (ERROR == ES_ErrorConnectedToSelf) {
    // Final only when no other exchanger of the domain says otherwise.
    if (E_WorstError == 0) {
      E_WorstError = ERROR;
      E_WorstErrorcStr = "mail for " + E_DomainName + " loops back to this server";
      E_WorstErrorcServer = SERVER;
    }
    return;
  }
  if (E_WorstError == ES_ErrorConnectedToSelf) E_WorstError = 0;  // another exchanger's outcome
  if (!PermanentReply(E_WorstError)) {
    if (E_WorstError == 0) {
      E_WorstError = ERROR;
      E_WorstErrorcStr = std::string(errorStr);
      if (ERROR == kErrorClosed)
        E_WorstErrorcStr =
            "Server closed the connection or a dial-up connection closed\r\n" + E_WorstErrorcStr;
      else if (ERROR == net::NETERR_ConnectionGone)
        E_WorstErrorcStr = "Client no longer connected to server\r\n" + E_WorstErrorcStr;
      E_WorstErrorcServer = SERVER;
    }
    if (SERVERERRORNUM != 0 && E_WorstError <= 0) {
      E_WorstError = SERVERERRORNUM;
      E_WorstErrorcStr = SERVERERRORDESC;
      if (SERVERERRORNUM == 550)
        E_WorstErrorcStr =
            "A Relaying (550) error occurred.\r\nThis means that the remote server does not "
            "allow emails to be\r\nsent from " +
            E_EmailFrom + "\r\nto " + E_EmailTo + "\r\n" + SERVERERRORDESC;
      E_WorstErrorcServer = SERVER;
    }
  }
}

bool EmailSendWorker::TemporaryError() const {
  // A server that would not hold a session (its greeting, a refused relay login) said nothing
  // about this message: giving the message up would delete it for a fault of the set-up.
  return load_failed_ || TemporaryCode(E_WorstError) ||
         (session_failed_ && !PermanentReply(E_WorstError));
}

int64_t EmailSendWorker::AgeHours() const {
  return delivery::AgeHours(slot_.Date, slot_.Time, rt::Today(), rt::ClockTime());
}

}  // namespace delivery
