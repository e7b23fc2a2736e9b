// Recordings decoded as the scene loader decodes them (LoadClips, asked for three workers:
// a build without threads decodes on the calling thread instead), printed the same
// way natively and in the browser build so that the two decoders' output can be compared.
//   web_clip_check RECORDINGS_DIR   lines "<clip> frames <count>", "<clip> rate <Hz>" and
//                                   "<clip> <sample index> <16-bit value>" (every 997th)
// Exits 1 when a recording does not decode.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/clip_loader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_clip_check RECORDINGS_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::string> paths;
    for (const char* name : {"AOct4Note", "COct2Note", "FSharpOct5Note"}) paths.push_back(dir + "/" + name + ".ogg");
    tp::ClipBatch batch = tp::LoadClips(paths, 3);
    int status = 0;
    for (const tp::ClipLoad& load : batch.Wait()) {
        if (!load.ok()) {
            std::fprintf(stderr, "web_clip_check: %s\n", load.error.c_str());
            status = 1;
            continue;
        }
        const tp::AudioClip& clip = *load.clip;
        std::printf("%s frames %d\n%s rate %d\n", clip.name.c_str(), clip.frameCount(), clip.name.c_str(), clip.sampleRate);
        for (size_t i = 0; i < clip.samples.size(); i += 997) std::printf("%s %zu %d\n", clip.name.c_str(), i, clip.samples[i]);
    }
    return status;
}
