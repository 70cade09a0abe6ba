/*
 * Runs the work that follows a sign-in as a chain in which a step starts only after the one before
 * it has succeeded: request, database write, key callback, notification. The loader is held weakly
 * while the request is out, so a pending request does not keep it alive.
 */
#include "Auth/AppDataLoader.h"

#include "API/RequestClosures.h"
#include "Core/NotificationNames.h"
#include "LocalDatabase/DatabaseException.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

AppDataLoader::AppDataLoader(std::shared_ptr<API> api_, std::shared_ptr<UserServicesCredentialsStorage> credentialsStorage_,
                             std::shared_ptr<Database> database_, std::function<void()> provideFerrowaveKeys)
    : api(std::move(api_)),
      credentialsStorage(std::move(credentialsStorage_)),
      database(std::move(database_)),
      provideFerrowaveKeys_(std::move(provideFerrowaveKeys)) {}

platform::Promise<void> AppDataLoader::loadUserServicesCredentials() {
    std::weak_ptr<AppDataLoader> weak = weak_from_this();
    return requestUserServicesCredentials(api).map([weak](const auto& response) {
        auto self = weak.lock();
        if (!self) return;
        // A response that is missing or has no data leaves this empty, and the write below still
        // runs with the empty value.
        std::optional<clientapi::UserServicesCredentials> credentials;
        if (response) credentials = response->data;
        bool stored = self->database->write(
            [&](DatabaseConnection* connection) { self->credentialsStorage->replaceCredentials(connection, credentials); });
        if (!stored) {
            throw DatabaseException(DatabaseError::statementFailed, "The user-services credentials could not be stored");
        }
        // This callback is optional. It runs after the write and before the post, so observers of
        // the login notification find the credentials already stored.
        if (self->provideFerrowaveKeys_) self->provideFerrowaveKeys_();
        platform::NotificationCenter::defaultCenter().post(NotificationName::didLoginNotificationKey);
    });
}

} // namespace velmora
