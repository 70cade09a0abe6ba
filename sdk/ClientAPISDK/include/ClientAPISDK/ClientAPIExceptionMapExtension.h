#pragma once

#include "ClientAPISDK/Extension.h"

namespace clientapi {

// The SDK's default error mapper: an error body becomes its ClientAPIException case;
// anything else becomes unknownException with the HTTP status, else the transport
// error's code, else -99.
class ClientAPIExceptionMapExtension : public ExceptionMapExtension {
public:
    Error map(const DataRequest& request, const DataResponse& response) override;
};

} // namespace clientapi
