// The arithmetic of the free-space pie: segment angles, the points where the
// segments meet on the ellipse and the rectangle of each segment's part of
// the rim. Pure, so both builds test it.
#pragma once
#include <cstdint>

struct PIE_POINT {
  int x, y;
};
struct PIE_RECT {
  int left, top, right, bottom;
};

const int kPieRimHeight = 12;

// Whole degrees of free, required and used space adding up to 360; the used
// segment absorbs the rounding, and no angle is below 0 (a used amount of 0
// cannot absorb a surplus: the largest segment gives it up). All 0 when the
// amounts add up to 0.
void ComputePieAngles(const int64_t amounts[3], int angles[3]);
// Segment 0 starts at (rx, 0); each later one where the previous ended.
void ComputePieEdgePoints(const int angles[3], int rx, int ry, PIE_POINT starts[3], PIE_POINT ends[3]);
// The rim rectangle of a segment; false when it starts on the back half and
// has none.
bool ComputePieRimRect(PIE_POINT start, PIE_POINT end, int angle, int rx, int ry, PIE_RECT* out);
