// The console's HTTP side: the server, its gate and its routes (internal to console/).
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/gate.h"

namespace console {

struct Console::Impl {
  Options options;
  std::unique_ptr<Gate> gate;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> listening{false};  // the server's thread has not returned yet
  std::atomic<int> waiting_polls{0};
  std::mutex pictures_mu;
  PictureSource pictures;
  std::string error;

  // Requests for news that may wait at once; more are answered at once with "busy" (each one
  // that waits holds one of the server's threads).
  static constexpr int kMaxWaitingPolls = 6;
  static constexpr int kThreads = 16;
  static constexpr int kMaxQueued = 64;  // accepted connections waiting for a thread

  void Route();
  void ServeState(const httplib::Request& req, httplib::Response& res);
  void ServePicture(const httplib::Request& req, httplib::Response& res);
};

}  // namespace console
