// The image decoder's implementation, for builds without Debian's libstb.so.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
