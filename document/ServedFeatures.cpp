#include "document/ServedFeatures.h"

#include <memory>

#include "detail/MappingDetailFeature.h"
#include "net/ServerDispatch.h"

namespace kx {

void AddServedFeatures(ServerDispatch& dispatch)
{
    dispatch.AddFeature(std::make_unique<MappingDetailFeature>());
}

}  // namespace kx
