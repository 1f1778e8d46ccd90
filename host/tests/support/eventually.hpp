// Waiting for a state rather than for a time: polls a check until it holds, for at most `limit` (a bound
// for a machine under load, not a measure of anything).
#pragma once

#include <chrono>
#include <thread>

template <class Check>
bool eventually(Check check, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
