// The user's credential store for the broker token: the Secret Service through libsecret, one generic
// secret under the program's own schema "com.orvanel.orvanel.BrokerToken". The token is never kept anywhere
// else: when no Secret Service answers (no session bus, no keyring), storing is refused with libsecret's
// own text, deleting counts as done (nothing can be stored there) and reading gives none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::platform {

// The stored token; none when there is no such secret. A failure carries libsecret's text.
Result<std::optional<std::string>> read_broker_token();

// Creates or replaces the secret. A failure carries libsecret's text.
Status store_broker_token(std::string_view token);

// Removes the secret; one that does not exist, or a store that is not there at all, counts as deleted.
Status delete_broker_token();

}  // namespace orvanel::platform
