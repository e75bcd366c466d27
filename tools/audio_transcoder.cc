/*
 * Decodes source audio packets, converts the decoded frames to the encoder's sample format, rate
 * and channel layout with libswresample, and queues the converted samples in an audio FIFO. Encode
 * cuts that queue into frames of the encoder's frame size and SendToEncoder hands each finished
 * packet to the writer. Create opens both codecs and the FIFO; the resampler is made lazily at the
 * first decoded frame, because only a frame tells the input format. A null packet drains the
 * decoder, resampler and encoder in that order. Output timestamps count samples onward from the
 * first frame's timestamp.
 */
#include "tools/audio_transcoder.h"

#include <cstdlib>

#include "absl/strings/str_cat.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace nuvela::tools {
namespace {

constexpr int64_t kBitRate = 128000;
// Also the FIFO's starting capacity; av_audio_fifo_write grows it as samples arrive.
constexpr int kDefaultFrameSize = 1024;  // for encoders that take any frame size

// The rate the encoder takes that is nearest to `rate` (`rate` itself for encoders that list
// none).
int NearestSampleRate(const AVCodec* codec, int rate) {
  if (codec->supported_samplerates == nullptr) return rate;
  int best = codec->supported_samplerates[0];
  // The list ends at 0, and ties keep the earlier rate. Example: rates 8000, 16000, 48000 with
  // 44100 asked give 48000 (3900 away against 28100).
  for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
    if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
  }
  return best;
}

}  // namespace

absl::StatusOr<std::unique_ptr<AudioTranscoder>> AudioTranscoder::Create(
    const AVCodecParameters* source, AVRational source_time_base, const AVCodec* encoder,
    bool global_header, const std::string& path) {
  // Made first so that every error below can name the path through Failed.
  std::unique_ptr<AudioTranscoder> t(new AudioTranscoder(path));
  const AVCodec* decoder = avcodec_find_decoder(source->codec_id);
  if (decoder == nullptr) {
    return absl::FailedPreconditionError(path + ": FFmpeg cannot decode the source's audio");
  }
  t->decoder_.reset(avcodec_alloc_context3(decoder));
  t->encoder_.reset(avcodec_alloc_context3(encoder));
  t->decoded_.reset(av_frame_alloc());
  t->chunk_.reset(av_frame_alloc());
  t->packet_.reset(av_packet_alloc());
  // One check covers all five allocations; on any return the partly made transcoder is destroyed.
  if (!t->decoder_ || !t->encoder_ || !t->decoded_ || !t->chunk_ || !t->packet_) {
    return absl::ResourceExhaustedError(path + ": out of memory");
  }
  if (int r = avcodec_parameters_to_context(t->decoder_.get(), source); r < 0) {
    return t->Failed("cannot read the source's audio parameters", r);
  }
  // Resample later uses this time base to rescale the first frame's timestamp.
  t->decoder_->pkt_timebase = source_time_base;
  if (int r = avcodec_open2(t->decoder_.get(), decoder, nullptr); r < 0) {
    return t->Failed("cannot decode the source's audio", r);
  }
  AVCodecContext* e = t->encoder_.get();
  // A source rate of 0 or less falls back to 48000 before the nearest supported rate is picked.
  e->sample_rate =
      NearestSampleRate(encoder, source->sample_rate > 0 ? source->sample_rate : 48000);
  // Only a mono source stays mono; any other channel count, more than two included, gets the
  // default stereo layout.
  av_channel_layout_default(&e->ch_layout, source->ch_layout.nb_channels == 1 ? 1 : 2);
  e->sample_fmt = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  e->bit_rate = kBitRate;
  // One tick per sample, so next_pts_ advances by the number of samples in each frame.
  e->time_base = {1, e->sample_rate};
  // Set before avcodec_open2, which opens the encoder with these flags.
  if (global_header) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int r = avcodec_open2(e, encoder, nullptr); r < 0) {
    return t->Failed(absl::StrCat("cannot start the ", encoder->name, " encoder"), r);
  }
  // The FIFO holds resampled samples, so it takes the encoder's format and channel count.
  t->queue_ = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, kDefaultFrameSize);
  if (t->queue_ == nullptr) return absl::ResourceExhaustedError(path + ": out of memory");
  return t;
}

AudioTranscoder::~AudioTranscoder() {
  swr_free(&resampler_);
  if (queue_ != nullptr) av_audio_fifo_free(queue_);
}

absl::Status AudioTranscoder::Transcode(const AVPacket* packet, const PacketWriter& write) {
  // A null packet puts the decoder into draining mode.
  const int sent = avcodec_send_packet(decoder_.get(), packet);
  // A damaged packet costs its samples, as in any player; anything else is fatal.
  if (sent < 0 && sent != AVERROR_INVALIDDATA) return Failed("cannot decode the audio", sent);
  while (true) {
    const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
    // EAGAIN means the decoder wants more input; EOF means draining has ended.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received == AVERROR_INVALIDDATA) continue;
    if (received < 0) return Failed("cannot decode the audio", received);
    absl::Status resampled = Resample(decoded_.get());
    // Released before the status is checked, so decoded_ is empty for the next receive on every
    // path.
    av_frame_unref(decoded_.get());
    if (!resampled.ok()) return resampled;
  }
  // Only at the end, and only if some frame ever arrived, is the resampler's buffered rest pulled
  // out.
  if (packet == nullptr && resampler_ != nullptr) {
    if (absl::Status rest = Resample(nullptr); !rest.ok()) return rest;  // the resampler's delay
  }
  // Whole frames are always encoded; on flush also the partial rest and the encoder's end.
  return Encode(/*flush=*/packet == nullptr, write);
}

absl::Status AudioTranscoder::Resample(const AVFrame* frame) {
  const AVCodecContext* e = encoder_.get();
  if (resampler_ == nullptr) {
    // No frame has arrived and no resampler exists, so there is nothing to drain.
    if (frame == nullptr) return absl::OkStatus();
    // FFmpeg 5.1 takes the layouts as non-const; it only reads them.
    if (int r = swr_alloc_set_opts2(
            &resampler_, const_cast<AVChannelLayout*>(&e->ch_layout), e->sample_fmt, e->sample_rate,
            const_cast<AVChannelLayout*>(&frame->ch_layout),
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        r < 0 || swr_init(resampler_) < 0) {
      return Failed("cannot convert the audio", r < 0 ? r : AVERROR(EINVAL));
    }
    // The first sample's time, in the encoder's time base; then samples follow one another.
    const int64_t pts = frame->best_effort_timestamp;
    // A missing timestamp starts at 0. Example: pts 90000 in 1/90000 with a 48000 Hz encoder gives
    // 48000.
    next_pts_ = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, decoder_->pkt_timebase, e->time_base);
  }
  const int in_samples = frame != nullptr ? frame->nb_samples : 0;
  // An upper bound on the output, including samples the resampler still holds; 0 or less means
  // nothing to convert.
  const int capacity = swr_get_out_samples(resampler_, in_samples);
  if (capacity <= 0) return absl::OkStatus();
  uint8_t** buffer = nullptr;
  if (av_samples_alloc_array_and_samples(&buffer, nullptr, e->ch_layout.nb_channels, capacity,
                                         e->sample_fmt, 0) < 0) {
    return absl::ResourceExhaustedError(path_ + ": out of memory");
  }
  const int converted = swr_convert(
      resampler_, buffer, capacity,
      frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in_samples);
  const int queued =
      converted > 0 ? av_audio_fifo_write(queue_, reinterpret_cast<void**>(buffer), converted) : 0;
  // The buffer is freed before either error return, so no path leaks it.
  av_freep(&buffer[0]);
  av_freep(&buffer);
  if (converted < 0) return Failed("cannot convert the audio", converted);
  // A short write means the FIFO could not grow.
  if (queued < converted) return absl::ResourceExhaustedError(path_ + ": out of memory");
  return absl::OkStatus();
}

absl::Status AudioTranscoder::Encode(bool flush, const PacketWriter& write) {
  const AVCodecContext* e = encoder_.get();
  // A frame_size of 0 marks an encoder that takes any size; it gets 1024.
  const int frame_size = e->frame_size > 0 ? e->frame_size : kDefaultFrameSize;
  // Example: frame size 1024 with 2500 queued sends two frames and leaves 452 for a later call or
  // for the flush.
  while (av_audio_fifo_size(queue_) >= frame_size || (flush && av_audio_fifo_size(queue_) > 0)) {
    const int samples = std::min(frame_size, av_audio_fifo_size(queue_));
    // av_frame_get_buffer needs a frame without buffers, so the previous chunk's are released
    // first.
    av_frame_unref(chunk_.get());
    chunk_->nb_samples = samples;
    chunk_->format = e->sample_fmt;
    chunk_->sample_rate = e->sample_rate;
    if (av_channel_layout_copy(&chunk_->ch_layout, &e->ch_layout) < 0 ||
        av_frame_get_buffer(chunk_.get(), 0) < 0) {
      return absl::ResourceExhaustedError(path_ + ": out of memory");
    }
    av_audio_fifo_read(queue_, reinterpret_cast<void**>(chunk_->data), samples);
    chunk_->pts = next_pts_;
    next_pts_ += samples;
    if (absl::Status sent = SendToEncoder(chunk_.get(), write); !sent.ok()) return sent;
  }
  // A null frame after the rest puts the encoder into draining mode.
  return flush ? SendToEncoder(nullptr, write) : absl::OkStatus();
}

absl::Status AudioTranscoder::SendToEncoder(const AVFrame* frame, const PacketWriter& write) {
  if (int r = avcodec_send_frame(encoder_.get(), frame); r < 0) {
    return Failed("cannot encode the audio", r);
  }
  while (true) {
    const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
    // EAGAIN means the encoder wants more frames; EOF means draining has ended.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return absl::OkStatus();
    if (received < 0) return Failed("cannot encode the audio", received);
    absl::Status written = write(packet_.get());
    // Released whether or not the write succeeded, so packet_ is empty for the next receive.
    av_packet_unref(packet_.get());
    if (!written.ok()) return written;
  }
}

absl::Status AudioTranscoder::Failed(const std::string& what, int error) const {
  // Gives the path, what failed and FFmpeg's text for the error code.
  return absl::InternalError(absl::StrCat(path_, ": ", what, " (", AvErrorText(error), ")"));
}

}  // namespace nuvela::tools
