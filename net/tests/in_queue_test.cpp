// qSimpleInData's order: the records of one socket in arrival order, the sockets of one owner
// served in turn, so that a socket with a backlog cannot hold back another's first record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/in_queue.h"
#include "net/types.h"

namespace {

constexpr int32_t kPort = 1000;

net::InRecord Rec(int32_t sockid, std::string data) {
  net::InRecord r;
  r.SOCKID = sockid;
  r.ONSOCKET = 100 + sockid;
  r.SERVERSOCKID = kPort;
  r.SERVERONSOCKET = 99;
  r.PACKETTYPE = net::NET_SimpleDataPacket;
  r.BINDATA = std::move(data);
  return r;
}

// Takes every record of the port: "sockid:data" in the order taken.
std::vector<std::string> TakeAll(net::InQueue& q) {
  std::vector<std::string> out;
  net::InRecord r;
  while (q.Take(
      kPort, [](const net::InRecord&) { return true; }, r))
    out.push_back(std::to_string(r.SOCKID) + ":" + r.BINDATA);
  return out;
}

TEST(InQueue, SocketsOfOneOwnerAreServedInTurnEachInItsOwnOrder) {
  net::InQueue q;
  for (int i = 1; i <= 4; ++i) q.Add(Rec(5, "a" + std::to_string(i)));  // a backlog
  q.Add(Rec(9, "c1"));  // a newcomer, after all of it
  q.Add(Rec(7, "b1"));
  q.Add(Rec(7, "b2"));
  EXPECT_TRUE(q.OthersWaiting(kPort, 5));
  EXPECT_FALSE(q.OthersWaiting(kPort + 1, 5));
  net::InRecord r;
  ASSERT_TRUE(q.Take(
      kPort, [](const net::InRecord&) { return true; }, r));
  EXPECT_EQ(r.BINDATA, "a1");
  q.Add(Rec(5, "a5"));
  q.Add(Rec(3, "d1"));  // a socket before the one just served: its turn comes after the wrap
  EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"7:b1", "9:c1", "3:d1", "5:a2", "7:b2", "5:a3",
                                                  "5:a4", "5:a5"}));
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_FALSE(q.OthersWaiting(kPort, 0));
}

TEST(InQueue, ClearAndDropTakeOnlyTheirSocketsRecords) {
  net::InQueue q;
  for (const char* d : {"x1", "x2"}) q.Add(Rec(5, d));
  q.Add(Rec(7, "y1"));
  q.Add(Rec(7, "y2"));
  q.DropNewest(kPort, 7);  // its event could not be posted
  EXPECT_EQ(q.Clear(105, 5, kPort), 2u);
  q.Add(Rec(8, "z1"));
  EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"7:y1", "8:z1"}));
  // A port's clear takes the records of all its connections.
  q.Add(Rec(7, "y3"));
  q.Add(Rec(8, "z2"));
  EXPECT_EQ(q.Clear(99, kPort), 2u);
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_EQ(q.Bytes(), 0);
}

// The statistics' bytes are the records held, measured: they grow with the data, not with a
// record size fixed in advance, and go back to nothing when the queue is empty.
TEST(InQueue, BytesFollowTheDataHeld) {
  net::InQueue q;
  q.Add(Rec(5, std::string(10, 'a')));
  const int64_t small = q.Bytes();
  q.Add(Rec(5, std::string(100000, 'b')));
  EXPECT_GE(q.Bytes(), small + 100000);
  q.DropNewest(kPort, 5);
  EXPECT_EQ(q.Bytes(), small);
  TakeAll(q);
  EXPECT_EQ(q.Bytes(), 0);
}

}  // namespace
