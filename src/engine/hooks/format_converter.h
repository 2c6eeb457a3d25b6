// The bitmap the video hooks and previews are shown, and the converter
// between decoded pictures and such bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "runtime/av_holders.h"
#include "runtime/sync.h"

namespace steadify {

// A plain image: rows of Stride() bytes (each padded to 4 bytes), top row
// first, pixels of BitsPixel() bits (8, 15, 16, 24 or 32; 15 is stored in
// 16 bits). Owns its pixels. Canvas guards painting from other threads.
class TBitmap {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  int BitsPixel() const { return bits_pixel_; }
  // 32-bit bitmaps carry an alpha channel.
  bool AlphaFormat() const { return bits_pixel_ == 32; }
  std::uint8_t* ScanLine(int y) { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_); }
  const std::uint8_t* ScanLine(int y) const {
    return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
  }
  // Bytes of one row without the padding.
  int RowBytes() const { return width_ * ((bits_pixel_ + 7) / 8); }

  // Reallocates when the size changes; the contents are then undefined.
  void SetSize(int width, int height);
  void SetBitsPixel(int bits);

  CriticalSection Canvas;

 private:
  void Reshape();

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  int bits_pixel_ = 32;
  std::vector<std::uint8_t> pixels_;
};

// Converts pictures of any layout the scaler knows into a bitmap of the
// chosen bits per pixel and back, keeping the picture's size. One per hook
// side; not thread-safe.
class TFormatConverter {
 public:
  TFormatConverter();

  static bool ValidBitsPixel(int bits);
  // The pixel format of a bitmap layout; AV_PIX_FMT_NONE for an invalid one.
  static AVPixelFormat PixelFormatOf(int bits);

  int BitsPixel() const { return bits_pixel_; }
  // Throws std::invalid_argument "Invalid BitsPixel %d" for another value
  // than 8, 15, 16, 24 or 32. Re-applies the layout to the bitmap and
  // forgets the current RGB picture.
  void SetBitsPixel(int bits);

  // Scales the picture into the RGB buffer, which becomes the current RGB
  // picture; with copy_to_bitmap also into the bitmap. False (LastError set,
  // no current picture) when no scaling context can be made.
  [[nodiscard]] bool PictureToRGB(const std::uint8_t* const data[4], const int linesize[4], int width, int height,
                                  AVPixelFormat pix_fmt, bool copy_to_bitmap);
  // Row copies between the RGB buffer and the bitmap; need a current
  // RGB picture.
  void RGBToBitmap();
  void BitmapToRGB();
  // Scales the current RGB picture into the picture (same size as the RGB
  // picture). False with LastError when no scaling context can be made.
  [[nodiscard]] bool RGBToPicture(std::uint8_t* const data[4], const int linesize[4], int width, int height,
                                  AVPixelFormat pix_fmt);

  bool HasRGBPicture() const { return has_picture_; }
  TBitmap& Bitmap() { return bitmap_; }
  const std::string& LastError() const { return last_error_; }

 private:
  int bits_pixel_ = 32;
  AVPixelFormat rgb_fmt_ = AV_PIX_FMT_BGRA;
  TBitmap bitmap_;
  AVMallocPtr<std::uint8_t> rgb_buf_;
  int rgb_buf_size_ = 0;
  std::uint8_t* rgb_data_[4] = {};
  int rgb_linesize_[4] = {};
  int rgb_width_ = 0;
  int rgb_height_ = 0;
  bool has_picture_ = false;
  SwsContextPtr to_rgb_;
  SwsContextPtr from_rgb_;
  std::string last_error_;
};

}  // namespace steadify
