#pragma once

namespace tp {
class ComponentRegistry;
}

namespace tp::camera {
// Registers OrbitScene and PlayCamera.
void RegisterCameraComponents(ComponentRegistry& registry);
}  // namespace tp::camera
