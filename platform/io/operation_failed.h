// A platform operation that could not do its work (a file that cannot be written, an
// encoder that gives up). Thrown from inside a component's handler, it ends that handler
// call; the frame loop logs it as an error line naming the component, the handler and the
// object, and runs everything else on.
#pragma once

#include <stdexcept>
#include <string>

namespace tp {

class OperationFailed : public std::runtime_error {
public:
    explicit OperationFailed(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tp
