#pragma once

#include "UI/App/AppShell.h"

namespace velmora {

// The application core's services as the shell uses them.
AppShell::Services makeAppServices();

} // namespace velmora
