// Human-readable sizes.
#include "human.h"

#include <cmath>
#include <cstdio>

std::string human_readable_size(double value) {
  static const char units[] = "KMGTPEZY";
  if (!(value > 0)) return "0B";
  value -= value * 1e-12;  // keep exact binary multiples from rounding up
  int unit = -1;           // -1: bytes, no scaling
  double v = value;
  while (v >= 1024 && unit < 7) {
    v /= 1024;
    unit++;
  }
  char buf[64];
  for (;;) {
    double shown;
    bool decimal = false;
    if (unit >= 0 && v < 10) {
      shown = std::ceil(v * 10) / 10;
      decimal = shown < 10;
    } else
      shown = std::ceil(v);
    if (shown >= 1024 && unit < 7) {  // rounding reached the next unit
      v /= 1024;
      unit++;
      continue;
    }
    if (unit < 0)
      snprintf(buf, sizeof buf, "%.0fB", shown);
    else
      snprintf(buf, sizeof buf, decimal ? "%.1f%ciB" : "%.0f%ciB", shown, units[unit]);
    return buf;
  }
}
