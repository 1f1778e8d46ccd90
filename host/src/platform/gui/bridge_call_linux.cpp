// One command call read from the web view's JavaScriptCore value of the page's message.
#include <jsc/jsc.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/bridge_call.hpp"
#include "platform/gui/bridge_json.hpp"

namespace orvanel::platform::gui {
namespace {

// Answers [[key, units, [slice, ...]], ...] for the long string members of message.args and sets them to
// null, or changes nothing when it fails. Keys and texts are made well formed (lone surrogates as U+FFFD),
// which the conversion to UTF-8 needs; a slice never ends between the two halves of a pair.
constexpr const char* kTakeLongTexts = R"JS((message, least, slice) => {
  const args = message !== null && typeof message === 'object' ? message.args : undefined;
  const taken = [];
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return taken;
  const keys = Object.keys(args).filter((key) => typeof args[key] === 'string' && args[key].length >= least);
  for (const key of keys) {
    const text = args[key].toWellFormed();
    const slices = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(text.length, at + slice);
      if (end < text.length && (text.charCodeAt(end - 1) & 0xFC00) === 0xD800) end++;
      slices.push(text.substring(at, end));
      at = end;
    }
    taken.push([key.toWellFormed(), text.length, slices]);
  }
  for (const key of keys) args[key] = null;
  return taken;
})JS";

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Value = std::unique_ptr<JSCValue, Unref>;

Value at(JSCValue* array, unsigned index) { return Value(jsc_value_object_get_property_at_index(array, index)); }

unsigned length_of(JSCValue* array) {
  Value length(jsc_value_object_get_property(array, "length"));
  return static_cast<unsigned>(jsc_value_to_double(length.get()));
}

// Appends the UTF-8 form of a well-formed string value (embedded NULs kept).
void append_text(std::string& out, JSCValue* text) {
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  if (bytes == nullptr) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  out.append(data, size);
  g_bytes_unref(bytes);
}

Value member(JSCValue* object, const char* name) {
  return Value(jsc_value_object_get_property(object, name));
}

nlohmann::json parse_json_of(JSCValue* message) {
  char* text = jsc_value_to_json(message, 0);
  if (text) replace_lone_surrogate_escapes(std::span<char>(text, std::strlen(text)));
  nlohmann::json parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  return parsed;
}

}  // namespace

nlohmann::json read_page_call(JSCValue* message, std::size_t long_text, std::size_t slice) {
  JSCContext* context = jsc_value_get_context(message);
  Value take(jsc_context_evaluate(context, kTakeLongTexts, -1));
  Value taken;
  if (take && jsc_value_is_function(take.get())) {
    taken.reset(jsc_value_function_call(take.get(), JSC_TYPE_VALUE, message, G_TYPE_DOUBLE,
                                        static_cast<double>(long_text), G_TYPE_DOUBLE, static_cast<double>(slice),
                                        G_TYPE_NONE));
  }
  jsc_context_clear_exception(context);  // a failure leaves every member to the JSON text
  std::vector<std::pair<std::string, std::string>> texts;
  if (taken && jsc_value_is_array(taken.get())) {
    const unsigned count = length_of(taken.get());
    for (unsigned i = 0; i < count; ++i) {
      Value entry = at(taken.get(), i);
      Value key = at(entry.get(), 0);
      Value units = at(entry.get(), 1);
      Value slices = at(entry.get(), 2);
      std::string name;
      append_text(name, key.get());
      std::string text;
      // Every unit is at least one byte of UTF-8: exact for the ASCII of base64.
      text.reserve(static_cast<std::size_t>(jsc_value_to_double(units.get())));
      const unsigned parts = length_of(slices.get());
      for (unsigned k = 0; k < parts; ++k) append_text(text, at(slices.get(), k).get());
      texts.emplace_back(std::move(name), std::move(text));
    }
  }
  nlohmann::json call = parse_json_of(message);
  if (!texts.empty() && call.is_object()) {
    auto args = call.find("args");
    if (args != call.end() && args->is_object()) {
      for (auto& [name, text] : texts) (*args)[name] = std::move(text);
    }
  }
  return call;
}

void add_text_piece(JSCValue* message, PendingTexts& pending) {
  if (!jsc_value_is_object(message)) return;
  Value id = member(message, "id");
  Value piece = member(message, "piece");
  if (!jsc_value_is_number(id.get()) || !jsc_value_is_string(piece.get())) return;
  JSCContext* context = jsc_value_get_context(message);
  Value well_formed(jsc_context_evaluate(context, "(text) => text.toWellFormed()", -1));
  if (!jsc_value_is_function(well_formed.get())) return;
  Value text(jsc_value_function_call(well_formed.get(), JSC_TYPE_VALUE, piece.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
  std::string& joined = pending[jsc_value_to_double(id.get())];
  Value units = member(message, "units");
  if (joined.empty() && jsc_value_is_number(units.get()))
    joined.reserve(static_cast<std::size_t>(jsc_value_to_double(units.get())));  // at least a byte a unit
  if (jsc_value_is_string(text.get())) append_text(joined, text.get());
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

}  // namespace orvanel::platform::gui
