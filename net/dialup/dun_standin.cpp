#include "net/dialup/dun_standin.h"

#include <algorithm>

#include "rt/mutex.h"

namespace net {

DUNStandIn::Link* DUNStandIn::Find(int32_t handle) {
  for (Link& l : links_)
    if (l.handle == handle) return &l;
  return nullptr;
}

void DUNStandIn::AddEntry(const std::string& name, const DUNEntryInfo& info) {
  rt::MutexGuard g(m_);
  entries_.emplace_back(name, info);
}

void DUNStandIn::AddDevice(const std::string& type, const std::string& name) {
  rt::MutexGuard g(m_);
  devices_.push_back({type, name});
}

int32_t DUNStandIn::AddForeign(const std::string& entry) {
  rt::MutexGuard g(m_);
  Link l;
  l.handle = next_++;
  l.entry = entry;
  l.state = DUN_StateConnected;
  links_.push_back(l);
  return l.handle;
}

void DUNStandIn::Progress(int32_t handle, int32_t state, int32_t error) {
  DUNProgress progress;
  {
    rt::MutexGuard g(m_);
    Link* l = Find(handle);
    if (!l) return;
    l->state = state;
    l->error = error;
    progress = l->progress;
  }
  if (progress) progress(handle, state, error);
}

void DUNStandIn::Drop(int32_t handle) {
  rt::MutexGuard g(m_);
  std::erase_if(links_, [&](const Link& l) { return l.handle == handle; });
}

std::vector<std::pair<int32_t, DUNDialParams>> DUNStandIn::Dials() const {
  rt::MutexGuard g(m_);
  return dials_;
}

std::vector<int32_t> DUNStandIn::HungUp() const {
  rt::MutexGuard g(m_);
  return hungUp_;
}

bool DUNStandIn::Listed(int32_t handle) const {
  rt::MutexGuard g(m_);
  return std::any_of(links_.begin(), links_.end(),
                     [&](const Link& l) { return l.handle == handle; });
}

int32_t DUNStandIn::ListEntries(std::vector<std::string>& names) {
  if (const int32_t e = entriesError; e != 0) return e;
  rt::MutexGuard g(m_);
  for (const auto& [name, info] : entries_) names.push_back(name);
  return 0;
}

int32_t DUNStandIn::EntryDialParams(const std::string& entry, DUNEntryInfo& out) {
  rt::MutexGuard g(m_);
  for (const auto& [name, info] : entries_) {
    if (name != entry) continue;
    out.user = info.user;
    out.password = info.password;
    out.domain = info.domain;
    return 0;
  }
  return DUN_ErrNoEntry;
}

int32_t DUNStandIn::EntryProperties(const std::string& entry, DUNEntryInfo& out) {
  rt::MutexGuard g(m_);
  for (const auto& [name, info] : entries_) {
    if (name != entry) continue;
    out.countryCode = info.countryCode;
    out.areaCode = info.areaCode;
    out.localNumber = info.localNumber;
    return 0;
  }
  return DUN_ErrNoEntry;
}

int32_t DUNStandIn::NewHandle() {
  rt::MutexGuard g(m_);
  return next_++;
}

int32_t DUNStandIn::Dial(int32_t handle, const DUNDialParams& params, DUNProgress progress) {
  rt::MutexGuard g(m_);
  dials_.emplace_back(handle, params);
  if (const int32_t e = dialError; e != 0) return e;
  Link l;
  l.handle = handle;
  l.entry = params.entry;
  l.progress = std::move(progress);
  links_.push_back(std::move(l));
  return 0;
}

int32_t DUNStandIn::HangUp(int32_t handle) {
  rt::MutexGuard g(m_);
  hungUp_.push_back(handle);
  const size_t n = std::erase_if(links_, [&](const Link& l) { return l.handle == handle; });
  return n > 0 ? 0 : DUN_ErrInvalidHandle;
}

int32_t DUNStandIn::ListConnections(std::vector<DUNConnection>& out) {
  if (const int32_t e = connectionsError; e != 0) return e;
  rt::MutexGuard g(m_);
  for (const Link& l : links_) out.push_back({l.handle, l.entry});
  return 0;
}

int32_t DUNStandIn::ConnectStatus(int32_t handle, DUNStatus& out) {
  rt::MutexGuard g(m_);
  const Link* l = Find(handle);
  if (!l) return DUN_ErrInvalidHandle;
  out.state = l->state;
  out.error = l->error;
  out.deviceType = "modem";
  out.deviceName = "Stand-in modem";
  return 0;
}

int32_t DUNStandIn::Projection(int32_t handle, std::string& ip, std::string& server_ip) {
  rt::MutexGuard g(m_);
  const Link* l = Find(handle);
  if (!l || l->state != DUN_StateConnected) return DUN_ErrInvalidHandle;
  ip = "10.64.0.2";
  server_ip = "10.64.0.1";
  return 0;
}

int32_t DUNStandIn::ListDevices(std::vector<DUNDevice>& out) {
  if (const int32_t e = devicesError; e != 0) return e;
  rt::MutexGuard g(m_);
  out = devices_;
  return 0;
}

int32_t DUNStandIn::DeleteEntry(const std::string& entry) {
  rt::MutexGuard g(m_);
  const size_t n = std::erase_if(entries_, [&](const auto& e) { return e.first == entry; });
  return n > 0 ? 0 : DUN_ErrNoEntry;
}

int32_t DUNStandIn::ValidateEntryName(const std::string& name) {
  rt::MutexGuard g(m_);
  if (name.empty() || name.find('/') != std::string::npos) return DUN_ErrInvalidEntryName;
  for (const auto& e : entries_)
    if (e.first == name) return DUN_ErrAlreadyExists;
  return 0;
}

int32_t DUNStandIn::RenameEntry(const std::string& from, const std::string& to) {
  rt::MutexGuard g(m_);
  for (auto& e : entries_) {
    if (e.first != from) continue;
    e.first = to;
    return 0;
  }
  return DUN_ErrNoEntry;
}

}  // namespace net
