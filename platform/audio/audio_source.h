// Plays one clip on one mixer voice. Starting a source that is still playing starts its
// clip over from the beginning.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/scene/component.h"

namespace tp {

class AudioSource final : public Component {
public:
    static constexpr const char* kTypeName = "AudioSource";

    // Settings.
    std::string clipName;  // resolved by the scene loader into `clip`
    float volume = 1;
    std::shared_ptr<const AudioClip> clip;

    static void Describe(Fields<AudioSource>& f);
    void CheckSettings() const;
    ~AudioSource() override;

    // Starts the clip from its first sample now. Without a clip yet, asks the runtime's clip
    // resolver for one (and keeps it).
    void Play();
    // Times Play has been called (a test and debug aid).
    int playCount() const { return playCount_; }

private:
    int voice_ = -1;
    int playCount_ = 0;
};

}  // namespace tp
