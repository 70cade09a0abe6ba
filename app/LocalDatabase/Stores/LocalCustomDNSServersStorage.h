#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/CustomDNSServersStorage.h"

#include <memory>

namespace velmora {

class LocalCustomDNSServersStorage : public CustomDNSServersStorage, public CustomDNSProvider {
public:
    explicit LocalCustomDNSServersStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::vector<CustomDNSServer> customDNSServers() override;
    // The first stored entry whose host name is exactly this one.
    std::optional<CustomDNSServer> customDNSServer(const std::optional<std::string>& hostname) override;
    void replaceCustomDNSServers(DatabaseConnection* connection,
                                 const std::optional<std::vector<CustomDNSServer>>& servers) override;

    const std::shared_ptr<Database> database;
};

} // namespace velmora
