#pragma once

#include "LocalDatabase/Stores/PostureStorages.h"

#include <memory>

namespace velmora {

class DSPRulesSetRepository {
public:
    explicit DSPRulesSetRepository(std::shared_ptr<DSPRulesSetStorage> storage) : storage(std::move(storage)) {}
    virtual ~DSPRulesSetRepository() = default;

    virtual std::optional<DSPRulesSet> rulesSet() const { return storage->rulesSet(); }

    const std::shared_ptr<DSPRulesSetStorage> storage;
};

} // namespace velmora
