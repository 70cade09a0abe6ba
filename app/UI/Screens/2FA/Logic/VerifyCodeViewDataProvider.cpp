#include "UI/Screens/2FA/Logic/VerifyCodeViewDataProvider.h"

namespace velmora {

std::vector<VerifyCodeViewType> VerifyCodeViewDataProvider::viewTypes() const {
    using Type = VerifyCodeViewType;
    using Method = TwoFactorAuthMethod::Method;
    std::vector<Type> types{Type::placeholder};
    const auto flow = adapter->flow();
    if (flow.kind == VerifyCodeFlow::Kind::setup) {
        types.push_back(Type::enable);
        if (flow.method == Method::sms) {
            types.push_back(Type::resend);
            types.push_back(Type::timer);
        }
        return types;
    }
    if (flow.method == Method::sms) types.push_back(Type::resend);
    if (flow.alternateMethod) types.push_back(Type::alternateMethod);
    if (flow.method == Method::sms) types.push_back(Type::timer);
    if (flow.method != Method::recovery) types.push_back(Type::recovery);
    return types;
}

} // namespace velmora
