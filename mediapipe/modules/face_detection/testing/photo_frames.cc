/*
 * Builds test frames from RGB photos and creates GPU graphs for the face tests. UploadRgbImage is
 * the only route to the GPU. GroupPicture composes an RGB image on the CPU that callers then
 * upload, and UniformFrame fills an image and uploads it. CreateGpuGraph attaches the caller's
 * GpuResources to a new graph, so the graph and the frames share that context.
 */
#include "mediapipe/modules/face_detection/testing/photo_frames.h"

#include <stdlib.h>

#include <cstdint>
#include <vector>

#include "mediapipe/gpu/gpu_buffer_transfer.h"
#include "mediapipe/gpu/gpu_service.h"

namespace mediapipe::testing {

std::string SamplePortraitPath() { return std::string(NUVELA_RESOURCE_DIR) + "/astronaut.png"; }

absl::StatusOr<GpuBuffer> UploadRgbImage(GpuResources& gpu, const tflite::RgbImage& image) {
  // The buffer starts at 255 everywhere, so each pixel's fourth byte stays as opaque alpha and
  // only the three colour bytes are copied. For example, RGB pixel 2 at bytes 6 to 8 lands at
  // bytes 8 to 10, and byte 11 stays 255.
  std::vector<uint8_t> rgba(static_cast<size_t>(image.width) * image.height * 4, 255);
  for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
    for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = image.pixels[i * 3 + c];
  }
  // The source is described as packed RGBA with a row stride of width times four, and it is
  // uploaded into a BGRA buffer.
  return UploadToGpuBuffer(
      *gpu.gl_context(),
      {rgba.data(), image.width, image.height, image.width * 4, GpuBufferFormat::kRGBA32},
      GpuBufferFormat::kBGRA32);
}

tflite::RgbImage GroupPicture(const tflite::RgbImage& photo, int width, int height,
                              const std::vector<Placement>& placements) {
  // Grey level 110 fills whatever no placement covers.
  tflite::RgbImage picture{width, height, std::vector<uint8_t>(size_t{3} * width * height, 110)};
  for (const Placement& place : placements) {
    // Each picture pixel averages the photo pixels whose centres fall inside it.
    const double step = static_cast<double>(photo.width) / place.side;
    for (int y = 0; y < place.side; ++y) {
      for (int x = 0; x < place.side; ++x) {
        const int px = place.x + x, py = place.y + y;
        // Any part of a placement beyond the picture is clipped, and where placements overlap, a
        // later one overwrites an earlier one.
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        double sum[3] = {0, 0, 0};
        int count = 0;
        for (int sy = static_cast<int>(y * step); sy < static_cast<int>((y + 1) * step); ++sy) {
          for (int sx = static_cast<int>(x * step); sx < static_cast<int>((x + 1) * step); ++sx) {
            for (int c = 0; c < 3; ++c)
              sum[c] += photo.pixels[(size_t{1} * sy * photo.width + sx) * 3 + c];
            ++count;
          }
        }
        // With a step below 1, some picture pixels contain no photo pixel centre and get 0.
        // Otherwise the mean is rounded to the nearest value by adding 0.5.
        for (int c = 0; c < 3; ++c) {
          picture.pixels[(size_t{1} * py * width + px) * 3 + c] =
              static_cast<uint8_t>(count > 0 ? sum[c] / count + 0.5 : 0);
        }
      }
    }
  }
  return picture;
}

absl::StatusOr<GpuBuffer> UniformFrame(GpuResources& gpu, int width, int height, uint8_t grey) {
  tflite::RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height * 3, grey);
  return UploadRgbImage(gpu, image);
}

absl::StatusOr<std::unique_ptr<TestGraph>> CreateGpuGraph(
    const std::string& config_text, const std::vector<std::string>& outputs,
    const std::shared_ptr<GpuResources>& gpu) {
  // The variable is overwritten on every call, and if setenv fails no graph is created.
  if (setenv("NUVELA_RESOURCE_DIR", NUVELA_RESOURCE_DIR, 1) != 0) {
    return absl::InternalError("Cannot set NUVELA_RESOURCE_DIR.");
  }
  MP_ASSIGN_OR_RETURN(std::unique_ptr<TestGraph> graph, TestGraph::Create(config_text, outputs));
  // The GPU service is attached before the graph is returned, so it is in place before the caller
  // starts the graph.
  MP_RETURN_IF_ERROR(graph->graph().SetServiceObject(kGpuService, gpu));
  return graph;
}

}  // namespace mediapipe::testing
