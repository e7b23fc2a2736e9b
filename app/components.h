// Every component type of the system, registered in one place for the app, its tests and
// its benchmarks: a scene file may use any of them.
#pragma once

namespace tp {
class ComponentRegistry;
}

namespace tp::app {
void RegisterSystemComponents(ComponentRegistry& registry);
}  // namespace tp::app
