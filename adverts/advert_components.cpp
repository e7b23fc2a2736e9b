/*
 * Adds the advert component type to the registry the caller passes in.
 */
#include "adverts/advert_components.h"

#include "adverts/ad_manager.h"
#include "platform/scene/registry.h"

namespace tp::adverts {

void RegisterAdvertComponents(ComponentRegistry& registry) { registry.Add<ADManager>(); }

}  // namespace tp::adverts
