#include <gtest/gtest.h>
#include "recording_camera.h"
TEST(Catalogue, Placeholder) { cmdtest::RecordingCamera cam; EXPECT_EQ(y16_preview_start(0, 0), 0); }
