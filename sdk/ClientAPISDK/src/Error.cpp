#include "ClientAPISDK/Error.h"

#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/ParameterEncoder.h"

#include "platform/HttpError.h"

#include <system_error>

namespace clientapi {

std::optional<int> platformErrorCode(const Error& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpError& transport) {
        return transport.numericCode();
    } catch (const ClientAPIException& exception) {
        return static_cast<int>(exception.kind());
    } catch (const ParameterEncodingError& encoding) {
        return static_cast<int>(encoding.kind());
    } catch (const std::system_error& system) {
        return system.code().value();
    } catch (...) {
        return 0;
    }
}

} // namespace clientapi
