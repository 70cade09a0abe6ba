#pragma once

#include "LocalDatabase/Database.h"
#include "Models/DSPComplianceStatus.h"
#include "Models/DSPRulesSet.h"
#include "Models/TwoFactorAuthMethod.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class DSPRulesSetStorage {
public:
    virtual ~DSPRulesSetStorage() = default;
    virtual std::optional<DSPRulesSet> rulesSet() = 0;
    virtual void replaceRulesSet(DatabaseConnection* connection, const std::optional<DSPRulesSet>& rulesSet) = 0;
    virtual void deleteRulesSet(DatabaseConnection* connection) = 0;
};

class DSPComplianceStorage {
public:
    virtual ~DSPComplianceStorage() = default;
    virtual std::optional<DSPComplianceStatus> complianceStatus() = 0;
    virtual std::optional<DSPComplianceStatus> complianceStatus(DatabaseConnection& connection) = 0;
    virtual void saveComplianceStatus(DatabaseConnection* connection, const std::optional<DSPComplianceStatus>& status) = 0;
    virtual void deleteComplianceStatus(DatabaseConnection* connection) = 0;
    virtual const std::shared_ptr<Database>& database() const = 0;
};

class TwoFactorConfigurationStorage {
public:
    virtual ~TwoFactorConfigurationStorage() = default;
    virtual std::vector<TwoFactorAuthMethod> authMethods() = 0;
    virtual void replaceAuthMethods(DatabaseConnection* connection,
                                    const std::optional<std::vector<TwoFactorAuthMethod>>& methods) = 0;
    virtual void deleteAuthMethods(DatabaseConnection* connection) = 0;
};

} // namespace velmora
