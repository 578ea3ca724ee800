// The tray's pictures, drawn here: a white application glyph (a rounded microphone) with one, two or
// three level bars, the same in orange for attention, and the glyph with a downward arrow for an
// update.
#include "tray-plugin/tray.hpp"

#include <cmath>

namespace tray_plugin {

namespace {

constexpr std::uint32_t kSize = 160;

struct Canvas {
  host::TrayImage image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  std::uint8_t r, g, b;

  void fill_rect(int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min<int>(kSize, y1); ++y)
      for (int x = std::max(0, x0); x < std::min<int>(kSize, x1); ++x) put(x, y);
  }
  // A capsule (rectangle with round ends) standing upright.
  void capsule(int cx, int top, int bottom, int radius) {
    for (int y = top - radius; y < bottom + radius; ++y)
      for (int x = cx - radius; x < cx + radius; ++x) {
        const int dy = y < top ? top - y : y > bottom ? y - bottom : 0;
        if ((x - cx) * (x - cx) + dy * dy <= radius * radius) put(x, y);
      }
  }
  void put(int x, int y) {
    if (x < 0 || y < 0 || x >= int(kSize) || y >= int(kSize)) return;
    auto* pixel = &image.rgba[(std::size_t(y) * kSize + std::size_t(x)) * 4];
    pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = 255;
  }
};

void glyph(Canvas& canvas) {
  canvas.capsule(58, 40, 84, 22);          // the microphone's head
  canvas.fill_rect(54, 106, 62, 128);      // its stand
  canvas.fill_rect(36, 128, 80, 136);      // its foot
}

void bars(Canvas& canvas, int count) {
  const int heights[] = {40, 70, 100};
  for (int i = 0; i < count; ++i) canvas.fill_rect(100 + i * 18, 136 - heights[i], 112 + i * 18, 136);
}

void arrow(Canvas& canvas) {
  canvas.fill_rect(118, 40, 130, 100);
  for (int row = 0; row < 24; ++row) canvas.fill_rect(100 + row, 96 + row, 148 - row, 97 + row);
}

}  // namespace

host::TrayImage tray_image(TrayImageKind kind) {
  Canvas canvas{.r = 255, .g = 255, .b = 255};
  if (kind == TrayImageKind::attention) canvas.r = 255, canvas.g = 140, canvas.b = 0;
  glyph(canvas);
  switch (kind) {
    case TrayImageKind::idle:
    case TrayImageKind::attention: bars(canvas, 1); break;
    case TrayImageKind::recording_1: bars(canvas, 2); break;
    case TrayImageKind::recording_2: bars(canvas, 3); break;
    case TrayImageKind::update: arrow(canvas); break;
  }
  return canvas.image;
}

}  // namespace tray_plugin
