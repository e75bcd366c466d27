// SsdAnchorsCalculator: the anchor boxes of an SSD detector, which TensorsToDetectionsCalculator
// decodes the model's box offsets against.
//
// Output side packet (untagged, index 0):
//   std::vector<Anchor>: in generation order, row by row over each feature map, the anchors of
//   one cell next to each other. Centres are normalised to the input (0..1).
// Options: SsdAnchorsCalculatorOptions. Either `fixed_anchors`, used as they are, or the
//   generation fields: per layer, a feature map of ceil(input size / stride) cells (or the
//   given feature_map_width/height); consecutive layers with the same stride share one map.
//   Multiscale generation is not supported.
//
// Example (the short-range face detector: 16x16x2 + 8x8x6 = 896 anchors):
//   node {
//     calculator: "SsdAnchorsCalculator"
//     output_side_packet: "anchors"
//     options: {
//       [mediapipe.SsdAnchorsCalculatorOptions.ext] {
//         num_layers: 4 min_scale: 0.1484375 max_scale: 0.75
//         input_size_height: 128 input_size_width: 128
//         anchor_offset_x: 0.5 anchor_offset_y: 0.5
//         strides: 8 strides: 16 strides: 16 strides: 16
//         aspect_ratios: 1.0 fixed_anchor_size: true
//       }
//     }
//   }

#include <cmath>
#include <vector>

#include "mediapipe/calculators/tflite/ssd_anchors_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/object_detection/anchor.pb.h"

namespace mediapipe {
namespace {

// The anchor scale of layer `index` of `count`: spread evenly from min_scale to max_scale.
float CalculateScale(float min_scale, float max_scale, int index, int count) {
  if (count == 1) return (min_scale + max_scale) * 0.5;
  return min_scale + (max_scale - min_scale) * 1.0 * index / (count - 1.0);
}

absl::Status CheckGenerationOptions(const SsdAnchorsCalculatorOptions& options) {
  RET_CHECK(!options.multiscale_anchor_generation())
      << "Multiscale anchor generation is not supported.";
  RET_CHECK_GT(options.num_layers(), 0);
  RET_CHECK_EQ(options.strides_size(), options.num_layers()) << "Every layer needs a stride.";
  const bool given_maps = options.feature_map_height_size() > 0;
  if (given_maps) {
    RET_CHECK_EQ(options.feature_map_height_size(), options.num_layers());
    RET_CHECK_EQ(options.feature_map_width_size(), options.num_layers());
  }
  for (int i = 0; i < options.num_layers(); ++i) {
    RET_CHECK_GT(options.strides(i), 0);
    if (given_maps) {
      RET_CHECK(options.feature_map_height(i) > 0 && options.feature_map_width(i) > 0);
    }
  }
  if (!given_maps) {
    RET_CHECK(options.input_size_width() > 0 && options.input_size_height() > 0);
  }
  return absl::OkStatus();
}

// The (scale, aspect ratio) pairs of the anchors in one cell of the layers that share the
// stride of `first`, up to (not including) `*end`, which this sets.
void CellAnchorShapes(const SsdAnchorsCalculatorOptions& options, int first, int* end,
                      std::vector<float>* scales, std::vector<float>* ratios) {
  const int num_strides = options.strides_size();
  int layer = first;
  for (; layer < num_strides && options.strides(layer) == options.strides(first); ++layer) {
    const float scale =
        CalculateScale(options.min_scale(), options.max_scale(), layer, num_strides);
    if (layer == 0 && options.reduce_boxes_in_lowest_layer()) {
      ratios->insert(ratios->end(), {1.0f, 2.0f, 0.5f});
      scales->insert(scales->end(), {0.1f, scale, scale});
      continue;
    }
    for (float ratio : options.aspect_ratios()) {
      ratios->push_back(ratio);
      scales->push_back(scale);
    }
    if (options.interpolated_scale_aspect_ratio() > 0) {
      const float next =
          layer == num_strides - 1
              ? 1.0f
              : CalculateScale(options.min_scale(), options.max_scale(), layer + 1, num_strides);
      scales->push_back(std::sqrt(scale * next));
      ratios->push_back(options.interpolated_scale_aspect_ratio());
    }
  }
  *end = layer;
}

std::vector<Anchor> GenerateAnchors(const SsdAnchorsCalculatorOptions& options) {
  std::vector<Anchor> anchors;
  int layer = 0;
  while (layer < options.num_layers()) {
    std::vector<float> scales, ratios;
    int next_layer;
    CellAnchorShapes(options, layer, &next_layer, &scales, &ratios);
    int map_height, map_width;
    if (options.feature_map_height_size() > 0) {
      map_height = options.feature_map_height(layer);
      map_width = options.feature_map_width(layer);
    } else {
      const int stride = options.strides(layer);
      map_height = std::ceil(1.0f * options.input_size_height() / stride);
      map_width = std::ceil(1.0f * options.input_size_width() / stride);
    }
    for (int y = 0; y < map_height; ++y) {
      for (int x = 0; x < map_width; ++x) {
        for (size_t k = 0; k < scales.size(); ++k) {
          Anchor& anchor = anchors.emplace_back();
          anchor.set_x_center((x + options.anchor_offset_x()) * 1.0 / map_width);
          anchor.set_y_center((y + options.anchor_offset_y()) * 1.0 / map_height);
          const float ratio_sqrt = std::sqrt(ratios[k]);
          anchor.set_h(options.fixed_anchor_size() ? 1.0f : scales[k] / ratio_sqrt);
          anchor.set_w(options.fixed_anchor_size() ? 1.0f : scales[k] * ratio_sqrt);
        }
      }
    }
    layer = next_layer;
  }
  return anchors;
}

}  // namespace

class SsdAnchorsCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK_EQ(cc->OutputSidePackets().NumEntries(), 1) << "One output side packet is required.";
    cc->OutputSidePackets().Index(0).Set<std::vector<Anchor>>();
    const auto& options = cc->Options<SsdAnchorsCalculatorOptions>();
    if (options.fixed_anchors_size() > 0) {
      RET_CHECK(options.num_layers() == 0 && options.strides_size() == 0 &&
                options.feature_map_height_size() == 0 && options.feature_map_width_size() == 0)
          << "fixed_anchors cannot be combined with anchor generation options.";
      return absl::OkStatus();
    }
    return CheckGenerationOptions(options);
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options = cc->Options<SsdAnchorsCalculatorOptions>();
    std::vector<Anchor> anchors =
        options.fixed_anchors_size() > 0
            ? std::vector<Anchor>(options.fixed_anchors().begin(), options.fixed_anchors().end())
            : GenerateAnchors(options);
    cc->OutputSidePackets().Index(0).Set(MakePacket<std::vector<Anchor>>(std::move(anchors)));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(SsdAnchorsCalculator);

}  // namespace mediapipe
