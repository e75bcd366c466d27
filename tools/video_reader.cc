#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "tools/image_io.h"
#include "tools/image_orientation.h"
#include "tools/video_io.h"
#include "tools/video_io_ffmpeg.h"

extern "C" {
#include <libavutil/display.h>
}

namespace nuvela::tools {
namespace {

struct InputDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// How to show the stream's frames: its display matrix (as phones write it in mp4 and mov) or
// else its "rotate" tag, as an EXIF orientation. Mirroring matrices are not looked at.
int OrientationOf(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
    // The matrix turns anticlockwise by the angle it gives.
    return OrientationOfClockwiseRotation(
        -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
  }
  const AVDictionaryEntry* rotate = av_dict_get(stream->metadata, "rotate", nullptr, 0);
  double degrees = 0;
  if (rotate != nullptr && absl::SimpleAtod(rotate->value, &degrees)) {
    return OrientationOfClockwiseRotation(degrees);
  }
  return 1;
}

// Keeps the times of a stream's packets from going back, as the reader does for its frames.
class ContinuousTimes {
 public:
  void Continue(AVPacket* packet) {
    if (packet->dts == AV_NOPTS_VALUE) return;
    int64_t dts = packet->dts + offset_;
    if (last_dts_ != AV_NOPTS_VALUE && dts < last_dts_) {
      const int64_t shift = last_dts_ + std::max<int64_t>(1, last_duration_) - dts;
      offset_ += shift;
      dts += shift;
    }
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += dts - packet->dts;
    packet->dts = dts;
    last_dts_ = dts;
    last_duration_ = packet->duration;
  }

 private:
  int64_t offset_ = 0;
  int64_t last_dts_ = AV_NOPTS_VALUE;
  int64_t last_duration_ = 1;
};

class FfmpegVideoReader : public VideoReader {
 public:
  FfmpegVideoReader(std::string path, InputPtr input, CodecContextPtr decoder, int video_index,
                    int audio_index)
      : path_(std::move(path)),
        input_(std::move(input)),
        decoder_(std::move(decoder)),
        video_index_(video_index),
        audio_index_(audio_index),
        frame_(av_frame_alloc()),
        packet_(av_packet_alloc()) {
    const AVStream* video = input_->streams[video_index_];
    orientation_ = OrientationOf(video);
    stored_width_ = decoder_->width;
    stored_height_ = decoder_->height;
    format_.width = SwapsSides(orientation_) ? stored_height_ : stored_width_;
    format_.height = SwapsSides(orientation_) ? stored_width_ : stored_height_;
    format_.time_base_num = video->time_base.num;
    format_.time_base_den = video->time_base.den;
    const AVRational rate = video->avg_frame_rate.num ? video->avg_frame_rate : video->r_frame_rate;
    format_.frame_rate = rate.num && rate.den ? av_q2d(rate) : 0;
    format_.frame_count = video->nb_frames;
    if (format_.frame_count == 0 && input_->duration > 0) {
      format_.frame_count =
          static_cast<int64_t>(input_->duration * format_.frame_rate / AV_TIME_BASE + 0.5);
    }
    start_pts_ = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
    if (audio_index_ >= 0) {
      const AVStream* audio = input_->streams[audio_index_];
      format_.audio = audio->codecpar;
      format_.audio_time_base_num = audio->time_base.num;
      format_.audio_time_base_den = audio->time_base.den;
    }
  }

  const VideoFormat& format() const override { return format_; }
  int time_restarts() const override { return time_restarts_; }

  absl::StatusOr<bool> Read(VideoFrame* frame, AudioSink* audio) override {
    if (!frame_ || !packet_) return absl::ResourceExhaustedError(path_ + ": out of memory");
    while (true) {
      const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (received == 0) return Convert(frame);
      if (received == AVERROR_EOF) return false;
      if (received != AVERROR(EAGAIN)) return Corrupt(received);
      if (absl::Status fed = Feed(audio); !fed.ok()) return fed;
    }
  }

 private:
  // Hands the decoder its next packet (or the end of the stream), and audio to `audio`.
  absl::Status Feed(AudioSink* audio) {
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read == AVERROR_EOF) {
      avcodec_send_packet(decoder_.get(), nullptr);
      return absl::OkStatus();
    }
    if (read < 0) return Corrupt(read);
    absl::Status status;
    if (packet_->stream_index == video_index_) {
      const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
      // A damaged packet costs its frame, as in any player; anything else is fatal.
      if (sent < 0 && sent != AVERROR_INVALIDDATA) status = Corrupt(sent);
    } else if (packet_->stream_index == audio_index_ && audio != nullptr) {
      audio_times_.Continue(packet_.get());
      status = audio->WriteAudio(packet_.get());
    }
    av_packet_unref(packet_.get());
    return status;
  }

  absl::StatusOr<bool> Convert(VideoFrame* out) {
    // A stream whose size changes midway is scaled back to its first size.
    const int width = stored_width_, height = stored_height_;
    sws_.reset(sws_getCachedContext(sws_.release(), frame_->width, frame_->height,
                                    static_cast<AVPixelFormat>(frame_->format), width, height,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_) return absl::InvalidArgumentError(path_ + ": unsupported video pixel format");
    // swscale's vector code writes whole blocks of pixels, past the end of a row whose width is
    // not a multiple of the block: it converts into FFmpeg's padded frame, then rows are copied.
    if (!bgra_) {
      bgra_.reset(av_frame_alloc());
      if (!bgra_) return absl::ResourceExhaustedError(path_ + ": out of memory");
      bgra_->format = AV_PIX_FMT_BGRA;
      bgra_->width = width;
      bgra_->height = height;
      if (av_frame_get_buffer(bgra_.get(), 64) < 0) {
        return absl::ResourceExhaustedError(path_ + ": out of memory");
      }
    }
    sws_scale(sws_.get(), frame_->data, frame_->linesize, 0, frame_->height, bgra_->data,
              bgra_->linesize);
    absl::StatusOr<mediapipe::PixelBuffer> stored =
        mediapipe::PixelBuffer::Create(width, height, mediapipe::kPixelFormat32BGRA);
    if (!stored.ok()) return stored.status();
    for (int y = 0; y < height; ++y) {
      std::memcpy(stored->data() + static_cast<size_t>(y) * stored->bytes_per_row(),
                  bgra_->data[0] + static_cast<size_t>(y) * bgra_->linesize[0],
                  static_cast<size_t>(width) * 4);
    }
    absl::StatusOr<mediapipe::PixelBuffer> pixels = Reorient(*stored, orientation_);
    if (!pixels.ok()) return pixels.status();
    const int64_t stamp = frame_->best_effort_timestamp;
    int64_t pts = stamp == AV_NOPTS_VALUE ? last_pts_ + 1 : stamp + pts_offset_;
    if (frames_ > 0 && pts < last_pts_) {
      // The times start again: carry on one frame after the last one.
      pts_offset_ += last_pts_ + frame_step_ - pts;
      pts = last_pts_ + frame_step_;
      ++time_restarts_;
    } else if (frames_ > 0 && pts > last_pts_) {
      frame_step_ = pts - last_pts_;
    }
    last_pts_ = pts;
    ++frames_;
    out->pixels = *std::move(pixels);
    out->pts = pts;
    out->seconds =
        static_cast<double>(pts - start_pts_) * format_.time_base_num / format_.time_base_den;
    av_frame_unref(frame_.get());
    return true;
  }

  absl::Status Corrupt(int error) const {
    return absl::InvalidArgumentError(
        absl::StrCat(path_, ": corrupt video data (", AvErrorText(error), ")"));
  }

  const std::string path_;
  InputPtr input_;
  CodecContextPtr decoder_;
  const int video_index_;
  const int audio_index_;
  FramePtr frame_;
  FramePtr bgra_;  // the converted frame, with FFmpeg's row padding
  PacketPtr packet_;
  SwsPtr sws_;
  VideoFormat format_;
  int64_t start_pts_ = 0;
  int64_t last_pts_ = -1;
  int64_t pts_offset_ = 0;  // added to the file's times after they went back
  int64_t frame_step_ = 1;  // between the last two frames
  int64_t frames_ = 0;      // converted so far
  int time_restarts_ = 0;
  ContinuousTimes audio_times_;
  int stored_width_ = 0;  // of the frames as the file holds them
  int stored_height_ = 0;
  int orientation_ = 1;  // how the stored frames are turned upright (EXIF numbering)
};

absl::Status Unreadable(const std::string& path, const std::string& cause) {
  return absl::InvalidArgumentError(absl::StrCat(path, ": ", cause));
}

}  // namespace

absl::StatusOr<std::unique_ptr<VideoReader>> VideoReader::Open(const std::string& path) {
  SilenceFfmpegLog();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return absl::NotFoundError(absl::StrCat(path, ": ", std::strerror(errno)));
  }
  if (S_ISDIR(info.st_mode)) return absl::FailedPreconditionError(path + ": is a directory");
  if (info.st_size == 0) return Unreadable(path, "empty file");
  AVFormatContext* raw_input = nullptr;
  if (const int opened = avformat_open_input(&raw_input, path.c_str(), nullptr, nullptr);
      opened < 0) {
    return Unreadable(path, "unreadable or unsupported file (" + AvErrorText(opened) + ")");
  }
  InputPtr input(raw_input);
  if (const int found = avformat_find_stream_info(input.get(), nullptr); found < 0) {
    return Unreadable(path, "unreadable or unsupported file (" + AvErrorText(found) + ")");
  }
  const AVCodec* codec = nullptr;
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video < 0 || codec == nullptr) return Unreadable(path, "no video stream FFmpeg can decode");
  const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) return absl::ResourceExhaustedError(path + ": out of memory");
  if (avcodec_parameters_to_context(decoder.get(), input->streams[video]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return Unreadable(path, absl::StrCat("cannot decode its ", codec->name, " video"));
  }
  if (absl::Status size = CheckImageSize(decoder->width, decoder->height, path); !size.ok()) {
    return size;
  }
  return std::make_unique<FfmpegVideoReader>(path, std::move(input), std::move(decoder), video,
                                             audio < 0 ? -1 : audio);
}

}  // namespace nuvela::tools
