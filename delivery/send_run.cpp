#include "delivery/send_run.h"

#include <chrono>

#include "rt/mutex.h"

namespace delivery {

bool SendRunLink::Report(int slot, const WorkerReport& report) {
  if (!Valid(slot)) return false;
  {
    rt::MutexGuard g(m_);
    Entry& e = slots_[size_t(slot)];
    if (!e.armed) return false;
    e.armed = false;
    e.reported = true;
    e.report = report;
  }
  rt::Post(manager_, Event_EmailSendManager + slot);
  return true;
}

void SendRunLink::Touch(int slot, int32_t clock) {
  if (Valid(slot)) last_transfer_[size_t(slot)] = clock;
}

void SendRunLink::WorkerBegins() {
  rt::MutexGuard g(m_);
  ++running_;
}

void SendRunLink::WorkerEnds() {
  {
    rt::MutexGuard g(m_);
    --running_;
  }
  cv_.notify_all();
}

void SendRunLink::Arm(int slot) {
  if (!Valid(slot)) return;
  rt::MutexGuard g(m_);
  slots_[size_t(slot)] = Entry{true, false, {}};
  last_transfer_[size_t(slot)] = 0;
}

WorkerReport SendRunLink::Take(int slot) {
  if (!Valid(slot)) return {};
  rt::MutexGuard g(m_);
  Entry& e = slots_[size_t(slot)];
  if (!e.reported) return {};
  e.reported = false;
  return e.report;
}

int32_t SendRunLink::LastTransfer(int slot) const {
  return Valid(slot) ? last_transfer_[size_t(slot)].load() : 0;
}

int SendRunLink::Running() const {
  rt::MutexGuard g(m_);
  return running_;
}

bool SendRunLink::WaitForWorkers(int64_t timeout_ms) {
  rt::UniqueGuard g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return running_ <= 0; });
}

}  // namespace delivery
