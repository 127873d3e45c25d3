#include "delivery/send_failures.h"

#include <algorithm>
#include <random>

#include "delivery/send_worker.h"
#include "net/errors.h"
#include "rt/date.h"
#include "rt/fixed.h"

namespace delivery {

SendFailure SendFailure::Of(int32_t value) {
  FailureOrigin origin = FailureOrigin::Other;
  if (value == 0)
    origin = FailureOrigin::None;
  else if (value <= ES_ErrorDNSMXError)
    origin = FailureOrigin::Worker;
  else if (value < 0)
    origin = FailureOrigin::Network;
  else if (value >= 100 && value <= 599)
    origin = FailureOrigin::Reply;
  else if (value >= net::WSABASEERR && value <= net::kWsaLast)
    origin = FailureOrigin::Sockets;
  return {origin, value};
}

bool ConnectError(SendFailure f) {
  switch (f.origin) {
    case FailureOrigin::Sockets:
      return net::NetCouldNotConnect(f.code);
    case FailureOrigin::Network:
      return f.code == net::NETERR_OpenFailed;  // a failed or timed-out open
    case FailureOrigin::Worker:
      return f.code == ES_ErrorConnectedToSelf;
    default:
      return false;
  }
}

bool TemporaryCode(SendFailure f) {
  switch (f.origin) {
    case FailureOrigin::Network:
      switch (f.code) {
        case net::NETERR_OpenFailed:
        case net::NETERR_AddressNotFound:
        case net::NETERR_CallBackTimeout:
        case net::NETERR_IdleClosed:
        case net::NETERR_ConnectionGone:
          return true;
        default:
          return false;
      }
    case FailureOrigin::Sockets:
      return net::NetCouldNotConnect(f.code);
    case FailureOrigin::Worker:
      // Mail for a domain whose exchanger is this server would come back here at every try.
      return f.code == ES_ErrorDNSMXError || f.code == ES_ErrorMessageFile;
    case FailureOrigin::Reply:
      return f.code == 220 || (f.code >= 400 && f.code <= 499);
    case FailureOrigin::None:
    case FailureOrigin::Other:
      return false;
  }
  return false;
}

bool PermanentReply(SendFailure f) {
  if (f.origin != FailureOrigin::Reply) return false;
  switch (f.code) {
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
      if (ERROR == net::NETERR_ConnectionGone)
        E_WorstErrorcStr = "Client no longer connected to server\r\n" + E_WorstErrorcStr;
      E_WorstErrorcServer = SERVER;
    }
    // A server's reply takes the place of a failure of the worker or the core (not of a socket
    // failure, nor of an earlier reply).
    const FailureOrigin worst = SendFailure::Of(E_WorstError).origin;
    if (SERVERERRORNUM != 0 && (worst == FailureOrigin::None || worst == FailureOrigin::Network ||
                                worst == FailureOrigin::Worker)) {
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
  return TemporaryCode(E_WorstError) || (session_failed_ && !PermanentReply(E_WorstError));
}

int64_t EmailSendWorker::AgeHours() const {
  return delivery::AgeHours(slot_.Date, slot_.Time, rt::Today(), rt::ClockTime());
}

}  // namespace delivery
