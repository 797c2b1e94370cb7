/*
 * Checks that user names and passwords inside URLs are removed, in place, from what dashboard
 * clients see of a read command and its result.
 */
#include "cli/src/native/actions/read/read_command.hpp"

#include <gtest/gtest.h>

namespace corvane::actions {
namespace {

// The fields keep their names and order, and the status number passes through untouched.
TEST(ReadShown, DashboardClientsSeeNoUserInfo) {
  Json data = {{"url", "http://u:pw@h.test/docs"},
               {"finalUrl", "http://u:pw@h.test/llms.txt"},
               {"content", "Source: http://u:pw@h.test/llms.txt\n\n- [A](http://u:pw@h.test/a) u:pw@ stays"},
               {"status", 200}};
  // Inside `content`, only user info that follows a scheme goes, so the loose "u:pw@" stays.
  hide_read_user_info(data);
  EXPECT_EQ(data, (Json{{"url", "http://h.test/docs"},
                        {"finalUrl", "http://h.test/llms.txt"},
                        {"content", "Source: http://h.test/llms.txt\n\n- [A](http://h.test/a) u:pw@ stays"},
                        {"status", 200}}));
  Json command = {{"action", "read"}, {"url", "u:pw@h.test/x"}};
  hide_read_user_info(command);
  EXPECT_EQ(command["url"], "h.test/x");
  // Ordinary text with an @ must survive.
  Json plain = {{"url", "http://h.test/"}, {"content", "a@b"}};
  hide_read_user_info(plain);
  EXPECT_EQ(plain["content"], "a@b");
}

}  // namespace
}  // namespace corvane::actions
