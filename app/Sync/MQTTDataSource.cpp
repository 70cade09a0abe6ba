/*
 * Looks up the stored client identifier, sends the opt-in request with it and reports both through
 * one completion. A missing identifier or a failed request gives two empty values, which the
 * service answers with a retry.
 */
#include "Sync/MQTTDataSource.h"

#include "API/RequestClosures.h"
#include "Core/AppSettingsStorable.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

namespace velmora {

namespace {

// Rethrowing is the standard way to read an exception_ptr. The handlers are tried in order, so
// B2BException's own description comes before what().
std::string errorDescription(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const B2BException& exception) {
        return exception.errorDescription();
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

MQTTDataSource::MQTTDataSource(std::shared_ptr<API> api_, std::shared_ptr<AppSettingsStorable> appSettings_)
    : api(std::move(api_)), appSettings(std::move(appSettings_)) {}

void MQTTDataSource::optIn(OptInCompletion completion) {
    auto clientID = appSettings->mqttClientId();
    if (!clientID) {
        completion(std::nullopt, std::nullopt);
        return;
    }
    requestclosures::response<MQTTOptInResponse>(api->b2bManager, B2BEndpoint::mqttOptIn(*clientID))
        .done([completion, clientID](const std::optional<clientapi::Response<MQTTOptInResponse>>& response) {
            // A reply without data still passes the identifier on, with an empty body, so the
            // caller must check both values.
            std::optional<MQTTOptInResponse> body;
            if (response && response->data) body = *response->data;
            completion(clientID, body);
        })
        .catchError(platform::DispatchQueue::main(), platform::CatchPolicy::allErrors, [completion](std::exception_ptr error) {
            LogFactory::sharedLogger()->error("[MQTT] OptIn request failed with error: " + errorDescription(error));
            completion(std::nullopt, std::nullopt);
        });
}

} // namespace velmora
