#include "document/ServedFeatures.h"

#include "net/ServerDispatch.h"

namespace kx {

void AddServedFeatures(ServerDispatch& dispatch)
{
    static_cast<void>(dispatch);
}

}  // namespace kx
