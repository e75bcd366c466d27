// File: tools/audio_transcoder.h
//
// Audio for a container that cannot hold the source's codec (AAC into .webm, PCM into .mp4):
// the source's packets are decoded, resampled to what the container's encoder takes (Opus or
// Vorbis for WebM, AAC for MP4 and MOV) and encoded again.
//
//   absl::StatusOr<std::unique_ptr<AudioTranscoder>> audio =
//       AudioTranscoder::Create(source_parameters, source_time_base, encoder, path);
//   (*audio)->Transcode(packet, write);   // each source packet, in order
//   (*audio)->Transcode(nullptr, write);  // at the end: what the codecs still hold
#ifndef TOOLS_AUDIO_TRANSCODER_H_
#define TOOLS_AUDIO_TRANSCODER_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "tools/video_io_ffmpeg.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace nuvela::tools {

class AudioTranscoder {
 public:
  // Receives each encoded packet, in the encoder's time base (encoder()->time_base).
  using PacketWriter = std::function<absl::Status(AVPacket* packet)>;

  // A decoder for `source` (whose packets are in `source_time_base`) and `encoder` set up for
  // it: the source's sample rate where the encoder takes it (else the nearest it takes), mono or
  // stereo. `global_header` for containers that want the codec's header up front. Errors name
  // `path`.
  static absl::StatusOr<std::unique_ptr<AudioTranscoder>> Create(const AVCodecParameters* source,
                                                                 AVRational source_time_base,
                                                                 const AVCodec* encoder,
                                                                 bool global_header,
                                                                 const std::string& path);
  ~AudioTranscoder();
  AudioTranscoder(const AudioTranscoder&) = delete;
  AudioTranscoder& operator=(const AudioTranscoder&) = delete;

  // The opened encoder: its parameters make the output stream.
  const AVCodecContext* encoder() const { return encoder_.get(); }

  // Decodes `packet` and hands every packet the encoder completes to `write`; null flushes the
  // decoder, the resampler and the encoder. A damaged packet costs its own samples only.
  absl::Status Transcode(const AVPacket* packet, const PacketWriter& write);

 private:
  explicit AudioTranscoder(std::string path) : path_(std::move(path)) {}
  absl::Status Resample(const AVFrame* frame);
  // Encodes whole encoder frames from the queue; with `flush`, also the rest and the end.
  absl::Status Encode(bool flush, const PacketWriter& write);
  absl::Status SendToEncoder(const AVFrame* frame, const PacketWriter& write);
  absl::Status Failed(const std::string& what, int error) const;

  const std::string path_;
  CodecContextPtr decoder_;
  CodecContextPtr encoder_;
  SwrContext* resampler_ = nullptr;  // owned; made at the first decoded frame
  AVAudioFifo* queue_ = nullptr;     // owned; samples in the encoder's format
  FramePtr decoded_;
  FramePtr chunk_;
  PacketPtr packet_;
  int64_t next_pts_ = AV_NOPTS_VALUE;  // of the next encoded sample, in the encoder's time base
};

}  // namespace nuvela::tools

#endif  // TOOLS_AUDIO_TRANSCODER_H_
