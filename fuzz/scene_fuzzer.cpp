// libFuzzer target: bytes as a scene file.
#include "fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tp::fuzz::OpenSceneBytes(data, size);
    return 0;
}
