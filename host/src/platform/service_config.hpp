// The fixed addresses of the printing service and its broker. ORVANEL_SERVICE_ORIGIN, a loopback origin such
// as http://127.0.0.1:8123, replaces both for tests and local development; any other host is refused.
#pragma once

#include <string>

namespace orvanel::platform {

struct ServiceAddresses {
  std::string site_origin;  // "https://" + host, or the override
  std::string broker_url;   // "wss://" + host + "/tq-broker/", or ws(s):// of the override
};

// Reads the environment once per call; a refused override writes one line on standard error.
ServiceAddresses service_addresses();

}  // namespace orvanel::platform
