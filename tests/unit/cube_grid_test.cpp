// The colour cube's points: the same functions build the display list.
#include "cube/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace {

// Euclidean length, used to check that normals come out at unit length.
double length(const double v[3]) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The count is 2 raised to the sum of the bit counts, as a double: 8 + 8 + 8 = 24 gives 16777216,
// 5 + 6 + 5 = 16 gives 65536, and zero bits still give one point.
TEST(CubeGrid, PointCountIsOnePerColour) {
  EXPECT_EQ(point_count(8, 8, 8), 16777216.0);
  EXPECT_EQ(point_count(10, 10, 10), 1073741824.0);
  EXPECT_EQ(point_count(5, 6, 5), 65536.0);
  EXPECT_EQ(point_count(0, 0, 0), 1.0);
}

TEST(CubeGrid, LoopsVisitEveryPointBlueFastest) {
  // Three different bit counts, so bounds swapped between any two channels show.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> visited;
  const int r = 1, g = 2, b = 3;
  for_each_grid_point(r, g, b, [&](std::int64_t i, std::int64_t j, std::int64_t k) {
    visited.emplace_back(i, j, k);
  });
  // Bits 1, 2 and 3 give 2, 4 and 8 values per axis, 64 points in all, visited with i outermost
  // and k innermost.
  ASSERT_EQ(visited.size(), 2u * 4u * 8u);
  std::size_t at = 0;
  for (std::int64_t i = 0; i < 2; ++i)
    for (std::int64_t j = 0; j < 4; ++j)
      for (std::int64_t k = 0; k < 8; ++k)
        EXPECT_EQ(visited[at++], std::make_tuple(i, j, k));
}

TEST(CubeGrid, ZeroBitsGiveOnePoint) {
  int points = 0;
  const int zero = 0;
  for_each_grid_point(zero, zero, zero,
                      [&](std::int64_t, std::int64_t, std::int64_t) { ++points; });
  EXPECT_EQ(points, 1);
  const CubePoint p = cube_point(0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(length(p.normal), 1.0, 1e-15);
}

// At 8 bits each index runs from 0 to 255 and is divided by 256, so the last point sits at 255/256
// on every axis, with a normal of 1 over root 3 per component.
TEST(CubeGrid, FirstAndLastPointAtEightBits) {
  const CubePoint first = cube_point(0, 0, 0, 8, 8, 8);
  const CubePoint last = cube_point(255, 255, 255, 8, 8, 8);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(first.vertex[c], 0.0);
    EXPECT_EQ(first.colour[c], 0.0);
    EXPECT_EQ(last.vertex[c], 255.0 / 256.0);  // never 1.0 on any axis
    EXPECT_EQ(last.colour[c], 255.0 / 256.0);
    EXPECT_NEAR(last.normal[c], 1 / std::sqrt(3.0), 1e-15);
  }
}

// The origin's vertex is the zero vector, which has no direction of its own, so this checks that
// cube_point still returns a finite unit normal there.
TEST(CubeGrid, TheOriginGetsAFiniteUnitNormal) {
  const CubePoint origin = cube_point(0, 0, 0, 8, 8, 8);
  for (double component : origin.normal)
    EXPECT_TRUE(std::isfinite(component));
  EXPECT_NEAR(length(origin.normal), 1.0, 1e-15);
}

TEST(CubeGrid, APointOnTheXAxisIsDimBlue) {
  const CubePoint p = cube_point(1, 0, 0, 8, 8, 8);
  EXPECT_EQ(p.vertex[0], 1.0 / 256);
  EXPECT_EQ(p.vertex[1], 0.0);
  EXPECT_EQ(p.vertex[2], 0.0);
  EXPECT_EQ(p.colour[0], 0.0);
  EXPECT_EQ(p.colour[1], 0.0);
  EXPECT_EQ(p.colour[2], 1.0 / 256);
  // The normal takes (z, y, x): the x axis shows up in its third component.
  EXPECT_EQ(p.normal[0], 0.0);
  EXPECT_EQ(p.normal[1], 0.0);
  EXPECT_EQ(p.normal[2], 1.0);
}

TEST(CubeGrid, UnequalBitsScaleTheColourByTheOtherChannel) {
  // R = 2, G = 3, B = 5: the red component is the blue index over 2^R, up to 31 / 4.
  const CubePoint p = cube_point(3, 7, 31, 2, 3, 5);
  EXPECT_EQ(p.vertex[0], 3.0 / 4);
  EXPECT_EQ(p.vertex[1], 7.0 / 8);
  EXPECT_EQ(p.vertex[2], 31.0 / 32);
  // 31 / 4 = 7.75; the next line pins this colour component above 1.
  EXPECT_EQ(p.colour[0], 31.0 / 4);
  EXPECT_GT(p.colour[0], 1.0);
  EXPECT_EQ(p.colour[1], 7.0 / 8);
  // Blue is the red index over 2^B: 3 / 32.
  EXPECT_EQ(p.colour[2], 3.0 / 32);
  // l is the length of the vertex (3/4, 7/8, 31/32); the normal lists those components in reverse
  // order.
  const double l = std::sqrt((31.0 / 32) * (31.0 / 32) + (7.0 / 8) * (7.0 / 8) + 0.75 * 0.75);
  EXPECT_DOUBLE_EQ(p.normal[0], (31.0 / 32) / l);
  EXPECT_DOUBLE_EQ(p.normal[1], (7.0 / 8) / l);
  EXPECT_DOUBLE_EQ(p.normal[2], 0.75 / l);
}

}  // namespace
