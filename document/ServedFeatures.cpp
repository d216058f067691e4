/*
 * Registers every request family this build answers with a server dispatch, one feature object per
 * call. Each AddFeature call takes its feature by unique_ptr, so the dispatch owns them.
 */
#include "document/ServedFeatures.h"

#include <memory>

#include "detail/MappingDetailFeature.h"
#include "inspect/RangeReadFeature.h"
#include "net/ServerDispatch.h"
#include "search/SearchFeature.h"
#include "snapshot/BlockHashes.h"
#include "snapshot/ScanLink.h"

namespace kx {

void AddServedFeatures(ServerDispatch& dispatch)
{
    dispatch.AddFeature(std::make_unique<MappingDetailFeature>());
    dispatch.AddFeature(MakeRangeReadFeature());
    dispatch.AddFeature(std::make_unique<search::SearchFeature>());
    dispatch.AddFeature(std::make_unique<snapshot::BlockHashFeature>());
    dispatch.AddFeature(std::make_unique<snapshot::ValueScanFeature>());
}

}  // namespace kx
