// The console's HTTP side: the server, its gate and its routes (internal to console/).
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/front_door.h"
#include "console/gate.h"
#include "console/pool.h"
#include "rt/mutex.h"

namespace console {

struct Console::Impl {
  Options options;
  std::unique_ptr<Gate> gate;
  std::unique_ptr<DoorServer> server;
  FrontDoor door;                     // accepts and reads each request whole
  std::unique_ptr<BoundedPool> pool;  // serves the requests read
  std::atomic<bool> stopping{false};
  std::atomic<int> waiting_polls{0};
  rt::Mutex pictures_mu{rt::LockRank::kLeaf, "the console's picture source"};
  PictureSource pictures;
  std::string error;

  // Requests for news that may wait at once; more are answered at once with "busy" (each one
  // that waits holds one of the server's threads).
  static constexpr int kMaxWaitingPolls = 6;
  static constexpr int kThreads = 16;
  static constexpr int kMaxQueued = 64;  // requests read, waiting for a thread

  void Route();
  // The desk (console session) a request comes from.
  int DeskOf(const httplib::Request& req) const;
  // Ends the sessions whose page has gone quiet, closing what their operators had open.
  void EndQuietSessions();
  void ServeState(const httplib::Request& req, httplib::Response& res);
  void ServePicture(const httplib::Request& req, httplib::Response& res);
};

}  // namespace console
