#pragma once

namespace velmora {

// How adding an object treats one that already has its primary key.
enum class UpdatePolicy {
    error,  // the add fails, and with it the whole write transaction
    all,    // the stored object is overwritten property by property (and keeps its place)
};

} // namespace velmora
