// File: image.h
//
// Image: an image that lives on the CPU (an ImageFrame), on the GPU (a GpuBuffer), or both,
// converted on demand. Calculators that accept either kind take an Image (ToImageCalculator
// wraps the others into one):
//
//   const Image& image = cc->Inputs().Tag("IMAGE").Get<Image>();
//   if (image.UsesGpu()) {
//     GlTexture texture = helper.CreateSourceTexture(image.GetGpuBuffer());
//   } else {
//     std::shared_ptr<const ImageFrame> frame = image.GetImageFrameSharedPtr();
//   }
//
// Copies share the pixels and whatever conversion any copy has made; conversions are made
// once, under a lock, so copies may be used from several threads. The pixels themselves are
// never written after construction.

#ifndef MEDIAPIPE_FRAMEWORK_FORMATS_IMAGE_H_
#define MEDIAPIPE_FRAMEWORK_FORMATS_IMAGE_H_

#include <memory>

#include "absl/synchronization/mutex.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gpu_buffer.h"

namespace mediapipe {

class Image {
 public:
  // An empty image: size 0x0, no pixels anywhere.
  Image() = default;
  explicit Image(std::shared_ptr<ImageFrame> image_frame);
  explicit Image(GpuBuffer gpu_buffer);

  int width() const;
  int height() const;
  int channels() const;
  // Bytes from one row to the next in the CPU representation (width x 4 for a GPU image).
  int step() const;
  // SRGBA or SBGRA for GPU images.
  ImageFormat::Format image_format() const;

  // True when the GPU representation is the one to use: built from a GpuBuffer, or converted
  // by ConvertToGpu().
  bool UsesGpu() const;

  // The CPU representation; a GPU image is read back (once) as SRGBA or SBGRA after its
  // buffer's format. Null for an empty image or a failed readback. Any thread.
  std::shared_ptr<const ImageFrame> GetImageFrameSharedPtr() const;

  // The GPU representation; a CPU image (SRGBA or SBGRA) is uploaded (once) into the GL context
  // of the calling thread, so call it inside RunInGlContext. Empty when that fails or when the
  // thread has no context.
  GpuBuffer GetGpuBuffer() const;

  // Make sure the representation exists and mark it as the one to use. False on failure.
  bool ConvertToCpu() const;
  bool ConvertToGpu() const;

 private:
  struct Storage {
    absl::Mutex mutex;
    std::shared_ptr<const ImageFrame> image_frame ABSL_GUARDED_BY(mutex);
    GpuBuffer gpu_buffer ABSL_GUARDED_BY(mutex);
    bool use_gpu ABSL_GUARDED_BY(mutex) = false;
  };

  std::shared_ptr<Storage> storage_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_FORMATS_IMAGE_H_
