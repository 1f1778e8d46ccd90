// The command table's argument readers: the bridge's, and the record reader for the settings.
#pragma once

#include <string_view>

#include "bridge/command_args.hpp"
#include "platform/result.hpp"
#include "storage/records.hpp"

namespace orvanel::lib {

using bridge::CommandArgs;

// A TamselSettings in object or array form; its reader's failure is wrapped with the key's error text.
Result<storage::TamselSettings> settings_arg(const CommandArgs& args, std::string_view key);

}  // namespace orvanel::lib
