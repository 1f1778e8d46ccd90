// The user's credential store for the broker token: the Secret Service through libsecret, one generic
// secret under the program's own schema "com.orvanel.orvanel.BrokerToken". The token is never kept anywhere
// else: when no Secret Service answers (no session bus, no keyring), storing is refused with libsecret's
// own text, deleting counts as done (nothing can be stored there) and reading gives none.
//
// A keyring that is stopped, or that waits on an unlock prompt nobody answers, is a normal state of a
// desktop: every call gives up after kSecretStoreBound. Such a call was sent and may still be carried out
// later, so its failure is a kind of its own: what the store holds afterwards is not known.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orvanel::platform {

inline constexpr std::chrono::seconds kSecretStoreBound{5};

struct SecretStoreFailure {
  enum class Kind {
    refused,    // the store answered no: it holds what it held before
    no_answer,  // no answer within the bound, or the call was cut off: it may yet have been carried out
  };
  std::string message;  // libsecret's text, or ours for a call that got no answer
  Kind kind = Kind::refused;
};

template <class T>
using SecretResult = Result<T, SecretStoreFailure>;

// The stored token; none when there is no such secret.
SecretResult<std::optional<std::string>> read_broker_token();

// Creates or replaces the secret.
SecretResult<void> store_broker_token(std::string_view token);

// Removes the secret; one that does not exist, or a store that is not there at all, counts as deleted.
SecretResult<void> delete_broker_token();

}  // namespace orvanel::platform
