// Waiting for a state rather than for a time: polls a check until it holds, for at most 10 s.
#pragma once

#include <chrono>
#include <thread>

template <class Check>
bool eventually(Check check) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
