// The page call's one answer and the reply's text.
#include "bridge/call.hpp"

#include <mutex>

namespace orvanel::bridge {

struct Responder::State {
  std::mutex mutex;
  bool answered = false;
  Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(std::string json) { answer(true, std::move(json)); }

void Responder::reject(std::string json) { answer(false, std::move(json)); }

// The sink is moved out under the lock and called after the lock is released, so a sink that
// blocks or answers again cannot deadlock. The answered flag makes every later answer return
// without effect.
void Responder::answer(bool ok, std::string json) {
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  if (sink) sink(ok, std::move(json));
}

void Responder::reject_text(std::string_view message) {
  // Example: the message bad "x" becomes the JSON text "bad \"x\"". Invalid UTF-8 is replaced
  // during the dump instead of throwing.
  reject(nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Responder::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

std::string reply_text(bool ok, std::string_view json) {
  // Example: ok with json 42 gives {"ok":42}. The json text is appended as given, not parsed.
  std::string text = ok ? "{\"ok\":" : "{\"err\":";
  text.reserve(text.size() + json.size() + 1);
  text.append(json);
  text += '}';
  return text;
}

}  // namespace orvanel::bridge
