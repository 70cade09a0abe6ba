#pragma once

namespace velmora {

// How an organization lets its members sign in.
enum class AuthMethod { google, office365, account, entraID, okta, oneLogin, jumpCloud, unknown };

} // namespace velmora
