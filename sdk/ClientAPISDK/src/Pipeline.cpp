/*
 * Runs response adapters in list order on one shared response, so later ones see earlier changes;
 * null entries are skipped.
 */
#include "ClientAPISDK/Pipeline.h"

#include "ClientAPISDK/Response.h"

namespace clientapi {

void Pipeline::applyResponseAdapters(ResponseBase& response, const DataResponse& dataResponse,
                                     const std::vector<std::shared_ptr<ResponseAdapterExtension>>& adapters) {
    for (const auto& adapter : adapters) {
        if (adapter) adapter->adapt(response, dataResponse);
    }
}

} // namespace clientapi
