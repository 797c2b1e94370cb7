#pragma once
// Reading a path that may be a FIFO, bounded: the read runs on a thread of
// its own, and one still blocked after 5 s is let go by opening the FIFO's
// other end, and the test fails.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

namespace corvane::testing {

template <class Read>
auto read_bounded(const std::filesystem::path& path, Read read) {
  auto reading = std::async(std::launch::async, std::move(read));
  if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << "reading " << path << " blocked";
    reading.wait();
    if (writer >= 0) ::close(writer);
  }
  return reading.get();
}

}  // namespace corvane::testing
