// libFuzzer target: bytes as an input script.
#include "fuzz/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tp::fuzz::PlayScriptBytes(data, size);
    return 0;
}
