#include <cstdio>
#include <cstdlib>

#include "lib/app.hpp"

int main() {
  orvanel::lib::run();
  // Print jobs may still be running on their own threads: end without running static destructors
  // under them. Everything the program keeps is already saved.
  std::fflush(nullptr);
  std::_Exit(0);
}
