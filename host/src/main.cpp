// The executable's entry: no core dumps, a broken pipe fails one write instead of ending the agent, then
// run().
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib/app.hpp"
#include "platform/crash_dumps.hpp"

int main() {
  // Before anything is read: a crash must not write the token or a customer's document to a core file.
  if (auto off = orvanel::platform::forbid_crash_dumps(); !off) {
    std::cerr << "Core dumps could not be turned off: " << off.error() << '\n';
  }
  // A peer that hangs up mid-write (the spooler, a download or sign-in server, a browser on the loopback
  // listener) must fail that one write, not end the agent.
  std::signal(SIGPIPE, SIG_IGN);
  orvanel::lib::run();
  // Print jobs may still be running on their own threads: end without running static destructors
  // under them. Everything the program keeps is already saved.
  std::fflush(nullptr);
  std::_Exit(0);
}
