// Reading one command's named arguments, for the command table and the shell's `plugin:` commands alike,
// with the bridge's argument-error texts: "invalid args `KEY` for command `CMD`: CAUSE".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace orvanel::bridge {

class CommandArgs {
 public:
  // A value that is not a JSON object counts as an object without members.
  CommandArgs(std::string_view command, nlohmann::json& args, bool bytes_payload);

  // Present, and a JSON string (empty allowed).
  Result<std::string> required_text(std::string_view key) const;
  // The same, moving the text out of the call's arguments instead of copying it: a job's content can be
  // most of the memory the program uses. The member is left an empty text.
  Result<std::string> take_text(std::string_view key);
  // Absent or null: none; a JSON string: its text.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A present member of any kind, for a record reader; its failure is wrapped with key_error.
  Result<const nlohmann::json*> member(std::string_view key) const;

  Failure key_error(std::string_view key, std::string_view cause) const;

 private:
  nlohmann::json* find(std::string_view key) const;
  Result<nlohmann::json*> text_member(std::string_view key) const;
  Failure missing(std::string_view key) const;
  Failure bytes_error(std::string_view key) const;

  std::string command_;
  nlohmann::json& args_;
  bool bytes_payload_;
};

}  // namespace orvanel::bridge
