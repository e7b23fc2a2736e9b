// Scene files: a scene described in JSON, loaded into the runtime as its new current scene.
//
//   {
//     "scene": "PlayScene",              // the scene's name
//     "clips": "recordings",             // optional: folder of recordings under the assets root
//     "objects": [
//       {
//         "name": "AOct4Note",           // unique in the file
//         "parent": "Keyboard",          // optional: another object of the file, any order
//         "position": [x, y, z],         // optional, relative to the parent
//         "rotation": [x, y, z],         // optional: Euler degrees, z first, then x, then y
//         "rotationQuat": [x, y, z, w],  // optional, instead of "rotation"
//         "scale": [x, y, z],            // optional
//         "components": [                // optional, built in this order
//           {"type": "BoxCollider", "center": [0, 0, 0], "size": [1, 1, 1]}
//         ]
//       }
//     ]
//   }
//
// Every key of a component besides "type" is a setting of that component, by field name:
// true/false, a number, a text, or a list of numbers. A reference setting takes an object
// name; a reference to a component takes the name of the object that carries it (the first
// component of that kind there). Objects and components may come in any order. An
// AudioSource's "clip" names the recording <assets root>/<clips>/<clip>.ogg, decoded in
// parallel while the scene is built.
//
// Loading checks the whole file before it touches the runtime: on any error it throws
// SceneFileError and the current scene stays as it was. The message names the file, the
// object and what is wrong. A recording that cannot be decoded is not fatal: it is an error
// line in the log naming the file, and that source stays silent.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tp {

class Runtime;
class Scene;
class ClipCache;

// The message is one line: control characters a file put into a name are shown escaped.
class SceneFileError : public std::runtime_error {
public:
    explicit SceneFileError(const std::string& what);
};

struct SceneLoadOptions {
    std::string assetsRoot = "assets";  // folder that holds the clips folder
    bool loadClips = true;              // false: audio sources keep no clip, nothing is decoded
    int clipThreads = 0;                // decoding workers; 0: one per CPU the process may use
    // Shared by every load that is given it: recordings decoded once serve every later scene.
    std::shared_ptr<ClipCache> clipCache;
};

// Reads `path` and makes its scene current. Returns the new scene.
Scene& OpenSceneFile(Runtime& rt, const std::string& path, const SceneLoadOptions& options = {});
// The same from text; `sourceName` stands for the file in messages.
Scene& OpenSceneText(Runtime& rt, const std::string& text, const std::string& sourceName,
                     const SceneLoadOptions& options = {});

// The file of a scene: "PlayScene" is <scenesDir>/PlayScene.json; an argument that ends in
// ".json" or contains '/' is a path and comes back as it is. Throws SceneFileError listing
// the available scenes when there is no file for a name.
std::string FindSceneFile(const std::string& scenesDir, const std::string& nameOrPath);
// The first scene: the one <scenesDir>/startup.json names ({"firstScene": "OrbitView"}), or
// "PlayScene" when there is no such file. Throws SceneFileError naming the file when it
// cannot be read or does not say exactly that.
std::string FirstSceneName(const std::string& scenesDir);
// Names of the scenes in `scenesDir` (its *.json files without extension), sorted.
std::vector<std::string> SceneNames(const std::string& scenesDir);

// A loader for Runtime::SetSceneLoader: finds the scene in `scenesDir` and loads it; a
// failure is an error line in the log and the current scene goes on.
std::function<void(Runtime&, const std::string&)> SceneFileLoader(std::string scenesDir,
                                                                   SceneLoadOptions options = {});

}  // namespace tp
