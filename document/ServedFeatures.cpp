#include "document/ServedFeatures.h"

#include <memory>

#include "net/ServerDispatch.h"
#include "search/SearchFeature.h"

namespace kx {

void AddServedFeatures(ServerDispatch& dispatch)
{
    dispatch.AddFeature(std::make_unique<search::SearchFeature>());
}

}  // namespace kx
