#pragma once

#include "ClientAPISDK/Location.h"

#include <cstdint>
#include <optional>

namespace velmora {

// Distances from the user to servers, in metres. A location without both coordinates,
// or with coordinates that are not finite or lie outside ±90° / ±180°, has no distance.
std::optional<double> distanceBetween(const std::optional<clientapi::Location>& from,
                                      const std::optional<clientapi::Location>& to);

// The 100-km bucket of a distance: kilometres without the fraction, rounded down to a
// multiple of 100 (0 covers 0 to under 100 km).
int64_t distanceBucket(double metres);

} // namespace velmora
