// One command call from the page and its one answer, and the reply's text as the page's bridge module reads
// it. Nothing here knows the window shell that carries them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/gui/shell.hpp"

namespace orvanel::bridge {

// The one answer to one page call. Copies share the call; the first answer counts, later ones are dropped.
// Callable from any thread: the answer reaches the page through the main loop.
class Responder {
 public:
  // ok, then the reply as compact JSON text.
  using Sink = std::function<void(bool, std::string)>;
  explicit Responder(Sink sink);

  void resolve(std::string json);
  void reject(std::string json);
  // Rejects with a JSON string holding message.
  void reject_text(std::string_view message);
  bool answered() const;

 private:
  void answer(bool ok, std::string json);

  struct State;
  std::shared_ptr<State> state_;
};

// One command call from the page.
struct Invocation {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of named arguments
  Responder responder;
};

// Answers true when it took the call (and will answer it), false for a name it does not hold.
using CommandHandler = std::function<bool(platform::gui::AppHandle&, Invocation&)>;

// The whole reply as the page reads it: {"ok":VALUE} or {"err":VALUE}, VALUE being compact JSON text.
std::string reply_text(bool ok, std::string_view json);

}  // namespace orvanel::bridge
