// A TCP client that runs as another local user (nobody, through setpriv; the test must run as root): what
// a neighbour on the same machine gets who finds a loopback port.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/hex.hpp"

// The client's script: connect to host:port (IPv4, IPv6 or a v4-mapped address), send the request, read
// until the server closes (a reset counts as the end), and print "answer:" and what came back.
inline std::string other_user_client_command(const std::string& host, std::uint16_t port,
                                             const std::string& request) {
  return "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '"
         "import socket,sys\n"
         "s=socket.create_connection((\"" +
         host + "\"," + std::to_string(port) +
         "))\n"
         "d=b\"\"\n"
         "try:\n"
         "  s.sendall(bytes.fromhex(\"" +
         orvanel::platform::hex_text(request) +
         "\"))\n"
         "  while True:\n"
         "    b=s.recv(4096)\n"
         "    if not b: break\n"
         "    d+=b\n"
         "except ConnectionError:\n"
         "  pass\n"
         "sys.stdout.write(\"answer:\"+d.decode(errors=\"replace\"))\n' 2>&1";
}

// Runs the client to its end and answers its output ("answer:" and the reply, or Python's error).
inline std::string exchange_as_other_user(const std::string& host, std::uint16_t port,
                                          const std::string& request) {
  std::unique_ptr<FILE, decltype(&::pclose)> out(
      ::popen(other_user_client_command(host, port, request).c_str(), "r"), ::pclose);
  std::string text;
  char buf[4096];
  for (std::size_t n; out && (n = std::fread(buf, 1, sizeof buf, out.get())) > 0;) text.append(buf, n);
  return text;
}
