#include "cli/src/native/inspect_server/proxy_sessions.hpp"

#include <gtest/gtest.h>

namespace corvane::inspect_server {
namespace {

TEST(ProxySessions, AttachAndDetachEventsOfTheProxyAreKnown) {
  ProxySessions sessions;
  const auto key = sessions.begin("T1");
  EXPECT_TRUE(sessions.owns_attach("T1", "S-any")) << "before the reply, by target";
  EXPECT_FALSE(sessions.owns_attach("T2", "S-any"));
  sessions.attached(key, "S1");
  EXPECT_TRUE(sessions.owns_attach("T1", "S1"));
  EXPECT_FALSE(sessions.owns_attach("T1", "S-engine")) << "the engine's own attach of the same tab";

  EXPECT_TRUE(sessions.take_detach("S1")) << "the tab went while the frontend relays";
  EXPECT_TRUE(sessions.owns_attach("T1", "S1"));
  sessions.ended(key);
  EXPECT_TRUE(sessions.take_detach("S1"));
  EXPECT_FALSE(sessions.take_detach("S1")) << "an ended session is forgotten with its detach";
  EXPECT_FALSE(sessions.owns_attach("T1", "S1"));

  const auto failed = sessions.begin("T3");
  sessions.forget(failed);
  EXPECT_FALSE(sessions.owns_attach("T3", "S3"));
}

TEST(ProxySessions, EndedSessionsWithoutDetachAreBounded) {
  ProxySessions sessions;
  for (int i = 0; i < 100; ++i) {
    const auto key = sessions.begin("T");
    sessions.attached(key, "S" + std::to_string(i));
    sessions.ended(key);
  }
  EXPECT_FALSE(sessions.take_detach("S0")) << "the oldest went";
  EXPECT_TRUE(sessions.take_detach("S99"));
  EXPECT_TRUE(sessions.take_detach("S36"));
  EXPECT_FALSE(sessions.take_detach("S35"));
}

}  // namespace
}  // namespace corvane::inspect_server
