// The stand-in dial-up backend: a phone book, devices and links held in memory, moved by the
// test that drives it. A dial stays in the state it was started in until the test reports its
// progress; the report reaches the layer on the test's thread, as the service's own thread would.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/dialup/dun_backend.h"
#include "rt/mutex.h"

namespace net {

class DUNStandIn : public DUNBackend {
 public:
  // What Load answers: false stands for a machine without dial-up networking.
  std::atomic<bool> available{true};
  // Results the listings and the dial give instead of their work (0 = do the work).
  std::atomic<int32_t> connectionsError{0}, entriesError{0}, devicesError{0}, dialError{0};

  void AddEntry(const std::string& name, const DUNEntryInfo& info = {});
  void AddDevice(const std::string& type, const std::string& name);
  // A connected link the program did not dial; returns its handle.
  int32_t AddForeign(const std::string& entry);
  // Moves a dial on: its state and error change and the layer is told, on this thread.
  void Progress(int32_t handle, int32_t state, int32_t error = 0);
  // The link goes away without any report (a line the provider dropped).
  void Drop(int32_t handle);
  // Dials started so far (handle, parameters) and handles hung up, in order.
  std::vector<std::pair<int32_t, DUNDialParams>> Dials() const;
  std::vector<int32_t> HungUp() const;
  bool Listed(int32_t handle) const;

  bool Load() override { return available; }
  int32_t ListEntries(std::vector<std::string>& names) override;
  int32_t EntryDialParams(const std::string& entry, DUNEntryInfo& out) override;
  int32_t EntryProperties(const std::string& entry, DUNEntryInfo& out) override;
  int32_t NewHandle() override;
  int32_t Dial(int32_t handle, const DUNDialParams& params, DUNProgress progress) override;
  int32_t HangUp(int32_t handle) override;
  int32_t ListConnections(std::vector<DUNConnection>& out) override;
  int32_t ConnectStatus(int32_t handle, DUNStatus& out) override;
  int32_t Projection(int32_t handle, std::string& ip, std::string& server_ip) override;
  int32_t ListDevices(std::vector<DUNDevice>& out) override;
  int32_t CreateEntry() override { return DUN_ErrNotSupported; }
  int32_t EditEntry(const std::string&) override { return DUN_ErrNotSupported; }
  int32_t DeleteEntry(const std::string& entry) override;
  int32_t ValidateEntryName(const std::string& name) override;
  int32_t RenameEntry(const std::string& from, const std::string& to) override;

 private:
  struct Link {
    int32_t handle = 0;
    std::string entry;
    int32_t state = DUN_StateOpenPort;
    int32_t error = 0;
    DUNProgress progress;
  };
  Link* Find(int32_t handle);
  mutable rt::Mutex m_{rt::LockRank::kLeaf, "the stand-in dial-up entries and links"};
  std::vector<std::pair<std::string, DUNEntryInfo>> entries_;
  std::vector<DUNDevice> devices_;
  std::vector<Link> links_;
  std::vector<std::pair<int32_t, DUNDialParams>> dials_;
  std::vector<int32_t> hungUp_;
  int32_t next_ = 100;
};

}  // namespace net
