#pragma once

namespace tp {
class ComponentRegistry;
}

namespace tp::adverts {
// Registers ADManager.
void RegisterAdvertComponents(ComponentRegistry& registry);
}  // namespace tp::adverts
