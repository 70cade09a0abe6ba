#include "OpenVPNHelperSDK/HelperErrorInfo.h"

#include <filesystem>
#include <system_error>

namespace openvpnhelper {

HelperErrorInfo HelperErrorInfo::from(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HelperException& e) {
        return e.info();
    } catch (const std::system_error& e) {
        return {"posix", e.code().value(), e.what()};
    } catch (const std::exception& e) {
        return {"generic", 0, e.what()};
    } catch (...) {
        return {"generic", 0, "Unknown error"};
    }
}

nlohmann::json HelperErrorInfo::toJson() const {
    return {{"domain", domain}, {"code", code}, {"description", description}};
}

std::optional<HelperErrorInfo> HelperErrorInfo::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto d = j.find("domain");
    auto c = j.find("code");
    auto t = j.find("description");
    if (d == j.end() || !d->is_string() || c == j.end() || !c->is_number_integer() || t == j.end() || !t->is_string()) {
        return std::nullopt;
    }
    return HelperErrorInfo{d->get<std::string>(), c->get<int>(), t->get<std::string>()};
}

} // namespace openvpnhelper
