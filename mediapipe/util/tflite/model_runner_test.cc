#include "mediapipe/util/tflite/model_runner.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/util/tflite/model_parser.h"
#include "mediapipe/util/tflite/naive_reference.h"
#include "mediapipe/util/tflite/test_images.h"
#include "mediapipe/util/tflite/test_model_builder.h"

namespace mediapipe::tflite {
namespace {

using ::testing::HasSubstr;

std::vector<uint8_t> ReadModel(const std::string& name) {
  std::ifstream file(std::string(NUVELA_RESOURCE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

const std::string kSergeyPng =
    std::string(NUVELA_SOURCE_DIR) + "/../shared/testdata/mediapipe/sergey.png";

// One model on a crop of MediaPipe's test face. `pixel_outputs` marks outputs in input pixels,
// which are compared to 1e-3 absolute; the others to 1e-4 relative.
struct FaceModelCase {
  std::string name;
  std::string file;
  int size;                              // input is size x size x 3
  float low, high;                       // input value range
  float crop_left, crop_top, crop_side;  // in sergey.png's 600 x 600 pixels
  std::vector<bool> pixel_outputs;
  int score_output;  // a logit that is positive when the input shows a face
};

class FaceModelTest : public ::testing::TestWithParam<FaceModelCase> {};

// The runner (XNNPACK and custom kernels, in stages) agrees with plain loops on a real face.
TEST_P(FaceModelTest, MatchesNaiveReferenceOnFaceCrop) {
  const FaceModelCase& c = GetParam();
  if (!std::filesystem::exists(kSergeyPng)) GTEST_SKIP() << "No shared test data.";
  const std::vector<uint8_t> file = ReadModel(c.file);
  ASSERT_FALSE(file.empty()) << c.file;
  absl::StatusOr<RgbImage> image = DecodePngFile(kSergeyPng);
  ASSERT_TRUE(image.ok()) << image.status();
  const std::vector<float> input =
      CropToTensor(*image, c.crop_left, c.crop_top, c.crop_side, c.size, c.low, c.high);

  auto runner = ModelRunner::Load(file, MediaPipeOpResolver());
  ASSERT_TRUE(runner.ok()) << runner.status();
  ASSERT_EQ((*runner)->num_inputs(), 1);
  EXPECT_THAT((*runner)->input_shape(0), ::testing::ElementsAre(1, c.size, c.size, 3));
  std::copy(input.begin(), input.end(), (*runner)->Input(0).begin());
  ASSERT_TRUE((*runner)->Invoke().ok());

  absl::StatusOr<Model> model = ParseModel(file);
  ASSERT_TRUE(model.ok()) << model.status();
  auto expected = RunNaiveReference(*model, {input});
  ASSERT_TRUE(expected.ok()) << expected.status();
  ASSERT_EQ((*runner)->num_outputs(), static_cast<int>(c.pixel_outputs.size()));
  for (int i = 0; i < (*runner)->num_outputs(); ++i) {
    absl::Span<const float> got = (*runner)->Output(i);
    const std::vector<float>& want = (*expected)[i];
    ASSERT_EQ(got.size(), want.size()) << "output " << i;
    double worst = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      const double error = std::abs(got[k] - want[k]);
      const double allowed =
          c.pixel_outputs[i] ? 1e-3 : 1e-4 * std::max(1.0, std::abs(double{want[k]}));
      worst = std::max(worst, error / allowed);
      ASSERT_LE(error, allowed) << "output " << i << " element " << k << ": " << got[k] << " vs "
                                << want[k];
    }
    RecordProperty("worst_error_ratio_" + std::to_string(i), std::to_string(worst));
  }
  absl::Span<const float> scores = (*runner)->Output(c.score_output);
  EXPECT_GT(*std::max_element(scores.begin(), scores.end()), 0.0f) << "no face seen";
}

INSTANTIATE_TEST_SUITE_P(
    Models, FaceModelTest,
    ::testing::Values(
        // The detector sees the whole frame.
        FaceModelCase{"FaceDetectionShortRange",
                      "face_detection_short_range.tflite",
                      128,
                      -1,
                      1,
                      0,
                      0,
                      600,
                      {true, false},
                      1},
        // The landmark models see the face box enlarged 1.5 times.
        FaceModelCase{
            "FaceLandmark", "face_landmark.tflite", 192, 0, 1, 41, 90, 510, {true, false}, 1},
        FaceModelCase{"FaceLandmarkWithAttention",
                      "face_landmark_with_attention.tflite",
                      192,
                      0,
                      1,
                      41,
                      90,
                      510,
                      {true, true, true, true, true, true, false},
                      6}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mediapipe::tflite
