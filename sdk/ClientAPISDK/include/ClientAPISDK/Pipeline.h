#pragma once

#include "ClientAPISDK/Extension.h"

#include <memory>
#include <vector>

namespace clientapi {

class Pipeline {
public:
    Pipeline() = delete;
    // Lets each adapter change the typed response, in list order.
    static void applyResponseAdapters(ResponseBase& response, const DataResponse& dataResponse,
                                      const std::vector<std::shared_ptr<ResponseAdapterExtension>>& adapters);
};

} // namespace clientapi
