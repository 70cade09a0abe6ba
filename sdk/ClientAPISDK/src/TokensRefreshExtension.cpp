/*
 * Supplies the default answer of having no renewal request, which UnauthorizedRequestsHandler
 * treats as a failed renewal.
 */
#include "ClientAPISDK/TokensRefreshExtension.h"

namespace clientapi {

std::shared_ptr<Request<Tokens>> TokensRefreshExtension::refreshRequest(const std::optional<Tokens>&) { return nullptr; }

} // namespace clientapi
