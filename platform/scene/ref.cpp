/*
 * Builds the error for using a Ref without a target, telling a destroyed target from an empty
 * reference.
 */
#include "platform/scene/ref.h"

namespace tp {

void ThrowMissingReference(const char* kind, bool destroyed) {
    throw MissingReferenceError(destroyed ? std::string("the ") + kind + " referred to has been destroyed"
                                          : std::string("no ") + kind + " is assigned (empty reference)");
}

}  // namespace tp
