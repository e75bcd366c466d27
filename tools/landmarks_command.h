// File: tools/landmarks_command.h
//
//   nuvela landmarks IMAGE... [--json] [--overlay OUT.png] [--max-faces N]
//
// Finds the faces in each image (PNG or JPEG) through the library's face tracking, with the
// full-range detector that photos need (it finds faces far from the camera, small in the
// picture), up to N faces (20 unless told; 1 to 100). Prints per image its size and for each
// face found the 478 landmarks (normalised x, y and z as the pipeline gives them after
// smoothing), the face box, the centre and jaw points and the pose matrix: a summary line per
// image, or with --json one JSON document with an entry per image and in it a list "faces".
// Each image is tracked from nothing. --overlay draws the results on the image (OUT.png for one
// image; OUT_1.png, OUT_2.png... for several).
#ifndef TOOLS_LANDMARKS_COMMAND_H_
#define TOOLS_LANDMARKS_COMMAND_H_

#include <string>
#include <vector>

namespace nuvela::tools {

// `args` are the words after "landmarks". Returns the exit code: 0, 1 when an image cannot be
// read or tracking fails (one line on stderr), 2 for a usage error.
int LandmarksCommand(const std::vector<std::string>& args);

}  // namespace nuvela::tools

#endif  // TOOLS_LANDMARKS_COMMAND_H_
