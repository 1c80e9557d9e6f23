// The prefix length of a dotted IPv4 mask, shared by the IPsec set-ups and
// the remote-subnet report of a connection.
#pragma once

#include <optional>
#include <string>

namespace tamblix::tunnels {

// The number of one bits over the mask's four decimal numbers
// ("255.255.255.0" gives 24, "255.0.255.0" gives 16). nullopt unless the
// text is four dot-separated decimal numbers of 0 to 255.
std::optional<int> mask_prefix_length(const std::string& dotted_mask);

}  // namespace tamblix::tunnels
