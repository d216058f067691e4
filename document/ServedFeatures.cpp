#include "document/ServedFeatures.h"

#include "inspect/RangeReadFeature.h"
#include "net/ServerDispatch.h"

namespace kx {

void AddServedFeatures(ServerDispatch& dispatch)
{
    dispatch.AddFeature(MakeRangeReadFeature());
}

}  // namespace kx
