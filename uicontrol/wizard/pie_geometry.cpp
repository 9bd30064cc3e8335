/*
 * Turns three amounts into whole degrees, the degrees into the points where segments meet on the
 * ellipse, and those points into each segment's rim box. The outputs of one function are the
 * inputs of the next. Angles adding up to 360 bring the last end back to (rx, 0).
 */
#include "uicontrol/wizard/pie_geometry.h"

#include <cmath>

void ComputePieAngles(const int64_t amounts[3], int angles[3]) {
  double total = 0;
  for (int i = 0; i < 3; ++i) total += amounts[i] > 0 ? double(amounts[i]) : 0;
  const float t = float(total);
  if (t <= 0) {
    angles[0] = angles[1] = angles[2] = 0;
    return;
  }
  int sum = 0;
  for (int i = 0; i < 3; ++i) {
    const float a = amounts[i] > 0 ? float(amounts[i]) : 0.0f;
    angles[i] = int(a / t * 360 + 0.5f);
    sum += angles[i];
  }
  angles[2] += 360 - sum;
  // Amounts 1, 15, 0 round to 23, 338, 0, which is 361; the extra degree then comes off the 338.
  if (angles[2] < 0) {
    const int deficit = -angles[2];
    angles[2] = 0;
    angles[angles[0] >= angles[1] ? 0 : 1] -= deficit;
  }
}

void ComputePieEdgePoints(const int angles[3], int rx, int ry, PIE_POINT starts[3], PIE_POINT ends[3]) {
  PIE_POINT at = {rx, 0};
  int cumulative = 0;
  for (int i = 0; i < 3; ++i) {
    starts[i] = at;
    cumulative += angles[i];
    const double r = cumulative * 3.141592653589 / 180;
    int x = int(std::cos(r) * rx);
    // For rx above 0 this keeps x from being 0, so the sign tests in ComputePieRimRect can tell
    // right from left.
    x = x < 0 ? x - 1 : x + 1;
    if (x > rx) x = rx;
    if (x < -rx) x = -rx;
    const int y = int(std::sin(r) * ry);
    ends[i] = {x, y};
    at = ends[i];
  }
}

bool ComputePieRimRect(PIE_POINT s, PIE_POINT e, int angle, int a, int b, PIE_RECT* out) {
  const int h = kPieRimHeight;
  if (s.y < 0) return false;
  const bool sIn = s.x > 0, eIn = e.x > 0;
  if (sIn && eIn) {
    // An end at y 0 or above the axis means the segment swept the whole front half, unless it is
    // so thin that y merely truncated to 0.
    if (e.y > 0 || angle <= 1)
      *out = {e.x, s.y, s.x, e.y + h};
    else
      *out = {-a, 0, s.x, b + h};
  } else if (sIn != eIn) {
    if (e.y <= 0)
      *out = {-a, 0, s.x, b + h};
    else
      *out = {e.x, s.y < e.y ? s.y : e.y, s.x, b + h};
  } else {
    if (e.y <= 0)
      *out = {-a, 0, s.x, s.y + h};
    else
      *out = {e.x, e.y, s.x, s.y + h};
  }
  return true;
}
