#pragma once
// Sends prefix, then fill bytes of one letter, then suffix, from a thread of its own,
// without ever holding the fill in memory. Stops at the first failed send: a server that
// stops reading closes the connection on it. The socket must stay open until Join.
#include <cstddef>
#include <string>
#include <thread>

class BackgroundSender {
public:
  BackgroundSender(int fd, std::string prefix, std::size_t fill, std::string suffix);
  ~BackgroundSender();
  BackgroundSender(const BackgroundSender&) = delete;
  BackgroundSender& operator=(const BackgroundSender&) = delete;
  // Waits for the thread; the bytes that were sent.
  std::size_t Join();

private:
  void Run(int fd, std::string prefix, std::size_t fill, std::string suffix);
  std::thread thread_;
  std::size_t sent_ = 0;
};
