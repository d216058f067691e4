#pragma once

namespace kx {

class ServerDispatch;

// Adds every family of our own requests this build serves to a dispatch (one line per feature).
void AddServedFeatures(ServerDispatch& dispatch);

}  // namespace kx
