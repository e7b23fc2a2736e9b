// The Ogg Vorbis decoder's implementation, for builds without Debian's libstb.so.
#include <stb_vorbis.h>
