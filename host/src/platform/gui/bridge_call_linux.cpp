// One command call read from the web view's JavaScriptCore value of the page's message.
#include <jsc/jsc.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "platform/gui/bridge_call.hpp"
#include "platform/gui/bridge_json.hpp"

namespace orvanel::platform::gui {
namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Value = std::unique_ptr<JSCValue, Unref>;

Value member(JSCValue* object, const char* name) {
  return Value(jsc_value_object_get_property(object, name));
}

// A value's JSON text with lone surrogate escapes as \uFFFD, which a strict parser takes and a conversion
// straight to UTF-8 would not (it stops at a lone half).
struct JsonText {
  explicit JsonText(JSCValue* value) : text(jsc_value_to_json(value, 0)) {
    if (text) replace_lone_surrogate_escapes(std::span<char>(text, std::strlen(text)));
  }
  ~JsonText() { g_free(text); }
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  char* text;
};

// Appends the UTF-8 form of a string value. Its JSON text is the text itself between quotes unless it
// holds something JSON escapes (a quote, a backslash, a control, a lone half): only then is it parsed.
void append_text(std::string& out, JSCValue* text) {
  JsonText json(text);
  if (json.text == nullptr) return;
  const std::size_t size = std::strlen(json.text);
  if (size >= 2 && std::memchr(json.text, '\\', size) == nullptr) {
    out.append(json.text + 1, size - 2);
    return;
  }
  nlohmann::json parsed = nlohmann::json::parse(json.text, json.text + size, nullptr, false);
  if (parsed.is_string()) out += parsed.get_ref<const std::string&>();
}

void put_long_texts(nlohmann::json& call, PendingTexts& pending) {
  if (!call.is_object()) return;
  auto texts = call.find("texts");
  if (texts == call.end()) return;
  auto args = call.find("args");
  if (texts->is_object() && args != call.end() && args->is_object()) {
    for (const auto& [key, id] : texts->items()) {
      if (!id.is_number()) continue;
      auto text = pending.find(id.get<double>());
      if (text == pending.end()) continue;
      (*args)[key] = std::move(text->second);
      pending.erase(text);
    }
  }
  call.erase(texts);
}

}  // namespace

void add_text_piece(JSCValue* message, PendingTexts& pending) {
  if (!jsc_value_is_object(message)) return;
  Value id = member(message, "id");
  Value piece = member(message, "piece");
  if (!jsc_value_is_number(id.get()) || !jsc_value_is_string(piece.get())) return;
  std::string& joined = pending[jsc_value_to_double(id.get())];
  Value units = member(message, "units");
  if (joined.empty() && jsc_value_is_number(units.get()))
    joined.reserve(static_cast<std::size_t>(jsc_value_to_double(units.get())));  // at least a byte a unit
  append_text(joined, piece.get());
}

nlohmann::json read_page_call(JSCValue* message, PendingTexts& pending) {
  JsonText json(message);
  nlohmann::json call = nlohmann::json::parse(json.text ? json.text : "null", nullptr, false);
  put_long_texts(call, pending);
  return call;
}

}  // namespace orvanel::platform::gui
